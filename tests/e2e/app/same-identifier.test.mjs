// Two different books that carry the same identifier ("unknown", as tools write it) keep their own
// reading place, bookmarks and highlights in the real program: what the reader leaves in one is
// never offered or painted in the other, and each finds its own again.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { canRunApp, launchApp } from "../harness/app.mjs";
import { navDoc, packEpub } from "../page/epub-fixture.mjs";

const runnable = canRunApp();

// A book of three chapters, each several screens long, whose words are its own.
function bookOf(word) {
  const chapter = (n) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>${n}</title></head>
<body><h1>${word} ${n}</h1>
${Array.from({ length: 40 }, (_, i) => `<p id="p${n}-${i}">${word} paragraph ${n}.${i} holds a few more words so that it fills a line or two of the page.</p>`).join("\n")}
</body></html>`;
  const numbers = [1, 2, 3];
  return packEpub({
    identifier: "unknown", title: word, language: "en",
    items: numbers.map((n) => [`c${n}`, `c${n}.xhtml`, "application/xhtml+xml", chapter(n)]),
    spine: numbers.map((n) => `c${n}`),
    nav: navDoc(numbers.map((n) => [`c${n}.xhtml`, String(n)])),
  });
}

// Page helpers: the visible book frame, the highlights painted in it, the bookmark list.
const HELPERS = `
  window.bookFrame = () => [...document.querySelectorAll('#reader-container iframe')]
    .find((f) => f.getBoundingClientRect().width > 0 && f.contentDocument?.body?.textContent) ?? null;
  window.painted = () => {
    const out = [];
    for (const f of document.querySelectorAll('#reader-container iframe')) {
      const reg = f.contentWindow?.CSS?.highlights;
      if (!reg) continue;
      for (const [name, h] of reg) if (name.startsWith('hl-')) for (const r of h) out.push(r.toString());
    }
    return out;
  };
  return true;`;

describe("books that share an identifier in the real program", { skip: runnable === true ? false : runnable }, () => {
  let app;
  const files = {};
  before(async () => {
    app = await launchApp({ args: ["--size", "1000x700"] });
    for (const word of ["Amber", "Birch"]) {
      files[word] = path.join(app.home.HOME, `${word}.epub`);
      fs.writeFileSync(files[word], bookOf(word));
    }
  });
  after(async () => {
    await app?.close();
  });

  // Opens a book and waits for its text and its page total.
  async function open(word) {
    await app.openBookShowing(files[word], `${word} paragraph`, 60000);
    await app.exec(HELPERS);
    await app.waitFor(`(bookFrame()?.contentDocument.body.textContent ?? '').includes(${JSON.stringify(`${word} paragraph`)})
      && /^\\/ \\d+$/.test(document.getElementById('page-total').textContent)`, 60000);
  }
  const page = () => app.exec("return Number(document.getElementById('page-input').value);");
  const bookmarks = async () => {
    await app.exec("document.getElementById('scrap-btn').click();");
    const rows = await app.waitFor("(() => { const p = document.getElementById('scrap-panel'); return p.hidden ? null : [...document.querySelectorAll('#scrap-list li:not(.empty)')].map((li) => li.textContent); })()");
    await app.exec("document.getElementById('scrap-btn').click();");
    return rows;
  };
  const promptShown = () => app.exec("return !document.getElementById('resume-ask').hidden;");

  it("each book keeps its own reading place, bookmarks and highlights", async () => {
    await open("Amber");
    // A highlight of the first paragraph through the selection menu.
    await app.exec(`const d = bookFrame().contentDocument;
      const p = d.getElementById('p1-0');
      const range = d.createRange();
      range.setStart(p.firstChild, 0);
      range.setEnd(p.firstChild, 5);
      const box = range.getBoundingClientRect();
      p.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 2, clientY: box.top + box.height / 2 }));`);
    await app.waitFor("!document.getElementById('highlight-menu').hidden");
    await app.exec("document.getElementById('highlight-menu-action').click();");
    await app.waitFor("painted().length === 1");
    const amberMark = await app.exec("return painted()[0];");
    assert.match(amberMark, /Amber/);
    // Two screens on, a bookmark; the place is kept as the reader leaves it.
    for (const n of [2, 3]) {
      await app.exec("document.getElementById('next-btn').click();");
      await app.waitFor(`Number(document.getElementById('page-input').value) === ${n}`, 20000);
    }
    await app.exec("document.getElementById('bookmark-btn').click();");
    assert.equal((await bookmarks()).length, 1);
    // The place is saved a moment after the last turn: wait for the record of this screen, not
    // for the one written when the book opened.
    await app.waitFor(`Object.keys(localStorage).some((k) => /^resume@[0-9a-f]{16}:unknown$/.test(k)
      && (JSON.parse(localStorage.getItem(k))?.progression ?? 0) > 0)`, 10000);
    await app.screenshot("app-same-identifier-amber");

    // The other book with the same identifier: none of it.
    await open("Birch");
    assert.equal(await page(), 1);
    assert.equal(await promptShown(), false, "the other book's place was offered");
    assert.deepEqual(await bookmarks(), []);
    assert.deepEqual(await app.exec("return painted();"), []);
    await app.exec("document.getElementById('bookmark-btn').click();");
    assert.equal((await bookmarks()).length, 1);
    await app.screenshot("app-same-identifier-birch");

    // The first book again: its own place is offered, its one bookmark and its highlight are back.
    await open("Amber");
    await app.waitFor("!document.getElementById('resume-ask').hidden", 20000);
    assert.match(await app.text("#resume-ask-text"), /3/);
    const rows = await bookmarks();
    assert.equal(rows.length, 1, JSON.stringify(rows));
    await app.waitFor("painted().length === 1");
    assert.equal(await app.exec("return painted()[0];"), amberMark);
    // Every key of these books carries a fingerprint, and the two books have different ones.
    const keys = await app.exec("return Object.keys(localStorage).filter((k) => k.endsWith(':unknown'));");
    assert.ok(keys.every((k) => /^(resume|scraps|highlights)@[0-9a-f]{16}:unknown$/.test(k)), JSON.stringify(keys));
    assert.equal(new Set(keys.map((k) => k.split(/[@:]/)[1])).size, 2, JSON.stringify(keys));
  });
});
