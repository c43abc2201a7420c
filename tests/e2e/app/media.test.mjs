// The open book reaches media elements through the loopback server: same bytes as the epub
// scheme, byte ranges, and an audio element that loads its metadata.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { wav } from '../../../tools/make_media_fixtures.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';

describeApp('media server', () => {
  const running = programForTests();
  let base;
  before(async () => {
    const { app } = running;
    // The EPUB of the page tests, with one audio file (half a second of silence, 8 kHz mono
    // 16-bit) added to its container.
    const book = makeEpub({
      title: '소리 책',
      identifier: 'urn:test:sound',
      unlisted: [['OEBPS/tone.wav', wav(0.5, 0)]],
    });
    const file = path.join(app.home.HOME, 'sound.epub');
    fs.writeFileSync(file, book);
    await app.open('/rtl/chapter1.xhtml');
    await app.waitFor('!!window.__TARVO__');
    const opened = await app.invoke('open_epub', { path: file });
    assert.deepEqual(opened, { ok: true, value: 'epub://localhost/' });
    base = await app.exec('return window.__TARVO__.mediaBase;');
  });

  it('answers the same bytes as the epub scheme, whole and by range', async () => {
    const { app } = running;
    const viaScheme = await app.exec(`
      const r = await fetch("epub://localhost/OEBPS/chapter1.xhtml");
      return [r.status, await r.text()];`);
    const whole = await fetch(`${base}OEBPS/chapter1.xhtml`);
    assert.deepEqual([whole.status, await whole.text()], viaScheme);
    const part = await fetch(`${base}OEBPS/chapter1.xhtml`, { headers: { Range: 'bytes=0-9' } });
    assert.equal(part.status, 206);
    assert.equal(await part.text(), viaScheme[1].slice(0, 10));
  });

  it("lets an audio element of the page load a book's audio", async () => {
    const { app } = running;
    const duration = await app.exec(`
      const a = new Audio(window.__TARVO__.mediaUrl("epub://localhost/OEBPS/tone.wav"));
      a.preload = "metadata";
      return await new Promise((resolve, reject) => {
        a.addEventListener("loadedmetadata", () => resolve(a.duration));
        a.addEventListener("error", () => reject("audio error " + (a.error && a.error.code)));
        setTimeout(() => reject("no metadata"), 10000);
      });`);
    assert.ok(Math.abs(duration - 0.5) < 0.05, String(duration));
  });
});
