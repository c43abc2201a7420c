// Every book is served under the same epub://localhost/ URLs. Books opened one after the other in
// the real program, whose resources share their paths (chapter, style, image, "publication.pdf"),
// each show their own bytes: in the page's fetches, in an <img>, in the EPUB view's frame and in
// the PDF view's page total.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { pdf } from '../../../tools/make_media_fixtures.mjs';
import { oneChapterEpub, solidPng, storedEntries } from '../page/epub-fixture.mjs';

// Two EPUBs with the same identifier and the same resource paths, told apart by every byte that
// the paths hold: the chapter's words, a custom property of the style sheet, the picture's size
// and colour.
const SHAPES = {
  A: { words: 'Amber lantern chapter', mark: 'amber', size: [40, 30], rgb: [200, 40, 40] },
  B: { words: 'Birch meadow chapter', mark: 'birch', size: [70, 50], rgb: [40, 40, 200] },
};
const RESOURCES = ['OEBPS/chapter.xhtml', 'OEBPS/style.css', 'OEBPS/pic.png'];

function sameShapeEpub(name) {
  const s = SHAPES[name];
  return oneChapterEpub({
    identifier: 'unknown',
    title: s.words,
    chapterHref: 'chapter.xhtml',
    head: `\n<link rel="stylesheet" type="text/css" href="style.css"/>`,
    body: `<h1 id="head">${s.words}</h1><p><img id="pic" src="pic.png" alt=""/></p>\n<p>${`${s.words} goes on. `.repeat(20)}</p>`,
    resources: [
      ['css', 'style.css', 'text/css', `h1 { --book-mark: ${s.mark}; }\n`],
      ['pic', 'pic.png', 'image/png', solidPng(s.size[0], s.size[1], s.rgb)],
    ],
  });
}

// The bytes at a path of the open book as the page's fetch gets them, in base64.
const fetched = (app, res) =>
  app
    .exec(
      `
  const r = await fetch("epub://localhost/" + arguments[0]);
  const body = new Uint8Array(await r.arrayBuffer());
  let bin = "";
  for (let i = 0; i < body.length; i += 8192) bin += String.fromCharCode.apply(null, body.subarray(i, i + 8192));
  return btoa(bin);`,
      res,
    )
    .then((b64) => Buffer.from(b64, 'base64'));

describeApp('books served under the same URLs in the real program', () => {
  const running = programForTests({ args: ['--size', '1000x700'] });

  it('two EPUBs with the same resource paths, opened in turn, each show their own bytes', async () => {
    const { app } = running;
    const files = {};
    for (const name of Object.keys(SHAPES)) {
      files[name] = path.join(app.home.HOME, `book ${name}.epub`);
      fs.writeFileSync(files[name], sameShapeEpub(name));
    }
    // The bytes of the book's own entries (the fixture stores them whole).
    const entries = (name) => new Map(storedEntries(sameShapeEpub(name)));
    // A, then B, then A again: a cache in either direction would show.
    for (const name of ['A', 'B', 'A']) {
      const s = SHAPES[name];
      await app.openBook(files[name]);
      const want = entries(name);
      for (const res of RESOURCES) {
        const got = await fetched(app, res);
        assert.ok(got.equals(want.get(res)), `${name} ${res}: ${got.subarray(0, 60).toString('latin1')}`);
      }
      assert.deepEqual(await app.drawnImage('epub://localhost/OEBPS/pic.png'), { size: s.size, rgb: s.rgb }, name);
      // What the reading view's frame shows: the chapter, its style sheet and its picture.
      const shown = await app.waitFor(
        `(() => {
        for (const f of document.querySelectorAll('#reader-container iframe')) {
          const d = f.contentDocument;
          const h = d?.getElementById('head');
          const img = d?.getElementById('pic');
          if (!h || !img?.complete || !img.naturalWidth) continue;
          const mark = f.contentWindow.getComputedStyle(h).getPropertyValue('--book-mark').trim();
          if (!mark) continue;
          return { text: h.textContent, mark, size: [img.naturalWidth, img.naturalHeight] };
        }
        return null;
      })()`,
        20000,
      );
      assert.deepEqual(shown, { text: s.words, mark: s.mark, size: s.size }, name);
      await app.screenshot(`app-same-urls-epub-${name}`);
    }
  });

  it('two PDFs opened in turn show their own pages and page totals', async () => {
    const { app } = running;
    const books = {
      four: { pages: ['Four pages, first.', 'Four, second.', 'Four, third.', 'Four, last.'] },
      seven: { pages: Array.from({ length: 7 }, (_, i) => `Seven pages, number ${i + 1}.`) },
    };
    for (const [name, b] of Object.entries(books)) {
      b.file = path.join(app.home.HOME, `${name}.pdf`);
      b.bytes = pdf(b.pages.map((line) => [line]));
      fs.writeFileSync(b.file, b.bytes);
    }
    for (const name of ['four', 'seven', 'four']) {
      const b = books[name];
      await app.openBook(b.file);
      assert.ok((await fetched(app, 'publication.pdf')).equals(b.bytes), `${name}: publication.pdf is another file's`);
      // The page shown (the book's stored page when it was read before) holds this book's text.
      await app
        .waitFor(
          `(() => {
        const pages = ${JSON.stringify(b.pages)};
        const n = Number(document.getElementById('page-input').value);
        const text = document.querySelector('.pdfViewer .page[data-page-number="' + n + '"] .textLayer')?.textContent ?? '';
        return document.body.classList.contains('mode-pdf')
          && document.getElementById('page-total').textContent === '/ ${b.pages.length}'
          && n >= 1 && text.includes(pages[n - 1]);
      })()`,
          30000,
        )
        .catch(async (e) => {
          e.message += `\n${name}: total ${await app.text('#page-total')}`;
          throw e;
        });
      // The last page is the book's own last page too.
      await app.exec("document.getElementById('last-btn')?.click();");
      await app.waitFor(
        `document.getElementById('page-input').value === '${b.pages.length}'
        && (document.querySelector('.pdfViewer .page[data-page-number="${b.pages.length}"] .textLayer')?.textContent ?? '').includes(${JSON.stringify(b.pages.at(-1))})`,
        30000,
      );
      await app.screenshot(`app-same-urls-pdf-${name}`);
    }
  });
});
