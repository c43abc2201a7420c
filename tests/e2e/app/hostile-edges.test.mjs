// Chapters that would exhaust the web view, in the real program: a chapter whose internal DTD
// expands an entity ten billion times, and a picture declaring 23000x23000 pixels in a few bytes.
// The book opens, the chapter's own text shows, the picture is never decoded, and the window keeps
// answering.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { navDoc, packEpub } from '../page/epub-fixture.mjs';

const SAFE_TEXT = '앞에 놓인 글은 그대로 보입니다';

// Ten entities, each ten of the one before: &e9; is 10^10 characters once expanded.
function laughs() {
  const lines = ['<!ENTITY e0 "xxxxxxxxxx">'];
  for (let i = 1; i < 10; i++) lines.push(`<!ENTITY e${i} "${`&e${i - 1};`.repeat(10)}">`);
  return `<!DOCTYPE html [\n${lines.join('\n')}\n]>`;
}

// A PNG signature and header declaring the size, with no picture data.
function pngHeader(width, height) {
  const ihdr = Buffer.alloc(25);
  ihdr.writeUInt32BE(13, 0);
  ihdr.write('IHDR', 4, 'latin1');
  ihdr.writeUInt32BE(width, 8);
  ihdr.writeUInt32BE(height, 12);
  ihdr[16] = 8;
  ihdr[17] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), ihdr]);
}

function hostileBook() {
  const chapter = `<?xml version="1.0" encoding="UTF-8"?>
${laughs()}
<html xmlns="http://www.w3.org/1999/xhtml" lang="ko"><head><title>1</title></head>
<body><p>${SAFE_TEXT}</p><p><img src="huge.png" alt="큰 그림"/></p><p>&e9;</p></body></html>`;
  return packEpub({
    identifier: 'urn:test:edges',
    title: '가장자리',
    language: 'ko',
    items: [
      ['c1', 'chapter1.xhtml', 'application/xhtml+xml', chapter],
      ['huge', 'huge.png', 'image/png', pngHeader(23000, 23000)],
    ],
    spine: ['c1'],
    nav: navDoc([['chapter1.xhtml', '1']]),
  });
}

describeApp('chapters that would exhaust the web view', () => {
  const running = programForTests({ args: ['--size', '1000x700'] });

  it('show their own text, decode no giant picture, and leave the window answering', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'edges.epub');
    fs.writeFileSync(file, hostileBook());

    await app.openBook(file);
    await app.waitFor(
      `[...document.querySelectorAll('#reader-container iframe')]
        .some((f) => (f.contentDocument?.body?.textContent ?? '').includes(${JSON.stringify(SAFE_TEXT)}))`,
      30000,
    );
    const pictures = await app.exec(`return [...document.querySelectorAll('#reader-container iframe')]
      .flatMap((f) => [...(f.contentDocument?.querySelectorAll('img') ?? [])])
      .map((img) => ({ complete: img.complete, width: img.naturalWidth }));`);
    for (const p of pictures) assert.equal(p.width, 0, JSON.stringify(pictures));
    assert.equal(await app.exec('return 1 + 1;'), 2, 'the window answers');
    assert.match(app.logText(), /그림이 너무 커서 보여 주지 않습니다/);
    await app.screenshot('app-hostile-edges');
  });
});
