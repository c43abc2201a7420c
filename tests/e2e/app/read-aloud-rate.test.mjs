// Read-aloud at 2.0× with the system voice the machine has (WebKitGTK's own synthesiser), for
// about half a minute, in the real program. Where there is no sound output that synthesiser plays
// into a stand-in sink that breaks at any rate but 1 (chunks end at once, or its streaming thread
// spins on the clock and the next call into it holds the page for good), so there it is asked for
// its plain rate. Either way, every script call into the page comes back, and the mark moves on
// sentence by sentence in reading order. Speeds are measured by bench/read-aloud-rate, not here.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests, sleep } from '../harness/app.mjs';
import { paragraphsEpub } from '../page/epub-fixture.mjs';

const SENTENCES = Array.from({ length: 120 }, (_, i) => `Sentence ${i + 1} is read aloud here.`);
const READ_FOR_MS = 30000;

// Records each chunk handed to the synthesiser with the rate asked for and the mark on screen;
// the real synthesiser then speaks it.
const WATCH = `
  window.__said = [];
  const synth = window.speechSynthesis;
  const speak = synth.speak;
  synth.speak = function (u) {
    let mark = null;
    for (const f of document.querySelectorAll("#reader-container iframe")) {
      const h = f.contentWindow?.CSS?.highlights?.get("tts");
      if (h && h.size) mark = [...h][0].toString().trim();
    }
    window.__said.push({ text: u.text.trim(), rate: u.rate, mark });
    return speak.call(this, u);
  };
  return true;`;

describeApp('read-aloud at 2.0× with the system voice in the real program', () => {
  const running = programForTests({ args: ['--size=1100x800'] });

  it('keeps the page answering for half a minute while the mark moves on sentence by sentence', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'sentences.epub');
    fs.writeFileSync(
      file,
      paragraphsEpub({
        identifier: 'urn:test:tts-rate',
        title: 'Sentences',
        heading: 'Sentences',
        paragraphs: SENTENCES,
      }),
    );
    await app.openBookShowing(file, 'Sentence 3 is');
    await app.waitFor('speechSynthesis.getVoices().length > 0', 30000);
    await app.exec(WATCH);
    await app.exec(`document.getElementById("tts-btn").click();
      const inc = document.getElementById("tts-rate-inc");
      while (window.__tts.rate < 2 && !inc.disabled) inc.click();
      document.getElementById("tts-play").click();
      return true;`);
    // Every call must come back: a page held by the synthesiser never answers, and the driver's
    // script time-out fails the test.
    const seen = [];
    const end = Date.now() + READ_FOR_MS;
    while (Date.now() < end) {
      seen.push(
        await app.exec(`return { state: window.__tts.state, index: window.__tts.position?.index ?? -1,
          status: document.getElementById("status").textContent };`),
      );
      await sleep(1000);
    }
    const got = await app.exec(`return { said: window.__said, rate: window.__tts.rate,
      label: document.getElementById("tts-rate-label").textContent, soundOutput: window.__TARVO__.soundOutput };`);
    const detail = JSON.stringify({ ...got, seen: seen.slice(-3) });
    assert.deepEqual([got.rate, got.label], [2, '2.0×'], detail);
    assert.ok(
      seen.every((s) => s.state === 'speaking'),
      `read on without stopping: ${JSON.stringify(seen.map((s) => [s.state, s.status]))}`,
    );
    // The chunks in reading order, each marked on screen as it was handed over.
    const expected = ['Sentences', ...SENTENCES].slice(0, got.said.length);
    assert.ok(got.said.length >= 4, `the mark moved on at least three times: ${detail}`);
    assert.deepEqual(
      got.said.map((s) => s.text),
      expected,
      detail,
    );
    assert.deepEqual(
      got.said.map((s) => s.mark),
      expected,
      detail,
    );
    // What the synthesiser was asked for: the chosen rate where sound can be played, its plain
    // rate where it cannot.
    assert.ok(
      got.said.every((s) => s.rate === (got.soundOutput ? 2 : 1)),
      detail,
    );
    const indices = seen.map((s) => s.index);
    assert.ok(
      indices.every((n, i) => i === 0 || n >= indices[i - 1]),
      `never went back: ${indices}`,
    );
    await app.screenshot('app-read-aloud-rate');
  });
});
