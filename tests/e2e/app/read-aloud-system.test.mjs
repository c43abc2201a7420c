// Read-aloud with a system voice (Web Speech) in the real program. On a machine without sound
// output WebKitGTK's synthesiser plays into a sink that finishes at once and then keeps every
// other chunk "speaking" without an end event; with sound the chunks end as they should. Either
// way reading must go past its first chunks to the end of the book. A stand-in synthesiser that
// never ends any chunk shows the bound on its own: every chunk is given up, reading goes on, and
// the status line says so once.
import assert from 'node:assert/strict';
import { before, it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';

const CHUNKS = ['Table of Contents', 'One two three.', 'A third sentence.', 'The end.'];
const STALLED = '시스템 음성이 문장을 끝내지 못해 건너뛰었습니다';

// Records every status text shown, and each chunk as it is handed to the synthesiser together
// with the mark on screen at that moment: the mark is set just before the chunk is spoken, so
// nothing depends on how fast a chunk ends.
const WATCH = `
  window.__marks = [];
  window.__spoken = [];
  window.__statuses = [];
  const status = document.getElementById("status");
  new MutationObserver(() => window.__statuses.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
  const synth = window.speechSynthesis;
  const speak = synth.speak;
  synth.speak = function (u) {
    window.__spoken.push(u.text.trim());
    for (const f of document.querySelectorAll("#reader-container iframe")) {
      const h = f.contentWindow?.CSS?.highlights?.get("tts");
      if (h && h.size) window.__marks.push([...h][0].toString().trim());
    }
    return speak.call(this, u);
  };
  return true;`;

describeApp('read-aloud with a system voice in the real program', () => {
  const running = programForTests({ args: ['--size=1100x700'] });
  let file;
  before(() => {
    const [heading, ...paragraphs] = CHUNKS;
    file = running.app.writeSmallEpub('spoken.epub', {
      identifier: 'urn:test:tts-system',
      title: 'Spoken',
      heading,
      paragraphs,
    });
  });

  async function readToTheEnd(setup) {
    const { app } = running;
    await app.openBookShowing(file, 'The end.');
    await app.waitFor('speechSynthesis.getVoices().length > 0', 30000);
    await app.exec(setup);
    await app.exec(WATCH);
    await app.exec(`document.getElementById("tts-btn").click(); document.getElementById("tts-play").click();`);
    const end = await app
      .waitFor(
        `window.__statuses.includes("읽어주기 끝") || window.__tts.state === "idle" && window.__marks.length > 0 ? true : false`,
        150000,
      )
      .catch(async (e) => {
        e.message += `\n${JSON.stringify(await app.exec(`return { state: window.__tts.state, marks: window.__marks, statuses: window.__statuses };`))}`;
        throw e;
      });
    assert.ok(end);
    return app.exec(
      `return { state: window.__tts.state, marks: window.__marks, spoken: window.__spoken, statuses: window.__statuses };`,
    );
  }

  it('reads every chunk to the end of the book with the synthesiser the machine has', async () => {
    const got = await readToTheEnd('return true;');
    assert.deepEqual(got.spoken, CHUNKS, JSON.stringify(got));
    assert.deepEqual(got.marks, CHUNKS, JSON.stringify(got));
    assert.equal(got.statuses.at(-1), '읽어주기 끝', JSON.stringify(got));
    assert.ok(got.statuses.filter((s) => s === STALLED).length <= 1, JSON.stringify(got.statuses));
    assert.equal(got.state, 'idle');
  });

  it('goes past chunks that a synthesiser keeps speaking for ever, and says so once', async () => {
    // A stand-in synthesiser: it takes every chunk and never ends it.
    const got = await readToTheEnd(`
      const synth = window.speechSynthesis;
      let speaking = false;
      synth.speak = () => { speaking = true; };
      synth.cancel = () => { speaking = false; };
      Object.defineProperty(synth, "speaking", { configurable: true, get: () => speaking });
      Object.defineProperty(synth, "pending", { configurable: true, get: () => false });
      return true;`);
    assert.deepEqual(got.spoken, CHUNKS, JSON.stringify(got));
    assert.deepEqual(got.marks, CHUNKS, JSON.stringify(got));
    assert.equal(got.statuses.filter((s) => s === STALLED).length, 1, JSON.stringify(got.statuses));
    assert.equal(got.statuses.at(-1), '읽어주기 끝', JSON.stringify(got));
    await running.app.screenshot('app-read-aloud-system');
  });
});
