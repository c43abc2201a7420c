// Read-aloud in the real program: the files of the tiny test voice (tools/make_tiny_voice.py) are
// placed in the voices folder, a generated Korean book is opened and read aloud with the built-in
// voice; the engine's WAV answers reach the page's audio and the "tts" highlight moves from chunk
// to chunk until the end of the book.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { before, it } from 'node:test';

import { ROOT, describeApp, programForTests } from '../harness/app.mjs';

// The tiny voice speaks for as long as the digits of a chunk add up to, less its characters from
// U+3000 on: each chunk here lasts a fraction of a second.
const CHUNKS = ['1 2', '가 5 6', '나 7 8', '다 9 9'];

describeApp('read-aloud in the real program', () => {
  const running = programForTests({ args: ['--size=1100x700'] });
  before(async () => {
    const { app } = running;
    const [heading, ...paragraphs] = CHUNKS;
    const file = app.writeSmallEpub('book.epub', {
      identifier: 'urn:test:tts-app',
      title: '읽어주기',
      language: 'ko',
      heading,
      paragraphs,
    });
    const voice = path.join(app.folder('data'), 'voices', 'supertonic-3');
    execFileSync('/usr/bin/python3', [path.join(ROOT, 'tools/make_tiny_voice.py'), voice]);
    await app.openBookShowing(file, CHUNKS.at(-1));
  });

  it('reads a Korean book with the built-in voice: engine WAVs are played and the mark follows', async () => {
    const { app } = running;
    await app.waitFor(`document.querySelectorAll("#tts-voice-list li").length === 1`, 30000);
    assert.equal(await app.exec(`return document.querySelector("#tts-voice-list button").textContent;`), '삭제');
    // What the page hands its audio context, and each chunk marked in the text while it is read.
    await app.exec(`
      window.__decoded = [];
      window.__marks = [];
      const Ctx = window.AudioContext || window.webkitAudioContext;
      const decode = Ctx.prototype.decodeAudioData;
      Ctx.prototype.decodeAudioData = function (buf, ...rest) {
        const b = new Uint8Array(buf);
        window.__decoded.push({ length: b.length, head: String.fromCharCode(...b.slice(0, 4)), data: String.fromCharCode(...b.slice(36, 40)) });
        return decode.call(this, buf, ...rest);
      };
      // The display server has no sound device, so nothing would ever finish playing: each
      // buffer source ends after its decoded buffer's own length instead.
      Ctx.prototype.createBufferSource = function () {
        const src = { buffer: null, onended: null, connect() {}, disconnect() {}, timer: 0 };
        src.start = () => { src.timer = setTimeout(() => src.onended?.(), (src.buffer?.duration ?? 0) * 1000); };
        src.stop = () => { clearTimeout(src.timer); };
        return src;
      };
      const poll = () => {
        for (const f of document.querySelectorAll("#reader-container iframe")) {
          const h = f.contentWindow?.CSS?.highlights?.get("tts");
          if (!h) continue;
          const text = [...h][0].toString().trim();
          if (window.__marks.at(-1) !== text) window.__marks.push(text);
        }
        if (!window.__stopPoll) setTimeout(poll, 20);
      };
      poll();`);
    await app.exec(`document.getElementById("tts-btn").click(); document.getElementById("tts-play").click();`);
    await app.waitFor(`window.__decoded.length >= 1`, 30000);
    const ended = await app
      .waitFor(
        `(() => {
      const s = document.getElementById("status").textContent;
      return s === "읽어주기 끝" || s.startsWith("내장 엔진") || s.startsWith("읽어주기 오류") ? s : false;
    })()`,
        120000,
      )
      .catch(async (e) => {
        e.message += `\n${JSON.stringify(await app.exec(`return { status: document.getElementById("status").textContent, state: window.__tts.state, at: window.__tts.position, marks: window.__marks, decoded: window.__decoded };`))}`;
        throw e;
      });
    await app.exec(`window.__stopPoll = true;`);
    assert.equal(ended, '읽어주기 끝');
    const decoded = await app.exec(`return window.__decoded;`);
    assert.equal(decoded.length, CHUNKS.length, JSON.stringify(decoded));
    for (const d of decoded) {
      assert.equal(d.head, 'RIFF');
      assert.equal(d.data, 'data');
      assert.ok(d.length > 44 + 1000, `a WAV with samples: ${d.length} bytes`);
    }
    assert.deepEqual(await app.exec(`return window.__marks;`), CHUNKS);
    assert.equal(await app.exec(`return window.__tts.state;`), 'idle');
  });
});
