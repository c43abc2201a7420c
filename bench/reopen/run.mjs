// Reopening benchmark: a library book opened again from the library screen of the real program
// (under Xvfb, a private home), and how long after its text its page total and the offer to resume
// come. Each opening of a library book sets the file's time, so the book key differs at each one;
// the page counts are found again by the content. The first opening counts every chapter (its
// figure is the baseline of the same run); after each opening the reader turns a few pages, so
// that a place is stored, and the book is opened again.
// Goal: at every opening after the first, the total and the offer at most 500 ms after the text.
//
//   node bench/reopen/run.mjs [--book FILE] [--openings 3]   (without --book, a generated book)
//
// Times are taken in the page, on its own clock: the text when a reader frame of the new opening
// first shows the book's words (or its cover picture), the total and the offer when their
// elements change.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { APP_ID, canRunApp, launchApp, privateHome, removePrivateHome } from '../../tests/e2e/harness/app.mjs';
import { writeBook } from '../turns/book.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0) return fallback;
  return typeof fallback === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
const OWN_BOOK = arg('book', '');
const OPENINGS = arg('openings', 3);
const GOAL_MS = 500;

const ready = canRunApp();
if (ready !== true || (OWN_BOOK && !fs.existsSync(OWN_BOOK))) {
  console.log(`reopen benchmark skipped: ${ready === true ? `no book at ${OWN_BOOK}` : ready}`);
  process.exit(0);
}

// Watches one opening, from the click: the first animation frame showing the book's text in a
// reader frame made by this opening, and the first changes of the total to a number after it was
// cleared, and of the offer to shown (each change seen, also several in one task).
const WATCH = `
  const r = (window.__reopen = { cleared: false, text: null, total: null, offer: null });
  const frames = () => Array.from(document.querySelectorAll('#reader-container iframe'));
  const before = new Set(frames().map((f) => f.contentDocument));
  const total = document.getElementById('page-total');
  const ask = document.getElementById('resume-ask');
  new MutationObserver((list) => {
    const now = performance.now();
    for (const m of list) {
      for (const node of m.type === 'characterData' ? [m.target] : Array.from(m.addedNodes)) {
        const counted = /^\\/ \\d+$/.test(node.textContent ?? '');
        if (!counted) r.cleared = true;
        else if (r.cleared && r.total === null) r.total = now;
      }
    }
  }).observe(total, { childList: true, characterData: true, subtree: true });
  new MutationObserver(() => {
    if (r.offer === null && !ask.hidden) r.offer = performance.now();
  }).observe(ask, { attributes: true, attributeFilter: ['hidden'] });
  const shown = () => frames().some((f) => {
    const s = getComputedStyle(f);
    return !before.has(f.contentDocument) && s.visibility !== 'hidden' && Number(s.opacity) > 0.5
      && f.getBoundingClientRect().width > 0 && ((f.contentDocument?.body?.textContent ?? '').trim().length > 0
        || !!f.contentDocument?.querySelector('img, svg, image'));
  });
  const tick = () => {
    if (shown()) r.text = performance.now();
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

const home = privateHome('tarvo-bench-reopen-');
const books = path.join(home.XDG_DATA_HOME, APP_ID, 'books');
fs.mkdirSync(books, { recursive: true });
// Without a book of one's own, one of 40 long chapters (the turn benchmark's).
const file = OWN_BOOK ? path.basename(OWN_BOOK) : 'reopen.epub';
if (OWN_BOOK) fs.copyFileSync(OWN_BOOK, path.join(books, file));
else writeBook(path.join(books, file), { id: 'urn:bench:reopen', chapters: 40, paras: 90 });

const load = () =>
  os
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');
console.log(`load average at the start: ${load()}`);
const app = await launchApp({ args: ['--size', '1100x800'], home });
let ok = true;
try {
  await app.open('/index.html');
  await app.waitFor('!!window.__TARVO__');
  const rows = [];
  for (let n = 1; n <= OPENINGS; n++) {
    await app.exec("document.getElementById('library-btn').click();");
    await app.waitFor(
      `!document.getElementById('library').hidden && !!document.querySelector('#library-grid .lib-card[data-file="${file}"] .lib-open')`,
      30000,
    );
    await app.exec(WATCH);
    await app.exec(`document.querySelector('#library-grid .lib-card[data-file="${file}"] .lib-open').click();`);
    const r = await app.waitFor(
      `(() => { const r = window.__reopen; return r.text !== null && r.total !== null && (${n} === 1 || r.offer !== null) ? r : null; })()`,
      120000,
    );
    rows.push({ n, total: r.total - r.text, offer: r.offer === null ? null : r.offer - r.text });
    // A place past the start, so that the next opening offers to resume there.
    await app.exec(
      "if (!document.getElementById('resume-ask').hidden) document.getElementById('resume-ask-no').click();",
    );
    for (let i = 0; i < 3; i++) {
      await app.exec("document.getElementById('next-btn').click();");
      await sleep(400);
    }
    await sleep(2500);
  }
  const after = (x) =>
    x === null ? 'not shown' : x < 0 ? `${(-x).toFixed(0)} ms before the text` : `${x.toFixed(0)} ms after the text`;
  console.log(`book: ${file}`);
  for (const r of rows) {
    const late = r.n > 1 && (r.total > GOAL_MS || r.offer > GOAL_MS);
    if (late) ok = false;
    console.log(
      `  opening ${r.n}${r.n === 1 ? ' (counts every chapter)' : ''}: total ${after(r.total)}, ` +
        `resume offer ${after(r.offer)}${r.n > 1 ? ` (goal <= ${GOAL_MS} ms)${late ? ' GOAL MISSED' : ''}` : ''}`,
    );
  }
  console.log(`load average at the end: ${load()}`);
} finally {
  await app.close();
  await removePrivateHome(home);
}
process.exit(ok ? 0 : 1);
