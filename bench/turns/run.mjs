// Page-turn and chapter-turn benchmark in the real program under Xvfb: the Right key pressed on
// the display (xdotool) to the first frame that shows the changed book area, against the same
// change made by a bare frame in the same web view that holds a static copy of the chapter as
// the reader laid it out (same style sheets, same columns) and turns by setting its scroll
// position (bench/turns/baseline.js). Measured inside the page (bench/turns/probe.js).
//
//   node bench/turns/run.mjs [--turns 100] [--chapter-turns 40]
//
// Page turns: `--turns` turns through a book of long chapters (a turn that enters a chapter is
// left out of this figure). Chapter turns: every turn of a book of one-screen chapters enters
// the next chapter; its baseline holds both chapters. Goals: page turns, median below 1.5 and
// slowest tenth below 2; chapter turns, median below 2 and no blank frame of the book area.
// Prints where a reader turn's time went: key to the page's handler, to the frame's message,
// to the painted change.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { canRunApp, launchApp } from '../../tests/e2e/harness/app.mjs';
import { writeBook } from './book.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const TURNS = arg('turns', 100);
const CHAPTER_TURNS = arg('chapter-turns', 40);
const IDLE_MS = 250; // a reader looks at a screen before turning again; the page's follow-up work runs then

const ready = canRunApp();
if (ready !== true) {
  console.log(`turns benchmark skipped: ${ready}`);
  process.exit(0);
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
/** The slowest tenth: the value below which nine tenths of the turns fall. */
const slowTenth = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];
const ms = (x) => `${x.toFixed(1)} ms`;

async function openBook(app, file) {
  await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
  await app.waitFor(`(() => { const f = Array.from(document.querySelectorAll('#reader-container iframe')).find((f) => getComputedStyle(f).visibility !== 'hidden'); return !!f && !!f.contentDocument?.body?.textContent; })()`, 60000);
  // Page numbering lays the book out in hidden frames after opening; turns are measured once it
  // has finished, as a reader would meet them after the first minute.
  await app.waitFor(`/^\\/ \\d+$/.test(document.getElementById('page-total')?.textContent ?? '')`, 180000).catch(() => {});
  await app.exec(fs.readFileSync(path.join(here, 'probe.js'), 'utf8'));
  await app.exec(fs.readFileSync(path.join(here, 'baseline.js'), 'utf8'));
}

/** Presses Right once and returns the probe's record of the turn. */
async function turn(app, selector) {
  const armed = await app.exec(`return window.__turnProbe.arm(arguments[0]);`, selector);
  if (!armed) throw new Error('nothing shown in the book area before the turn');
  await app.xtool('xdotool', ['key', 'Right']);
  const rec = await app.waitFor('window.__turnProbe.result', 10000);
  await sleep(IDLE_MS);
  return rec;
}

const readerHref = (app) =>
  app.exec(`const l = window.__pages?.reading?.nav?.currentLocator; return l ? l.href : null;`);

