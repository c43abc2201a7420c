// Launch-to-first-text benchmark: the real program under Xvfb, from its process start to the first
// chapter's text painted, against a minimal WebKitGTK window (bench/launch/static_window.cpp) that
// loads the same chapter as a static file:// page, both measured the same way in one run: the
// process start from the kernel (/proc/PID/stat), the painted text from inside the page
// (bench/launch/first-text.js). Goal: median ratio below 2.
//
//   node bench/launch/run.mjs [--runs 3]
//
// The reader is started through WebKitWebDriver (the only way to look into its page), which
// starts the program with "--automation"; the program then waits for the driver to load its page,
// so the driver's round trip is counted in the reader's first step. The book is a local file
// opened by the page ("?epub="). Prints where the time went: window (process start to the page's
// navigation), page load (to its load event), book open (to the publication being read), first
// chapter (to its text painted).

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { canRunApp, launchApp, programPath } from '../../tests/e2e/harness/app.mjs';
import { chapter, writeBook } from '../turns/book.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const RUNS = arg('runs', 3);
const SIZE = '1280x800';
const PARAS = 90;

const baselineProgram = path.join(
  process.env.TARVO_BUILD_DIR ?? path.join(here, '../../build'),
  'bench/launch_static_window',
);
const ready = canRunApp();
if (ready !== true || !fs.existsSync(baselineProgram)) {
  console.log(`launch benchmark skipped: ${ready === true ? `missing: ${baselineProgram}` : ready}`);
  process.exit(0);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => (x === null || x === undefined || Number.isNaN(x) ? '-' : `${Math.round(x)} ms`);

// The kernel's start time of a process (clock ticks since boot; /proc counts 100 a second) as
// wall-clock milliseconds, the clock the page reports in.
function wallClockOfTicks(ticks) {
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - uptime * 1000 + Number(ticks) * 10;
}
const startTicksOf = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
};

/** Steps from the process start: window, page load, book open (reader only), first chapter. */
function steps(start, r) {
  const since = (t) => (t ? t - start : null);
  return {
    window: since(r.page.timeOrigin),
    loaded: since(r.page.loaded),
    bookOpen: since(r.marks.bookOpen),
    painted: since(r.painted),
    late: r.seen === r.installed, // the text was already there when the probe started
  };
}

async function readerRun(book) {
  const app = await launchApp({ args: ['--size', SIZE] });
  try {
    const pid = app.programPids().find((p) => fs.readlinkSync(`/proc/${p}/exe`) === programPath());
    const start = wallClockOfTicks(startTicksOf(pid));
    await app.open(`/index.html?epub=${encodeURIComponent(book)}`);
    await app.exec(fs.readFileSync(path.join(here, 'first-text.js'), 'utf8'));
    const r = await app.exec(`return await window.__firstText(
      () => Array.from(document.querySelectorAll('#reader-container iframe'))
        .find((f) => { const s = getComputedStyle(f); return s.visibility !== 'hidden' && Number(s.opacity) > 0.5; })?.contentDocument,
      { bookOpen: () => !!window.__pages?.reading?.pub });`);
    return steps(start, r);
  } finally {
    await app.close();
  }
}

async function baselineRun(pageUrl) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-bench-launch-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: home,
    XDG_CACHE_HOME: path.join(home, 'cache'),
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1600x1200x24 -nolisten tcp', 'dbus-run-session', '--', baselineProgram, SIZE, pageUrl],
    {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => {
    out += d;
  });
  child.stderr.on('data', (d) => {
    err += d;
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
  const [code] = await once(child, 'exit');
  clearTimeout(timer);
  // WebKit's helper processes may still write their caches for a moment after the window is gone.
  fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  const line = out.split('\n').find((l) => l.startsWith('{'));
  if (!line) throw new Error(`the baseline window reported nothing (exit ${code}):\n${err.slice(-2000)}`);
  const { startTicks, page } = JSON.parse(line);
  return steps(wallClockOfTicks(startTicks), page);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-bench-launch-book-'));
const book = path.join(dir, 'book.epub');
writeBook(book, { id: 'urn:bench:launch', chapters: 20, paras: PARAS });
// The static page: the book's first chapter and style sheet, and the probe reporting in the title.
const probeUrl = pathToFileURL(path.join(here, 'first-text.js')).href;
fs.writeFileSync(
  path.join(dir, 'style.css'),
  'body { font-family: serif; line-height: 1.6; } h1 { font-size: 1.6em; }\n',
);
fs.writeFileSync(
  path.join(dir, 'ch001.xhtml'),
  chapter(1, PARAS).replace('</body>', `<script src="${probeUrl}" data-report="title"></script>\n</body>`),
);
const pageUrl = pathToFileURL(path.join(dir, 'ch001.xhtml')).href;

const reader = [];
const base = [];
let ok = true;
try {
  // Side by side: each round starts both, so load on the machine falls on both alike.
  for (let i = 0; i < RUNS; i++) {
    reader.push(await readerRun(book));
    base.push(await baselineRun(pageUrl));
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

const row = (name, runs, keys) =>
  `  ${name.padEnd(9)}${keys.map(([k, label]) => `${label} ${ms(median(runs.map((r) => r[k]).filter((x) => x !== null)))}`).join(', ')}`;
const ratio = median(reader.map((r) => r.painted)) / median(base.map((r) => r.painted));
const late = reader.filter((r) => r.late).length;
console.log(
  [
    `launch to first text: ${RUNS} runs each, medians from the process start`,
    row('reader', reader, [
      ['painted', 'first text'],
      ['window', 'page navigation'],
      ['loaded', 'page loaded'],
      ['bookOpen', 'book open'],
    ]),
    row('baseline', base, [
      ['painted', 'first text'],
      ['window', 'page navigation'],
      ['loaded', 'page loaded'],
    ]),
    `  where the reader's time went: window ${ms(median(reader.map((r) => r.window)))},` +
      ` page load ${ms(median(reader.map((r) => r.loaded - r.window)))},` +
      ` book open ${ms(median(reader.map((r) => r.bookOpen - r.loaded)))},` +
      ` first chapter ${ms(median(reader.map((r) => r.painted - r.bookOpen)))}`,
    `  ratio ${ratio.toFixed(2)} (goal < 2)${late ? `; in ${late} reader runs the text was there before the probe started (figure is late)` : ''}`,
  ].join('\n'),
);
if (!(ratio < 2)) {
  console.log('  GOAL MISSED');
  ok = false;
}
process.exit(ok ? 0 : 1);
