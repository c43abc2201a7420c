// Scroll-view entry benchmark: the real program under Xvfb (WebKitGTK) at its default window
// (800 × 600, one column), a book of a long manual's shape (about 60 chapters of uneven length,
// about 850 screens), the reader on a screen in the middle of a middle chapter of the paged view.
// Measured: from choosing the scroll view until it is usable; the baseline, in the same run and
// alternating with it, is going to the same screen in the paged view from the book's first
// reading-order item (the paged view loading and laying out that one chapter), both judged alike.
// Goal: the scroll view usable within 2 s; the ratio to the baseline is printed beside it.
//
//   node bench/scroll-entry/run.mjs [--runs 5] [--book FILE]   (without --book, a generated book)
//
// Usable means what the reader meets: the text that began the paged screen is on the screen of
// the view, and a page key turns it. Timed in the page, on its own clock, from the request (the
// scroll option's click, the navigator's move) to the first animation frame in which the view
// takes the page keys (the scroll view's page commands are set; for the paged view, the navigator
// is shown) and the first word of that screen lies inside the view's box (a word box: the font is
// at its default size, where WebKit's boxes are the drawn ones). Each run then waits until the
// view reports its work done (the scroll view, shown near the text first, then goes to the text
// itself: a line or two; a key pressed before that wins over it), confirms the word the way the
// end-to-end tests judge the screen, from caret positions, and presses a real PageDown (XTEST)
// that must move the text by a screen. Also printed: when the scroll column first showed, when its
// page commands were set, when the chapter's shown frame had its text, and when it was done.
// SCROLL_ENTRY_DEBUG=1 prints where the view was before and after a page key that did not turn it.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { canRunApp, launchApp } from '../../tests/e2e/harness/app.mjs';
import { SHOWN } from '../../tests/e2e/page/on-screen.mjs';
import { writeBook } from '../turns/book.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0) return fallback;
  return typeof fallback === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
const RUNS = arg('runs', 5);
const OWN_BOOK = arg('book', '');
const GOAL_MS = 2000;
const [W, H] = [800, 600];
const CHAPTERS = 60;