function summary(name, reader, base, goals) {
  const r = reader.map((t) => t.painted - t.key);
  const b = base.map((t) => t.painted - t.key);
  const medRatio = median(r) / median(b);
  const slowRatio = slowTenth(r) / slowTenth(b);
  const blank = reader.reduce((a, t) => a + t.blank, 0);
  const faded = reader.reduce((a, t) => a + t.faded, 0);
  const lines = [
    `${name}: ${reader.length} reader turns, ${base.length} baseline turns`,
    `  reader   median ${ms(median(r))}, slowest tenth ${ms(slowTenth(r))}, worst ${ms(Math.max(...r))}`,
    `  baseline median ${ms(median(b))}, slowest tenth ${ms(slowTenth(b))}, worst ${ms(Math.max(...b))}`,
    `  ratio median ${medRatio.toFixed(2)} (goal < ${goals.median}), slowest tenth ${slowRatio.toFixed(2)}${goals.slow ? ` (goal < ${goals.slow})` : ''}`,
    `  reader frames with the book area blank: ${blank}; with it fading: ${faded}`,
  ];
  const traced = reader.filter((t) => t.page);
  if (traced.length) {
    const after = (f) => ms(median(traced.map(f)));
    lines.push(
      `  where a reader turn went (medians from the key event): the changed frame painted ${after((t) => t.painted - t.key)},` +
        ` the page told of the new position (page number, resume place and the rest follow) ${after((t) => t.page - t.key)}`,
    );
  }
  console.log(lines.join('\n'));
  let ok = medRatio < goals.median && (!goals.slow || slowRatio < goals.slow);
  if (goals.noBlank && blank > 0) ok = false;
  if (!ok) console.log('  GOAL MISSED');
  return ok;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-bench-turns-'));
const longBook = path.join(dir, 'long.epub');
const shortBook = path.join(dir, 'short.epub');
writeBook(longBook, { id: 'urn:bench:turns-long', chapters: 40, paras: 90 });
writeBook(shortBook, { id: 'urn:bench:turns-short', chapters: CHAPTER_TURNS + 2, paras: 3 });

const app = await launchApp({ args: ['--size', '1280x800'] });
let ok = true;
try {
  const [win] = await app.windowsNamed('.');
  if (win) await app.focusWindow(win);
  const READER = '#reader-container iframe';

  // Page turns.
  await openBook(app, longBook);
  const reader = [];
  let entered = 0;
  while (reader.length < TURNS) {
    const before = await readerHref(app);
    const rec = await turn(app, READER);
    if (rec.timedOut) throw new Error('a reader turn changed nothing within 5 s');
    if ((await readerHref(app)) !== before) entered++;
    else reader.push(rec);
  }
  const { screens } = await app.exec(`return await window.__turnBaseline.build(null);`);
  await app.click('#turn-baseline iframe'); // the keyboard focus into the copy
  const base = [];
  for (let i = 0; base.length < TURNS; i++) {
    if (i % Math.max(1, screens - 1) === 0) await app.exec(`window.__turnBaseline.place(false);`);
    const rec = await turn(app, '#turn-baseline iframe');
    if (rec.timedOut) {
      const where = await app.exec(`const f = document.querySelector('#turn-baseline iframe'); return [document.activeElement?.tagName, f?.contentDocument.scrollingElement.scrollLeft, f?.contentDocument.scrollingElement.scrollWidth];`);
      throw new Error(`a baseline turn changed nothing within 5 s: ${JSON.stringify(rec)} ${JSON.stringify(where)}`);
    }
    base.push(rec);
  }
  await app.exec(`window.__turnBaseline.remove();`);
  ok = summary(`page turns (${entered} chapter entries left out)`, reader, base, { median: 1.5, slow: 2 }) && ok;

  // Chapter turns.
  await openBook(app, shortBook);
  const readerCh = [];
  for (let i = 0; i < CHAPTER_TURNS; i++) {
    const before = await readerHref(app);
    const rec = await turn(app, READER);
    if (rec.timedOut) throw new Error('a chapter turn changed nothing within 5 s');
    if ((await readerHref(app)) === before) throw new Error('a turn of the one-screen chapter book stayed in its chapter');
    readerCh.push(rec);
  }
  // The copy holds the chapter shown and the one after it.
  const next = await app.exec(`const r = window.__pages.reading; const items = r.pub.readingOrder.items;
    const i = items.findIndex((l) => l.href === r.nav.currentLocator.href);
    return new URL(items[(i + 1) % items.length].href, r.pub.baseURL).href;`);
  await app.exec(`await window.__turnBaseline.build(arguments[0]);`, next);
  await app.click('#turn-baseline iframe');
  const baseCh = [];
  for (let i = 0; i < CHAPTER_TURNS; i++) {
    await app.exec(`window.__turnBaseline.place(true);`);
    const rec = await turn(app, '#turn-baseline iframe');
    if (rec.timedOut) throw new Error('a baseline chapter turn changed nothing within 5 s');
    baseCh.push(rec);
  }
  ok = summary('chapter turns', readerCh, baseCh, { median: 2, noBlank: true }) && ok;
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
