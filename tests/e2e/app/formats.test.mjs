// Every zip format besides EPUB, opened by the real program's page through `open_epub` (the
// page's `epub` query parameter): the page fetches the book's manifest under epub://localhost/
// and shows it in the view its reading order calls for.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { canRunApp, launchApp } from "../harness/app.mjs";
import { writeFormatFixtures } from "../../../tools/make_format_fixtures.mjs";

const runnable = canRunApp();

// What each book must look like in the page. `shows`: a page expression that is truthy once the
// view shows the book's own content.
const BOOKS = [
  {
    file: "package.webpub", kind: "book", title: "리디움 묶음",
    order: ["c1.xhtml", "c2.xhtml"],
    shows: "frameText().includes('리디움 첫 장')",
  },
  {
    file: "images.webpub", kind: "divina", title: "그림 묶음",
    order: ["p1.png", "p2.png", "p3.png"],
    shows: "document.querySelector('.divina-viewer img')?.naturalWidth === 150",
  },
  {
    file: "audiobook.lpf", kind: "audio", title: "들리는 책",
    order: ["audio/one.wav", "audio/two.wav"],
    shows: "tracks().join('|') === '첫째 트랙 (0:04)|둘째 트랙 (0:03)'",
  },
  {
    file: "talking.daisy", kind: "book", title: "말하는 책",
    order: ["talking/text.html"],
    shows: "frameText().includes('데이지 첫 마디')",
  },
  {
    file: "sound.daisy", kind: "audio", title: "소리만 있는 책",
    order: ["a.wav", "b.wav"],
    shows: "tracks().length === 2",
  },
  {
    file: "dtbook.daisy", kind: "book", title: "데이지 셋",
    order: ["dtb/book.converted.xhtml"],
    shows: "frameText().includes('변환된 첫 장') && frameText().includes('DTBook에서 옮긴 문단입니다.')",
  },
];

// Helpers defined in the page before each check.
const HELPERS = `
  window.frameText = () => [...document.querySelectorAll('#reader-container iframe')]
    .map((f) => { try { return f.contentDocument?.body?.textContent ?? ''; } catch { return ''; } }).join('\\n');
  window.tracks = () => [...document.querySelectorAll('.audio-viewer .track-list li')].map((li) => li.textContent.trim());
  return true;`;

const MODES = ["mode-audio", "mode-divina", "mode-pdf"];

describe("publication formats in the real program", { skip: runnable === true ? false : runnable }, () => {
  let app;
  let dir;
  let files;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarvo-formats-"));
    files = writeFormatFixtures(dir);
    app = await launchApp({ args: ["--size", "1000x700"] });
  });
  after(async () => {
    await app?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  for (const book of BOOKS) {
    it(`${book.file}: opens in the ${book.kind} view`, async () => {
      await app.open(`/index.html?epub=${encodeURIComponent(files[book.file])}`);
      const status = await app.waitFor(
        `(() => { const s = document.getElementById('status')?.textContent ?? '';
                  return s === '완료' || s.startsWith('error') ? s : ''; })()`, 30000);
      assert.equal(status, "완료", `${book.file}: ${status}\n${app.logText().slice(-2000)}`);

      const manifest = await app.exec(`return (await fetch("epub://localhost/manifest.json")).json();`);
      assert.equal(manifest.metadata.title, book.title);
      assert.deepEqual(manifest.readingOrder.map((l) => l.href), book.order);

      const shown = await app.exec(`return {
        title: document.getElementById('book-title').textContent,
        modes: [...document.body.classList].filter((c) => ${JSON.stringify(MODES)}.includes(c)),
        frames: document.querySelectorAll('#reader-container iframe').length };`);
      assert.equal(shown.title, book.title);
      assert.deepEqual(shown.modes, book.kind === "book" ? [] : [`mode-${book.kind}`]);
      if (book.kind === "book") assert.ok(shown.frames > 0, "the EPUB view holds the navigator's frames");
      await app.exec(HELPERS);
      await app.waitFor(book.shows, 20000);
      await app.screenshot(`app-format-${book.file.replace(".", "-")}`);
    });
  }
});