const ready = canRunApp();
if (ready !== true || (OWN_BOOK && !fs.existsSync(OWN_BOOK))) {
  console.log(`scroll-entry benchmark skipped: ${ready === true ? `no book at ${OWN_BOOK}` : ready}`);
  process.exit(0);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => (x === null || x === undefined ? '-' : `${Math.round(x)} ms`);
const load = () =>
  os
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');

/**
 * Paragraphs per chapter: uneven as a manual's are (a few short introductions, most chapters
 * of ten to twenty screens, some of thirty), about 850 screens at one column in 800 × 600.
 */
function chapterSizes() {
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  return Array.from({ length: CHAPTERS }, (_, i) => (i < 3 ? 11 : Math.round(24 + 90 * next() * next() + 33 * next())));
}

const VISIBLE_FRAME = `(f) => { const s = getComputedStyle(f); return s.visibility !== 'hidden' && Number(s.opacity) > 0.5 && f.getBoundingClientRect().width > 0; }`;

/** Runs in the page: the word that begins the paged screen, and the navigator's place there. */
const NOTE_START = `
  const spans = (function () { ${SHOWN} }).apply(null, [null]).spans;
  const f = [...document.querySelectorAll('#reader-container iframe')].find(${VISIBLE_FRAME});
  const doc = f.contentDocument;
  const span = spans.find((s) => s.doc === doc.baseURI.split('/').pop());
  if (!span) return null;
  const text = doc.body.textContent;
  const re = /(^|\\s)(\\S+)/g;
  re.lastIndex = Math.max(0, span.first - 1);
  const m = re.exec(text);
  if (!m) return null;
  window.__scrollEntryPlace = window.__pages.reading.nav.currentLocator;
  return { doc: span.doc, offset: m.index + m[1].length, word: m[2] };`;

/**
 * Runs in the page: watches every animation frame from the request (made by the caller right
 * after) until the view is usable at the noted word; also notes the steps on the way there.
 */
const WATCH = `
  const [mode, docName, offset, len] = arguments;
  const w = (window.__scrollEntry = { t0: 0, usable: null, done: null, column: null, hooks: null, frame: null });
  const ranges = new WeakMap();
  const wordRange = (doc) => {
    if (ranges.has(doc)) return ranges.get(doc);
    let range = null;
    const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    let at = 0;
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (at + n.data.length > offset) {
        range = doc.createRange();
        range.setStart(n, offset - at);
        range.setEnd(n, Math.min(n.data.length, offset - at + len));
        break;
      }
      at += n.data.length;
    }
    ranges.set(doc, range);
    return range;
  };
  const since = () => performance.now() - w.t0;
  const usable = () => {
    const r = window.__pages.reading;
    const column = document.querySelector('#reader-container .cont-scroll');
    if (mode === 'scroll') {
      if (column && w.column === null) w.column = since();
      if (!r.scrollHooks) return false;
      if (w.hooks === null) w.hooks = since();
    } else if (r.scrollView || r.scrollFlag || !r.nav) return false;
    const frames = mode === 'scroll'
      ? [...column.querySelectorAll('iframe')]
      : [...document.querySelectorAll('#reader-container iframe')].filter(${VISIBLE_FRAME});
    for (const f of frames) {
      const doc = f.contentDocument;
      if (!doc?.body || doc.readyState !== 'complete' || doc.baseURI.split('/').pop() !== docName) continue;
      const range = wordRange(doc);
      if (!range) continue;
      if (w.frame === null) w.frame = since();
      const b = range.getBoundingClientRect();
      if (!b.height) continue;
      if (mode === 'scroll') {
        const box = column.getBoundingClientRect();
        const top = f.getBoundingClientRect().top;
        if (top + b.top >= box.top - 1 && top + b.bottom <= box.bottom + 1) return true;
      } else if (b.left >= -1 && b.right <= f.contentWindow.innerWidth + 1) return true;
    }
    return false;
  };
  // After it, the frame in which the view reports its work done (the scroll view has gone to
  // the text itself, not only near it).
  const tick = () => {
    if (w.usable === null && usable()) w.usable = since();
    if (w.usable !== null && document.getElementById('status').textContent === '완료') w.done = since();
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  w.t0 = performance.now();`;

/** Runs in the page: whether caret positions over the screen take in the noted word. */
const CARETS_SHOW = `
  const [docName, offset] = arguments;
  const spans = (function () { ${SHOWN} }).apply(null, [null]).spans;
  return spans.some((s) => s.doc === docName && offset >= s.first - 1 && offset <= s.last + 1);`;

/**
 * Where the shown view is: in the scroll column, how far below the column's top the noted word
 * lies (chapters above it may still change their estimated heights, which moves the column's
 * scroll position but not the text on the screen); in the paged view, the navigator's chapter and
 * screen.
 */
const VIEW_AT = `
  const [docName, offset] = arguments;
  const column = document.querySelector('#reader-container .cont-scroll');
  if (column) {
    const f = [...column.querySelectorAll('iframe')].find((f) => f.contentDocument?.baseURI.split('/').pop() === docName);
    const doc = f?.contentDocument;
    if (!doc?.body) return { height: column.clientHeight, y: null };
    const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    let at = 0;
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (at + n.data.length > offset) {
        const range = doc.createRange();
        range.setStart(n, offset - at);
        range.setEnd(n, offset - at + 1);
        const y = f.getBoundingClientRect().top + range.getBoundingClientRect().top - column.getBoundingClientRect().top;
        return { height: column.clientHeight, y: Math.round(y) };
      }
      at += n.data.length;
    }
    return { height: column.clientHeight, y: null };
  }
  const f = [...document.querySelectorAll('#reader-container iframe')].find(${VISIBLE_FRAME});
  return { doc: f?.contentDocument?.baseURI, x: f?.contentWindow?.scrollX };`;

const TOTAL_COUNTED = `/^\\/ \\d+$/.test(document.getElementById('page-total')?.textContent ?? '')`;
const PAGED_AT_REST = `document.getElementById('status').textContent === '완료' && !window.__pages.reading.scrollView && !window.__pages.reading.scrollFlag && window.__pages.epubView.pending === 0`;

async function chooseView(app, view) {
  await app.exec(
    `document.getElementById('view-btn').click(); document.querySelector('.vs-opt[data-view="${view}"]').click();`,
  );
}

/** Moves the paged view to a locator (`place`: the noted one; else the book's first position). */
async function pagedGo(app, place) {
  await app.exec(
    `const r = window.__pages.reading;
    const at = arguments[0] ? window.__scrollEntryPlace : r.positions[0];
    await new Promise((done) => r.nav.go(at, false, done));`,
    place,
  );
  await app.waitFor(PAGED_AT_REST, 30000);
  await sleep(800);
}

/** One timed request: `trigger` runs in the page right after the watch starts. */
async function timed(app, mode, start, trigger, win) {
  await app.exec(`${WATCH}\n${trigger}`, mode, start.doc, start.offset, start.word.length);
  const w = await app.waitFor(`window.__scrollEntry.done !== null && window.__scrollEntry`, 120000);
  const carets = await app.exec(CARETS_SHOW, start.doc, start.offset);
  // A real page key, once the view is done: it must move the text by a screen.
  const before = await app.exec(VIEW_AT, start.doc, start.offset);
  await app.focusWindow(win);
  await app.xtool('xdotool', ['key', 'Next']);
  const moved = (after) =>
    mode === 'scroll'
      ? before.y !== null && after.y !== null && Math.abs(before.y - after.y - before.height) <= 2
      : JSON.stringify(after) !== JSON.stringify(before);
  let after = before;
  for (let i = 0; i < 40 && !moved(after); i++) {
    await sleep(50);
    after = await app.exec(VIEW_AT, start.doc, start.offset);
  }
  const turned = moved(after);
  if (!turned && process.env.SCROLL_ENTRY_DEBUG) console.log('before and after the key:', before, after);
  return { ...w, carets, turned };
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-bench-scroll-entry-'));
const file = path.join(dir, OWN_BOOK ? path.basename(OWN_BOOK) : 'manual.epub');
if (OWN_BOOK) fs.copyFileSync(OWN_BOOK, file);
else writeBook(file, { id: 'urn:bench:scroll-entry', chapters: CHAPTERS, paras: chapterSizes() });

console.log(`load average at the start: ${load()}`);
const app = await launchApp({ args: ['--size', `${W}x${H}`] });
let ok = true;
try {
  const [win] = await app.windowsNamed('.');
  await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
  await app.waitFor(
    `document.getElementById('status')?.textContent === '완료' && !!window.__pages?.reading?.nav`,
    60000,
  );
  await chooseView(app, '1col');
  await app.waitFor(`${PAGED_AT_REST} && window.__pages.reading.nav.settings.columnCount === 1`, 30000);
  await app.waitFor(TOTAL_COUNTED, 300000);
  const total = await app.text('#page-total');
  // The middle screen of the chapter that holds the book's middle position.
  await app.exec(`const r = window.__pages.reading;
    const mid = r.positions[Math.floor(r.positions.length / 2)];
    const own = r.positions.filter((p) => p.href === mid.href);
    window.__scrollEntryPlace = own[Math.floor(own.length / 2)];`);
  await pagedGo(app, true);
  const start = await app.exec(NOTE_START);
  if (!start) throw new Error('no text on the paged screen to begin from');
  console.log(
    `book: ${OWN_BOOK ? path.basename(OWN_BOOK) : `generated, ${CHAPTERS} chapters`}, ${total.replace('/ ', '')} pages ` +
      `at one column in ${W} × ${H}; from ${start.doc}, the screen beginning "${start.word}"`,
  );
  const rows = [];
  for (let n = 1; n <= RUNS; n++) {
    await pagedGo(app, false);
    const paged = await timed(
      app,
      'paged',
      start,
      `const r = window.__pages.reading; r.nav.go(window.__scrollEntryPlace, false, () => {});`,
      win,
    );
    await pagedGo(app, true);
    await app.waitFor(TOTAL_COUNTED, 300000);
    const scroll = await timed(
      app,
      'scroll',
      start,
      `document.getElementById('view-btn').click(); document.querySelector('.vs-opt[data-view="scroll"]').click();`,
      win,
    );
    await chooseView(app, '1col');
    await app.waitFor(`${PAGED_AT_REST} && !document.querySelector('#reader-container .cont-scroll')`, 30000);
    await app.waitFor(TOTAL_COUNTED, 300000);
    const checks = [
      [paged.carets, 'paged view: caret positions do not take in the word'],
      [paged.turned, 'paged view: PageDown did not turn'],
      [scroll.carets, 'scroll view: caret positions do not take in the word'],
      [scroll.turned, 'scroll view: PageDown did not move the column by a screen'],
    ].filter(([good]) => !good);
    if (checks.length) ok = false;
    rows.push({ paged: paged.usable, scroll: scroll.usable });
    console.log(
      `run ${n}: paged view at the place ${ms(paged.usable)}; scroll view usable ${ms(scroll.usable)} ` +
        `(column shown ${ms(scroll.column)}, page commands ${ms(scroll.hooks)}, chapter frame ${ms(scroll.frame)}, ` +
        `done ${ms(scroll.done)}), ` +
        `ratio ${(scroll.usable / paged.usable).toFixed(2)}${checks.length ? ` FAILED: ${checks.map(([, t]) => t).join('; ')}` : ''}`,
    );
  }
  const scrollMs = median(rows.map((r) => r.scroll));
  const pagedMs = median(rows.map((r) => r.paged));
  const late = scrollMs > GOAL_MS;
  if (late) ok = false;
  console.log(
    `median of ${RUNS}: scroll view usable ${(scrollMs / 1000).toFixed(2)} s (goal <= ${GOAL_MS / 1000} s)` +
      `${late ? ' GOAL MISSED' : ''}; paged view at the same place ${ms(pagedMs)}; ` +
      `ratio ${median(rows.map((r) => r.scroll / r.paged)).toFixed(2)} (median of the runs' ratios)`,
  );
  console.log(`load average at the end: ${load()}`);
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
