// A book whose cover is a 20000x20000 PNG (a few KB in the zip, gigabytes once decoded) on the
// library screen of the real program: its cover is never decoded (no sidecar, the card shows its
// title instead), an ordinary cover is kept as a small picture, and the web process holds no more
// memory than with a library without that book.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { oneChapterEpub, solidPng } from '../page/epub-fixture.mjs';

// A PNG of one bit per pixel, all black: 20000x20000 deflates to about 50 KB.
function bilevelPng(width, height) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 1; // bit depth
  ihdr[9] = 0; // grey
  const raw = Buffer.alloc((Math.ceil(width / 8) + 1) * height);
  return Buffer.concat([
    Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const book = (identifier, title, cover) =>
  oneChapterEpub({
    identifier,
    title,
    language: 'ko',
    chapterTitle: '1장',
    body: `<h1>${title}</h1><p>표지 시험 문단입니다.</p>`,
    resources: [['cover', 'cover.png', 'image/png', cover, 'cover-image']],
    deflate: ['OEBPS/cover.png'],
  });

// Resident memory of the program's web processes, in MB.
function webProcessMb(app) {
  let kb = 0;
  for (const pid of app.programPids()) {
    try {
      if (!/WebKitWebProcess$/.test(fs.readlinkSync(`/proc/${pid}/exe`))) continue;
      kb += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch {}
  }
  return kb / 1024;
}

describeApp('library covers within a budget', () => {
  const running = programForTests({ args: ['--size', '1000x700'] });

  it('never decodes a huge cover and keeps ordinary covers small', async () => {
    const { app } = running;
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    const huge = book('urn:test:huge-cover', '거대한 표지', bilevelPng(20000, 20000));
    assert.ok(huge.length < 200_000, `the huge book is small in its zip: ${huge.length}`);
    fs.writeFileSync(
      path.join(books, 'plain.epub'),
      book('urn:test:plain-cover', '보통 표지', solidPng(1200, 1800, [40, 120, 200])),
    );

    const showLibrary = async (cards) => {
      await app.open('/index.html');
      await app.waitFor(
        `document.querySelectorAll('#library-grid .lib-card').length === ${cards} &&
        Array.from(document.querySelectorAll('img.lib-cover')).every((img) => img.complete)`,
        30000,
      );
      // Let the screen paint its covers before memory is read.
      await app.exec(
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300))));',
      );
    };

    await showLibrary(1);
    const without = webProcessMb(app);
    assert.ok(without > 0, 'the web process is found');

    fs.writeFileSync(path.join(books, 'huge.epub'), huge);
    await showLibrary(2);
    const withHuge = webProcessMb(app);
    await app.screenshot('app-library-huge-cover');

    // The huge book is listed, with its title in place of a picture; the ordinary one shows its cover.
    const shown = await app.exec(`return Array.from(document.querySelectorAll('#library-grid .lib-card')).map((c) => ({
      title: c.querySelector('.lib-title')?.textContent,
      cover: c.querySelector('img.lib-cover')?.naturalWidth ?? null,
      placeholder: !!c.querySelector('.lib-ph') }));`);
    const byTitle = Object.fromEntries(shown.map((s) => [s.title, s]));
    assert.deepEqual(byTitle['거대한 표지'], { title: '거대한 표지', cover: null, placeholder: true });
    assert.equal(byTitle['보통 표지'].placeholder, false);
    assert.ok(byTitle['보통 표지'].cover > 0 && byTitle['보통 표지'].cover <= 320, JSON.stringify(shown));

    // The sidecars: none for the huge cover, a small picture for the ordinary one.
    assert.equal(fs.existsSync(path.join(books, 'huge.epub.cover')), false);
    const plainCover = fs.readFileSync(path.join(books, 'plain.epub.cover'));
    assert.ok(plainCover.length < 100_000, `small cover sidecar: ${plainCover.length} bytes`);
    assert.match(app.logText(), /표지 줄이기 실패\([^)]*cover\.png\): 표지가 너무 큼 \(20000x20000\)/);

    // Decoded, the huge cover alone would take 1.6 GB.
    assert.ok(
      withHuge - without < 64,
      `web process: ${without.toFixed(0)} MB without the book, ${withHuge.toFixed(0)} MB with it`,
    );
  });
});
