// Two different books that carry the same identifier ("unknown", as tools write it) keep their own
// reading place, bookmarks and highlights in the real program: what the reader leaves in one is
// never offered or painted in the other, and each finds its own again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_ID, canRunApp, launchApp, privateHome, removePrivateHome } from '../harness/app.mjs';
import { navDoc, packEpub } from '../page/epub-fixture.mjs';

const runnable = canRunApp();

// A book of three chapters, each several screens long, whose words are its own; `identifier`
// null: a book without one.
function bookOf(word, identifier = 'unknown') {
  const chapter = (n) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>${n}</title></head>
<body><h1>${word} ${n}</h1>
${Array.from({ length: 40 }, (_, i) => `<p id="p${n}-${i}">${word} paragraph ${n}.${i} holds a few more words so that it fills a line or two of the page.</p>`).join('\n')}
</body></html>`;
  const numbers = [1, 2, 3];
  return packEpub({
    identifier,
    title: word,
    language: 'en',
    items: numbers.map((n) => [`c${n}`, `c${n}.xhtml`, 'application/xhtml+xml', chapter(n)]),
    spine: numbers.map((n) => `c${n}`),
    nav: navDoc(numbers.map((n) => [`c${n}.xhtml`, String(n)])),
  });
}

// Page helpers: the visible book frame, the highlights painted in it, the bookmark list.
const HELPERS = `
  window.bookmarkRows = async () => {
    const panel = document.getElementById('scrap-panel');
    document.getElementById('scrap-btn').click();
    while (panel.hidden) await new Promise((r) => setTimeout(r, 50));
    const rows = [...document.querySelectorAll('#scrap-list li:not(.empty)')].map((li) => li.textContent);
    document.getElementById('scrap-btn').click();
    return rows;
  };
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

describe('books that share an identifier in the real program', { skip: runnable === true ? false : runnable }, () => {
  let app;
  const files = {};
  before(async () => {
    app = await launchApp({ args: ['--size', '1000x700'] });
    for (const word of ['Amber', 'Birch']) {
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
    await app.waitFor(
      `(bookFrame()?.contentDocument.body.textContent ?? '').includes(${JSON.stringify(`${word} paragraph`)})
      && /^\\/ \\d+$/.test(document.getElementById('page-total').textContent)`,
      60000,
    );
  }
  const page = () => app.exec("return Number(document.getElementById('page-input').value);");
  const bookmarks = async () => {
    await app.exec("document.getElementById('scrap-btn').click();");
    const rows = await app.waitFor(
      "(() => { const p = document.getElementById('scrap-panel'); return p.hidden ? null : [...document.querySelectorAll('#scrap-list li:not(.empty)')].map((li) => li.textContent); })()",
    );
    await app.exec("document.getElementById('scrap-btn').click();");
    return rows;
  };
  const promptShown = () => app.exec("return !document.getElementById('resume-ask').hidden;");

  it('each book keeps its own reading place, bookmarks and highlights', async () => {
    await open('Amber');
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
    await app.waitFor('painted().length === 1');
    const amberMark = await app.exec('return painted()[0];');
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
    await app.waitFor(
      `Object.keys(localStorage).some((k) => /^resume@[0-9a-f]{16}:unknown$/.test(k)
      && (JSON.parse(localStorage.getItem(k))?.progression ?? 0) > 0)`,
      10000,
    );
    await app.screenshot('app-same-identifier-amber');

    // The other book with the same identifier: none of it.
    await open('Birch');
    assert.equal(await page(), 1);
    assert.equal(await promptShown(), false, "the other book's place was offered");
    assert.deepEqual(await bookmarks(), []);
    assert.deepEqual(await app.exec('return painted();'), []);
    await app.exec("document.getElementById('bookmark-btn').click();");
    assert.equal((await bookmarks()).length, 1);
    await app.screenshot('app-same-identifier-birch');

    // The first book again: its own place is offered, its one bookmark and its highlight are back.
    await open('Amber');
    await app.waitFor("!document.getElementById('resume-ask').hidden", 20000);
    assert.match(await app.text('#resume-ask-text'), /3/);
    const rows = await bookmarks();
    assert.equal(rows.length, 1, JSON.stringify(rows));
    await app.waitFor('painted().length === 1');
    assert.equal(await app.exec('return painted()[0];'), amberMark);
    // Every key of these books carries a fingerprint, and the two books have different ones.
    const keys = await app.exec("return Object.keys(localStorage).filter((k) => k.endsWith(':unknown'));");
    assert.ok(
      keys.every((k) => /^(resume|scraps|highlights)@[0-9a-f]{16}:unknown$/.test(k)),
      JSON.stringify(keys),
    );
    assert.equal(new Set(keys.map((k) => k.split(/[@:]/)[1])).size, 2, JSON.stringify(keys));
  });
});

describe(
  'library books that share an identifier, and one without, in the real program',
  { skip: runnable === true ? false : runnable },
  () => {
    let app;
    let home;
    before(async () => {
      home = privateHome('tarvo-kept-');
      const books = path.join(home.XDG_DATA_HOME, APP_ID, 'books');
      fs.mkdirSync(books, { recursive: true });
      fs.writeFileSync(path.join(books, 'Amber.epub'), bookOf('Amber'));
      fs.writeFileSync(path.join(books, 'Birch.epub'), bookOf('Birch'));
      fs.writeFileSync(path.join(books, 'Cedar.epub'), bookOf('Cedar', null));
      app = await launchApp({ args: ['--size', '1000x700'], home });
      await app.open('/index.html');
      await app.waitFor('!!window.__TARVO__');
      await app.exec(HELPERS);
    });
    after(async () => {
      await app?.close();
      if (home && !process.env.TARVO_E2E_KEEP) await removePrivateHome(home);
    });

    // Clicks in the page: the library screen draws its cards again when it lists the folder, so an
    // element found by the driver may be gone by the time it is clicked.
    const clickInPage = (css) =>
      app.exec(
        `const end = Date.now() + 10000;
    let el;
    while (!(el = document.querySelector(arguments[0])) && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    el.click();`,
        css,
      );
    async function showLibrary() {
      await app.exec("document.getElementById('library-btn').click();");
      await app.waitFor(
        "!document.getElementById('library').hidden && document.querySelectorAll('#library-grid .lib-card').length > 0",
        30000,
      );
    }
    // Opens a library book from the library screen and waits for its text and its page total.
    async function openFromLibrary(word) {
      await showLibrary();
      await clickInPage(`#library-grid .lib-card[data-file="${word}.epub"] .lib-open`);
      await app.waitFor(
        `document.getElementById('status').textContent === '완료'
      && (bookFrame()?.contentDocument.body.textContent ?? '').includes(${JSON.stringify(`${word} paragraph`)})
      && /^\\/ \\d+$/.test(document.getElementById('page-total').textContent)`,
        60000,
      );
    }
    async function highlightFirstWords() {
      await app.exec(`const d = bookFrame().contentDocument;
      const p = d.getElementById('p1-0');
      const range = d.createRange();
      range.setStart(p.firstChild, 0);
      range.setEnd(p.firstChild, 5);
      const box = range.getBoundingClientRect();
      p.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 2, clientY: box.top + box.height / 2 }));`);
      await app.waitFor("!document.getElementById('highlight-menu').hidden");
      await app.exec("document.getElementById('highlight-menu-action').click();");
      await app.waitFor('painted().length === 1');
    }
    // Two screens on, a bookmark there, and the place stored for that screen.
    async function leaveAtThirdScreen(resumeKey) {
      for (const n of [2, 3]) {
        await app.exec("document.getElementById('next-btn').click();");
        await app.waitFor(`Number(document.getElementById('page-input').value) === ${n}`, 20000);
      }
      await app.exec("document.getElementById('bookmark-btn').click();");
      assert.equal((await app.exec('return bookmarkRows();')).length, 1);
      // The place of the third screen, where the bookmark is (a save of the second screen may
      // land first when turns are slow).
      const scrapsKey = resumeKey.replace(/^resume@/, 'scraps@');
      await app.waitFor(
        `(() => {
          const place = JSON.parse(localStorage.getItem(${JSON.stringify(resumeKey)}));
          const mark = JSON.parse(localStorage.getItem(${JSON.stringify(scrapsKey)}))?.[0];
          return (place?.progression ?? 0) > 0 && place.href === mark?.href && place.progression === mark?.progression;
        })()`,
        10000,
      );
    }
    // The offer to resume at the third screen, taken, so that no offer is left on the screen.
    async function expectResumedAtThird() {
      await app.waitFor(
        "!document.getElementById('resume-ask').hidden && document.getElementById('resume-ask-text').textContent.includes('3')",
        20000,
      );
      assert.equal((await app.exec('return bookmarkRows();')).length, 1);
      await app.exec("document.getElementById('resume-ask-yes').click();");
      await app.waitFor(
        "document.getElementById('resume-ask').hidden && Number(document.getElementById('page-input').value) === 3",
        20000,
      );
    }
    const prints = async () =>
      Object.fromEntries((await app.invoke('library_list')).value.map((e) => [e.file, e.fingerprint]));
    // The open book's place is written again as it stands, with a new time ("at"): times left out.
    const storedUnder = (print) =>
      app.exec(
        `return Object.fromEntries(Object.keys(localStorage)
    .filter((k) => k.includes('@' + arguments[0] + ':'))
    .map((k) => [k, localStorage.getItem(k).replace(/"at":\\d+/g, '"at":0')]));`,
        print,
      );

    it("removing one of two books with the same identifier leaves the other's place, bookmarks and highlights", async () => {
      const print = await prints();
      assert.match(print['Amber.epub'], /^[0-9a-f]{16}$/);
      assert.notEqual(print['Amber.epub'], print['Birch.epub']);
      for (const word of ['Amber', 'Birch']) {
        await openFromLibrary(word);
        await highlightFirstWords();
        await leaveAtThirdScreen(`resume@${print[`${word}.epub`]}:unknown`);
      }
      const birch = await storedUnder(print['Birch.epub']);
      assert.deepEqual(
        Object.keys(birch).sort(),
        ['highlights', 'resume', 'scraps'].map((k) => `${k}@${print['Birch.epub']}:unknown`),
      );

      // Birch is open; Amber goes, through the library screen and its question. A question that has
      // just appeared may lose the keys: they are pressed again while it is there.
      await showLibrary();
      await clickInPage('#library-grid .lib-card[data-file="Amber.epub"] .lib-del');
      const question = await app.waitForWindow('책 삭제');
      const amberGone = `document.querySelectorAll('#library-grid .lib-card[data-file="Amber.epub"]').length === 0`;
      for (let attempt = 1; attempt <= 5; attempt++) {
        try {
          await app.pressKeys(question, 'Tab', 'Return');
        } catch {
          break; // the question has closed
        }
        if (await app.waitFor(amberGone, 3000).catch(() => false)) break;
      }
      await app.waitFor(amberGone, 20000);
      assert.deepEqual(await storedUnder(print['Amber.epub']), {});
      assert.deepEqual(await storedUnder(print['Birch.epub']), birch);

      await openFromLibrary('Cedar');
      await openFromLibrary('Birch');
      await expectResumedAtThird();
      await app.waitFor('painted().length === 1');
      assert.match(await app.exec('return painted()[0];'), /Birch/);
    });

    it('library books opened again take their page totals from the stored counts, laying no chapter out', async () => {
      const totals = {};
      const total = () => app.exec("return document.getElementById('page-total').textContent;");
      for (const word of ['Cedar', 'Birch']) {
        await openFromLibrary(word);
        totals[word] = await total();
      }
      // Each opening sets the file's time, so the book key differs from the one the counts were made under.
      await app.exec('window.__measure = [];');
      for (const word of ['Cedar', 'Birch']) {
        await openFromLibrary(word);
        assert.equal(await total(), totals[word], word);
      }
      await new Promise((r) => setTimeout(r, 1500));
      assert.deepEqual(await app.exec('return window.__measure.map((m) => m.href);'), []);
    });

    it('a book without an identifier, opened from the library again, resumes where it was left', async () => {
      const print = (await prints())['Cedar.epub'];
      await openFromLibrary('Cedar');
      // The name its data is stored under, once the place it opened at is stored.
      const bookId = await app.waitFor(
        `Object.keys(localStorage).map((k) => /^resume@([0-9a-f]+):(.*)$/.exec(k))
      .find((m) => m && m[1] === ${JSON.stringify(print)})?.[2]`,
        20000,
      );
      await leaveAtThirdScreen(`resume@${print}:${bookId}`);
      assert.ok(bookId.endsWith(`#${print}`), bookId);
      await openFromLibrary('Birch');
      await openFromLibrary('Cedar');
      await expectResumedAtThird();
      await app.screenshot('app-kept-no-identifier');
    });
  },
);
