// Every book is served under the same epub://localhost/ URLs. Books opened one after the other in
// the real program, whose resources share their paths (chapter, style, image, "publication.pdf"),
// each show their own bytes: in the page's fetches, in an <img>, in the EPUB view's frame and in
// the PDF view's page total.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { canRunApp, launchApp } from "../harness/app.mjs";
import { pdf } from "../../../tools/make_media_fixtures.mjs";
import { EPUB_CONTAINER, zip } from "../../../tools/make_format_fixtures.mjs";
import { solidPng } from "../page/epub-fixture.mjs";

const runnable = canRunApp();

// Two EPUBs with the same identifier and the same resource paths, told apart by every byte that
// the paths hold: the chapter's words, a custom property of the style sheet, the picture's size
// and colour.
const SHAPES = {
  A: { words: "Amber lantern chapter", mark: "amber", size: [40, 30], rgb: [200, 40, 40] },
  B: { words: "Birch meadow chapter", mark: "birch", size: [70, 50], rgb: [40, 40, 200] },
};
const RESOURCES = ["OEBPS/chapter.xhtml", "OEBPS/style.css", "OEBPS/pic.png"];

function sameShapeEpub(name) {
  const s = SHAPES[name];
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">unknown</dc:identifier><dc:title>${s.words}</dc:title>
    <dc:language>en</dc:language><meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c" href="chapter.xhtml" media-type="application/xhtml+xml"/>
    <item id="css" href="style.css" media-type="text/css"/>
    <item id="pic" href="pic.png" media-type="image/png"/>
  </manifest>
  <spine><itemref idref="c"/></spine>
</package>`;
  return zip([
    ...EPUB_CONTAINER,
    ["OEBPS/content.opf", opf],
    ["OEBPS/nav.xhtml", `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title></head>
<body><nav epub:type="toc"><ol><li><a href="chapter.xhtml">1</a></li></ol></nav></body></html>`],
    ["OEBPS/chapter.xhtml", `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>1</title>
<link rel="stylesheet" type="text/css" href="style.css"/></head>
<body><h1 id="head">${s.words}</h1><p><img id="pic" src="pic.png" alt=""/></p>
<p>${`${s.words} goes on. `.repeat(20)}</p></body></html>`],
    ["OEBPS/style.css", `h1 { --book-mark: ${s.mark}; }\n`],
    ["OEBPS/pic.png", solidPng(s.size[0], s.size[1], s.rgb)],
  ]);
}

const settled = (app) => app.waitFor(
  `(() => { const s = document.getElementById('status')?.textContent ?? '';
            return s === '완료' || s.startsWith('error') ? s : ''; })()`, 30000);

// The bytes at a path of the open book as the page's fetch gets them, in base64.
const fetched = (app, res) => app.exec(`
  const r = await fetch("epub://localhost/" + arguments[0]);
  const body = new Uint8Array(await r.arrayBuffer());
  let bin = "";
  for (let i = 0; i < body.length; i += 8192) bin += String.fromCharCode.apply(null, body.subarray(i, i + 8192));
  return btoa(bin);`, res).then((b64) => Buffer.from(b64, "base64"));

// An image of the book drawn by <img>: its size and the colour at its centre.
const drawn = (app, url) => app.exec(`
  const img = new Image();
  img.crossOrigin = "anonymous";
  img.src = arguments[0];
  await img.decode();
  const c = document.createElement("canvas");
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext("2d");
  g.drawImage(img, 0, 0);
  return { size: [img.naturalWidth, img.naturalHeight],
           rgb: Array.from(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)) };`, url);

describe("books served under the same URLs in the real program", { skip: runnable === true ? false : runnable }, () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ["--size", "1000x700"] });
  });
  after(async () => {
    await app?.close();
  });

  it("two EPUBs with the same resource paths, opened in turn, each show their own bytes", async () => {
    const files = {};
    for (const name of Object.keys(SHAPES)) {
      files[name] = path.join(app.home.HOME, `book ${name}.epub`);
      fs.writeFileSync(files[name], sameShapeEpub(name));
    }
    const entries = (name) => {
      const zipBytes = sameShapeEpub(name);
      // The stored entries' bytes, found by their local headers (the fixture stores them whole).
      const out = {};
      for (const res of RESOURCES) {
        const at = zipBytes.indexOf(Buffer.from(res));
        const header = at - 30;
        const size = zipBytes.readUInt32LE(header + 18);
        const start = header + 30 + zipBytes.readUInt16LE(header + 26) + zipBytes.readUInt16LE(header + 28);
        out[res] = zipBytes.subarray(start, start + size);
      }
      return out;
    };
    // A, then B, then A again: a cache in either direction would show.
    for (const name of ["A", "B", "A"]) {
      const s = SHAPES[name];
      await app.open(`/index.html?epub=${encodeURIComponent(files[name])}`);
      assert.equal(await settled(app), "완료", app.logText().slice(-2000));
      const want = entries(name);
      for (const res of RESOURCES) {
        const got = await fetched(app, res);
        assert.ok(got.equals(want[res]), `${name} ${res}: ${got.subarray(0, 60).toString("latin1")}`);
      }
      assert.deepEqual(await drawn(app, "epub://localhost/OEBPS/pic.png"), { size: s.size, rgb: s.rgb }, name);
      // What the reading view's frame shows: the chapter, its style sheet and its picture.
      const shown = await app.waitFor(`(() => {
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
      })()`, 20000);
      assert.deepEqual(shown, { text: s.words, mark: s.mark, size: s.size }, name);
      await app.screenshot(`app-same-urls-epub-${name}`);
    }
  });

  it("two PDFs opened in turn show their own pages and page totals", async () => {
    const books = {
      four: { pages: ["Four pages, first.", "Four, second.", "Four, third.", "Four, last."] },
      seven: { pages: Array.from({ length: 7 }, (_, i) => `Seven pages, number ${i + 1}.`) },
    };
    for (const [name, b] of Object.entries(books)) {
      b.file = path.join(app.home.HOME, `${name}.pdf`);
      b.bytes = pdf(b.pages.map((line) => [line]));
      fs.writeFileSync(b.file, b.bytes);
    }
    for (const name of ["four", "seven", "four"]) {
      const b = books[name];
      await app.open(`/index.html?epub=${encodeURIComponent(b.file)}`);
      assert.equal(await settled(app), "완료", app.logText().slice(-2000));
      assert.ok((await fetched(app, "publication.pdf")).equals(b.bytes), `${name}: publication.pdf is another file's`);
      // The page shown (the book's stored page when it was read before) holds this book's text.
      await app.waitFor(`(() => {
        const pages = ${JSON.stringify(b.pages)};
        const n = Number(document.getElementById('page-input').value);
        const text = document.querySelector('.pdfViewer .page[data-page-number="' + n + '"] .textLayer')?.textContent ?? '';
        return document.body.classList.contains('mode-pdf')
          && document.getElementById('page-total').textContent === '/ ${b.pages.length}'
          && n >= 1 && text.includes(pages[n - 1]);
      })()`, 30000).catch(async (e) => {
        e.message += `\n${name}: total ${await app.text("#page-total")}`;
        throw e;
      });
      // The last page is the book's own last page too.
      await app.exec("document.getElementById('last-btn')?.click();");
      await app.waitFor(`document.getElementById('page-input').value === '${b.pages.length}'
        && (document.querySelector('.pdfViewer .page[data-page-number="${b.pages.length}"] .textLayer')?.textContent ?? '').includes(${JSON.stringify(b.pages.at(-1))})`, 30000);
      await app.screenshot(`app-same-urls-pdf-${name}`);
    }
  });
});
