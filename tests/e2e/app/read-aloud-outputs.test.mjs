// Read-aloud never holds the page, whatever the speech output does: a stand-in synthesiser that
// ends every utterance at once (inside speak itself), one that never ends any, and one that
// fails every one, each at the fastest and the slowest rate. Throughout, script calls into the
// page come back, the sentence mark moves on to later sentences, and the panel's stop ends it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { paragraphsEpub } from '../page/epub-fixture.mjs';

const SENTENCES = Array.from({ length: 200 }, (_, i) => `Line ${i + 1}.`);
/** Far longer than any answer of a live page takes; a held page never answers at all. */
const ANSWER_LIMIT_MS = 10000;

// Each stand-in replaces speak, speaking and pending; every utterance handed to it is recorded
// with the sentence marked at that moment (the mark is set before the chunk is spoken).
const OUTPUTS = {
  'ends every utterance at once': `u.dispatchEvent(new Event("end"));`,
  'never ends an utterance': `speaking = true;`,
  'fails every utterance': `const e = new Event("error"); Object.defineProperty(e, "error", { value: "synthesis-failed" }); u.dispatchEvent(e);`,
};

const standIn = (body) => `
  window.__spoken = [];
  window.__marks = [];
  const synth = window.speechSynthesis;
  let speaking = false;
  synth.speak = function (u) {
    window.__spoken.push(u.text.trim());
    for (const f of document.querySelectorAll("#reader-container iframe")) {
      const h = f.contentWindow?.CSS?.highlights?.get("tts");
      if (h && h.size) window.__marks.push([...h][0].toString().trim());
    }
    ${body}
  };
  synth.cancel = () => { speaking = false; };
  Object.defineProperty(synth, "speaking", { configurable: true, get: () => speaking });
  Object.defineProperty(synth, "pending", { configurable: true, get: () => false });
  return true;`;

describeApp('read-aloud with speech outputs that end at once, never, or fail', () => {
  const running = programForTests({ args: ['--size=1100x700'] });
  // A book of its own for each case: a place kept from an earlier case would have the page ask
  // whether to resume there first.
  let books = 0;
  const freshBook = () => {
    const file = path.join(running.app.home.HOME, `lines-${++books}.epub`);
    fs.writeFileSync(
      file,
      paragraphsEpub({
        identifier: `urn:test:tts-outputs-${books}`,
        title: 'Lines',
        heading: 'Lines',
        paragraphs: SENTENCES,
      }),
    );
    return file;
  };

  // Waits for `expression` with script calls into the page, each of which must come back.
  async function answeringUntil(expression, timeoutMs) {
    const { app } = running;
    const end = Date.now() + timeoutMs;
    let slowest = 0;
    for (;;) {
      const asked = Date.now();
      const value = await app.exec(`return (${expression});`);
      slowest = Math.max(slowest, Date.now() - asked);
      if (value) return slowest;
      if (Date.now() > end) {
        const seen = await app.exec(
          `return { state: window.__tts.state, spoken: window.__spoken, marks: window.__marks, status: document.getElementById("status").textContent };`,
        );
        throw new Error(`timed out waiting for ${expression}: ${JSON.stringify(seen)}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  for (const [output, body] of Object.entries(OUTPUTS)) {
    for (const rate of [2, 0.5]) {
      it(`an output that ${output}, at ${rate}×: the page answers, the mark moves on, stop ends reading`, async () => {
        const { app } = running;
        await app.open(`/index.html?epub=${encodeURIComponent(freshBook())}`);
        await app.waitFor(
          `(() => {
          const f = document.querySelector("#reader-container iframe");
          return !!f && (f.contentDocument?.body?.textContent ?? "").includes("Line 3.")
            && document.getElementById("status").textContent === "완료";
        })()`,
          30000,
        );
        await app.exec(standIn(body));
        // The rate is set with the panel's buttons, as far as they go.
        await app.exec(`document.getElementById("tts-btn").click();
          const step = document.getElementById(${rate > 1 ? '"tts-rate-inc"' : '"tts-rate-dec"'});
          while (!step.disabled) step.click();
          document.getElementById("tts-play").click();`);
        // Two sentences after the first: the mark has moved on twice.
        const slowest = await answeringUntil(`window.__marks.length >= 3`, 120000);
        assert.ok(slowest < ANSWER_LIMIT_MS, `a script call took ${slowest} ms`);
        const got = await app.exec(
          `return { marks: window.__marks, spoken: window.__spoken, rate: window.__tts.rate, label: document.getElementById("tts-rate-label").textContent };`,
        );
        assert.deepEqual([got.rate, got.label], [rate, `${rate.toFixed(1)}×`]);
        assert.deepEqual(got.marks.slice(0, 3), ['Lines', 'Line 1.', 'Line 2.'], JSON.stringify(got));
        assert.deepEqual(got.spoken, got.marks, JSON.stringify(got));
        if (rate === 2 && !output.startsWith('fails')) await app.screenshot(`app-read-aloud-${output.split(' ')[0]}`);
        // Reading is still under way (it has not raced to the end of the book, nor stopped at
        // the first failure), and the panel's stop ends it.
        const after = await app.exec(`
          const stop = document.getElementById("tts-stop");
          window.__before = { state: window.__tts.state, stopDisabled: stop.disabled };
          stop.click();
          const marked = [...document.querySelectorAll("#reader-container iframe")].some((f) => f.contentWindow?.CSS?.highlights?.get("tts"));
          return { state: window.__tts.state, position: window.__tts.position, marked, stopDisabled: stop.disabled,
                   playDisabled: document.getElementById("tts-play").disabled, status: document.getElementById("status").textContent };`);
        assert.deepEqual(await app.exec(`return window.__before;`), { state: 'speaking', stopDisabled: false });
        assert.equal(after.state, 'idle', JSON.stringify(after));
        assert.equal(after.position, null);
        assert.equal(after.marked, false);
        assert.deepEqual([after.stopDisabled, after.playDisabled], [true, false]);
        if (output.startsWith('fails'))
          assert.equal(after.status, '읽어주기 오류: 이 문장의 소리를 만들지 못했습니다.');
        else assert.notEqual(after.status, '읽어주기 끝');
      });
    }
  }
});
