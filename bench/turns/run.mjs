// Page-turn and chapter-turn benchmark, from the key to the screen: the real program under Xvfb
// and, on the same display in the same run, a bare WebKitGTK window (bench/turns/bare_window.cpp)
// that shows the same chapter in the same columns (the reader's laid-out document with its style
// sheets, in a frame of the same size at the same place in a window of the same size) and scrolls
// one screen in a key handler. Each turn is one Right key pressed through XTEST and the book's
// rows read from the screen, following the window's drawing through XDAMAGE, until they change
// (bench/turns/screen.cpp). When Foliate is installed (Debian package `foliate`), the peer reader
// on the same web engine runs beside them on the same book, turned and read the same way
// (bench/turns/peer.mjs). The windows take turns in blocks, so the machine's load falls on all
// alike.
//
//   node bench/turns/run.mjs [--turns 40] [--chapter-turns 20] [--block 5] [--book FILE] [--peer-skip 12]
//
// Page turns: turns through a book of long chapters (a turn that enters a chapter is left out of
// this figure and reported on its own). Chapter turns: every turn of a book of one-screen
// chapters enters the next one; the bare window then moves between the last screen of one
// chapter and the first of the next, both in its one document. `--book` measures page turns in a
// book of one's own as well (a real manual), from its longest chapter (the peer from its opening
// place, after `--peer-skip` keys).
// Goals against the peer: page turns, median at most 0.9 and slowest tenth at most 1.0; chapter
// turns, median at most 1.0. Against the bare window: page turns, median at most 1.1 and slowest
// tenth at most 1.3; chapter turns, median at most 1.5 and no blank frame of the book's rows.
//
// For finding where a turn's time goes: TURNS_TRACE=1 prints each reader turn's steps in the
// page (bench/turns/trace.js) against the key and the screen; TURNS_EXPERIMENT=SCRIPT runs a
// script in the page before the page turns (a change tried by hand); TURN_SCREEN_DUMP=PREFIX
// keeps the images each turn showed (bench/turns/screen.cpp).

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { canRunApp, launchApp } from '../../tests/e2e/harness/app.mjs';
import { writeBook } from './book.mjs';
import { canRunPeer, peerTextRect, startPeer } from './peer.mjs';
import { cpuMs, processesOf } from './cpu.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  if (i < 0) return fallback;
  return typeof fallback === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
const TURNS = arg('turns', 40);
const CHAPTER_TURNS = arg('chapter-turns', 20);
const BLOCK = arg('block', 5);
const OWN_BOOK = arg('book', '');
/** Keys the peer gets in a book of one's own before its turns count: past the cover and contents. */
const PEER_SKIP = arg('peer-skip', 12);
const PEER_WARM_UP = 3;
const [W, H] = [1100, 800];
const peerReady = canRunPeer();

const buildDir = process.env.TARVO_BUILD_DIR ?? path.join(here, '../../build');
const watcher = path.join(buildDir, 'bench/turn_screen');
const bareProgram = path.join(buildDir, 'bench/turn_bare_window');
const ready = canRunApp();
const missing = [watcher, bareProgram].find((p) => !fs.existsSync(p));
if (ready !== true || missing) {
  console.log(`turns benchmark skipped: ${ready === true ? `missing: ${missing}` : ready}`);
  process.exit(0);
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
/** The slowest tenth: the value below which nine tenths of the turns fall. */
const slowTenth = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];
const ms = (x) => `${x.toFixed(1)} ms`;

const READER_FRAME = `Array.from(document.querySelectorAll('#reader-container iframe')).find((f) => {
  const s = getComputedStyle(f); return s.visibility !== 'hidden' && Number(s.opacity) > 0.5 && f.getBoundingClientRect().width > 0; })`;

async function openBook(app, file) {
  await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
  await app.waitFor(
    `(() => { const f = ${READER_FRAME}; return !!f && !!f.contentDocument?.body?.textContent; })()`,
    60000,
  );
  // Page numbering lays the book out in hidden frames after opening; turns are measured once it
  // has finished, as a reader would meet them after the first minute.
  await app
    .waitFor(`/^\\/ \\d+$/.test(document.getElementById('page-total')?.textContent ?? '')`, 180000)
    .catch(() => {});
}

/** Where the reader is: its chapter and its place in it. */
const readerPlace = (app) =>
  app.exec(`const l = window.__pages?.reading?.nav?.currentLocator;
    return l ? { href: l.href, at: l.locations?.progression ?? null } : null;`);

/** Moves the reader to the start of its longest chapter (a real book opens on its cover). */
async function toLongestChapter(app) {
  await app.exec(`const r = window.__pages.reading;
    let best = null, size = -1;
    for (const l of r.pub.readingOrder.items) {
      const n = (await (await fetch(new URL(l.href, r.pub.baseURL ?? location.href))).text()).length;
      if (n > size) { size = n; best = l.href; }
    }
    const at = r.positions.find((p) => p.href === best);
    await new Promise((done) => r.nav.go(at, false, done));`);
  await sleep(1000);
}

/**
 * The chapter the reader shows, as a document of its own: laid out by the same rules (every rule
 * of its style sheets copied in), the root's own style kept, scripts left out. With `next`, the
 * following chapter's body comes after it from a new column.
 */
async function chapterCopy(app, next) {
  return app.exec(
    `const f = ${READER_FRAME};
    const doc = f.contentDocument;
    const rules = [];
    for (const sheet of Array.from(doc.styleSheets)) {
      try {
        for (const r of Array.from(sheet.cssRules)) rules.push(r.cssText);
      } catch {
        // A sheet of the book's own address is not readable from the frame; the page fetches it.
        rules.push(await (await fetch(sheet.href)).text());
      }
    }
    const root = doc.documentElement.cloneNode(true);
    for (const n of Array.from(root.querySelectorAll('script, style, link[rel~="stylesheet"], meta[http-equiv]'))) n.remove();
    for (const n of Array.from(root.querySelectorAll('[src]'))) if (!/^data:/.test(n.getAttribute('src'))) n.removeAttribute('src');
    const head = root.querySelector('head') ?? root.insertBefore(doc.createElement('head'), root.firstChild);
    const style = doc.createElement('style');
    style.textContent = rules.join('\\n');
    head.appendChild(style);
    if (arguments[0]) {
      const r = window.__pages.reading;
      const items = r.pub.readingOrder.items;
      const i = items.findIndex((l) => l.href === r.nav.currentLocator.href);
      const text = await (await fetch(new URL(items[(i + 1) % items.length].href, r.pub.baseURL ?? location.href))).text();
      const nextDoc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
      const part = doc.createElement('div');
      part.id = 'bench-next';
      part.style.cssText = 'break-before: column; -webkit-column-break-before: always';
      for (const n of Array.from(nextDoc.querySelector('body').childNodes)) part.appendChild(doc.importNode(n, true));
      root.querySelector('body').appendChild(part);
    }
    const rect = f.getBoundingClientRect();
    const bg = getComputedStyle(document.body).backgroundColor;
    const xml = /xml/.test(doc.contentType);
    const html = xml ? new XMLSerializer().serializeToString(root) : '<!DOCTYPE html>' + root.outerHTML;
    return { html, xml, rect: { x: rect.left, y: rect.top, w: rect.width, h: rect.height }, bg };`,
    next,
  );
}

/**
 * The bare window's page: the copy in a frame at the reader's place, turned by its own key
 * handler (a script of the copy, which also listens on the page around the frame).
 */
function barePage(dir, copy, chapterMode) {
  const script = `
window.addEventListener('load', async () => {
  const doc = document;
  const el = doc.scrollingElement;
  await doc.fonts.ready;
  const width = window.innerWidth;
  const next = doc.getElementById('bench-next');
  // A chapter starts on a screen of its own, as in the reader.
  for (let i = 0; next && i < 8 && (next.getBoundingClientRect().left + window.scrollX) % width > width / 3; i++) {
    const spacer = doc.createElement('div');
    spacer.setAttribute('style', 'break-before: column; -webkit-column-break-before: always; height: 1px');
    next.before(spacer);
  }
  const nextStart = next ? Math.round((next.getBoundingClientRect().left + window.scrollX) / width) * width : 0;
  // Columns to the end of the last screen, so that it is a whole one.
  for (let i = 0; i < 8 && el.scrollWidth % width; i++) {
    const tail = doc.createElement('div');
    tail.setAttribute('style', 'break-before: column; -webkit-column-break-before: always; height: 1px');
    doc.body.appendChild(tail);
  }
  let inNext = false;
  if (next) el.scrollLeft = nextStart - width;
  const onKey = (e) => {
    if (e.key !== 'ArrowRight') return;
    e.preventDefault();
    inNext = !inNext;
    if (next) el.scrollLeft = inNext ? nextStart : nextStart - width;
    else el.scrollLeft = el.scrollLeft + 2 * width > el.scrollWidth ? 0 : el.scrollLeft + width;
  };
  // The key may land in this frame or in the page around it (as in the reader).
  window.addEventListener('keydown', onKey);
  parent.addEventListener('keydown', onKey);
  parent.postMessage('ready ' + Math.round(el.scrollWidth / width), '*');
});`;
  const tag = copy.xml ? `<script><![CDATA[${script}]]></script>` : `<script>${script}</script>`;
  const chapterText = copy.html.replace(/<\/body>/, `${tag}</body>`);
  const type = copy.xml ? 'application/xhtml+xml' : 'text/html';
  const { x, y, w, h } = copy.rect;
  // The frame holds a blob document of the page's own making, as the reader's frames do: one
  // origin, one web process.
  const page = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>loading</title></head>
<body style="margin:0;background:${copy.bg};overflow:hidden">
<iframe id="book" style="position:fixed;left:${x}px;top:${y}px;width:${w}px;height:${h}px;border:0;display:block"></iframe>
<script>
addEventListener('message', (e) => { document.title = String(e.data); });
const text = ${JSON.stringify(chapterText).replace(/<\//g, '<\\/')};
document.getElementById('book').src = URL.createObjectURL(new Blob([text], { type: '${type}' }));
</script></body></html>`;
  const file = path.join(dir, chapterMode ? 'bare-chapters.html' : 'bare-pages.html');
  fs.writeFileSync(file, page);
  return pathToFileURL(file).href;
}

async function startBare(app, url) {
  const child = spawn(bareProgram, [`${W}x${H}`, url], { env: app.env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const title = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the bare window did not get ready')), 30000);
    lines.on('line', (l) => {
      if (l.startsWith('ready')) {
        clearTimeout(timer);
        resolve(l);
      }
    });
    child.on('exit', (code) => reject(new Error(`the bare window ended (${code})`)));
  });
  let win;
  for (let i = 0; i < 50 && !win; i++) {
    [win] = await app.windowsNamed('^bare turn window$');
    if (!win) await sleep(100);
  }
  await app.xtool('xdotool', ['windowmove', '--sync', win, String(W + 20), '0']);
  // The pointer rests below both windows, over neither.
  await app.xtool('xdotool', ['mousemove', '10', String(H + 60)]);
  return { child, win, screens: Number(title.split(' ')[1]) };
}

function watchTurn(app, win, rect) {
  const args = [win, rect.x, rect.y, rect.w, rect.h].map((v) => String(Math.round(v)));
  return new Promise((resolve, reject) => {
    execFile(watcher, [...args, 'Right', '300'], { env: app.env, timeout: 15000 }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`turn_screen: ${stderr || err.message}`));
      const r = JSON.parse(stdout);
      if (r.ms < 0) return reject(new Error('a turn changed nothing on the screen within 5 s'));
      resolve(r);
    });
  });
}

/**
 * `count` turns on each side, alternating in blocks. `ours(turn)` classifies a reader turn
 * (false leaves it out); the other windows' turns all count.
 */
async function alternate(app, sides, count, keep, rewind) {
  const out = { left: [], still: 0, cpu: {} };
  for (const side of Object.keys(sides)) {
    out[side] = [];
    out.cpu[side] = 0;
  }
  const focus = async (win) => {
    for (let i = 0; i < 20; i++) {
      await app.focusWindow(win);
      await sleep(300);
      const [focused] = (await app.xtool('xdotool', ['getwindowfocus', '-f'])).split('\n');
      if (focused === win) return;
    }
    throw new Error(`window ${win} does not take the keyboard focus`);
  };
  const names = { ours: 'the reader', bare: 'the bare window', peer: 'the peer reader' };
  while (Object.keys(sides).some((side) => out[side].length < count)) {
    for (const side of Object.keys(sides)) {
      if (out[side].length >= count) continue;
      const { win, rect, pids } = sides[side];
      await focus(win);
      const cpuBefore = cpuMs(pids);
      for (let i = 0; i < BLOCK && out[side].length < count; i++) {
        const before = side === 'ours' ? await readerPlace(app) : null;
        const r = await watchTurn(app, win, rect).catch((e) => {
          throw new Error(`${names[side]}: ${e.message}`);
        });
        if (process.env.TURNS_TRACE && side === 'ours') {
          const steps = await app.exec(`return window.__turnTrace.take();`);
          console.log(
            `reader turn, screen changed at ${r.ms.toFixed(1)} ms after the key:`,
            steps.map(([n, t]) => `${n} ${(t - r.pressedAt).toFixed(1)}`).join(', '),
          );
        }
        if (side !== 'ours') {
          out[side].push(r);
          continue;
        }
        const after = await readerPlace(app);
        if (before?.href === after?.href && before?.at === after?.at) {
          // The book's last screen: the key only shakes it (the navigator's sign that there is no
          // more), which is no turn. The reader goes back to where its turns began.
          out.still++;
          await rewind();
          await focus(win);
        } else if (keep(before?.href, after?.href)) out.ours.push(r);
        else out.left.push(r);
      }
      out.cpu[side] += cpuMs(pids) - cpuBefore;
    }
  }
  return out;
}

const figures = (xs) => `median ${ms(median(xs))}, slowest tenth ${ms(slowTenth(xs))}, worst ${ms(Math.max(...xs))}`;

/** The reader's ratios against one other window's turns, and whether they meet `goals`. */
function ratioLine(label, r, other, goals) {
  const medRatio = median(r) / median(other);
  const slowRatio = slowTenth(r) / slowTenth(other);
  const line =
    `  ratio to the ${label}: median ${medRatio.toFixed(2)} (goal <= ${goals.median})` +
    `, slowest tenth ${slowRatio.toFixed(2)}${goals.slow ? ` (goal <= ${goals.slow})` : ''}`;
  return { line, ok: medRatio <= goals.median && (!goals.slow || slowRatio <= goals.slow) };
}

function summary(name, out, goals) {
  const { ours, bare, peer, left, still, cpu } = out;
  const r = ours.map((t) => t.ms);
  const b = bare.map((t) => t.ms);
  const blank = ours.reduce((a, t) => a + t.blank, 0);
  const steps = ours.filter((t) => t.changes > 1).length;
  const lines = [
    `${name}: ${ours.length} reader turns, ${bare.length} bare-window turns` +
      (peer ? `, ${peer.length} peer turns` : ', no peer (foliate not run)'),
    `  reader ${figures(r)}`,
  ];
  if (peer) lines.push(`  peer   ${figures(peer.map((t) => t.ms))}`);
  lines.push(`  bare   ${figures(b)}`);
  const ratios = [];
  if (peer)
    ratios.push(
      ratioLine(
        'peer',
        r,
        peer.map((t) => t.ms),
        goals.peer,
      ),
    );
  ratios.push(ratioLine('bare window', r, b, goals.bare));
  lines.push(...ratios.map((x) => x.line));
  const perTurn = (side, n) => `${(cpu[side] / n).toFixed(0)} ms`;
  lines.push(
    `  processor time per turn: reader ${perTurn('ours', ours.length + left.length + still)}` +
      (peer ? `, peer ${perTurn('peer', peer.length)}` : '') +
      `, bare ${perTurn('bare', bare.length)} (the reader's with the benchmark's two questions to its page)`,
  );
  lines.push(
    `  reader reads of the book's rows blank: ${blank}; turns shown in more than one step: ${steps}` +
      ` (bare: ${bare.reduce((a, t) => a + t.blank, 0)}, ${bare.filter((t) => t.changes > 1).length})`,
  );
  if (left.length)
    lines.push(`  turns into a chapter left out: ${left.length}, median ${ms(median(left.map((t) => t.ms)))}`);
  if (still) lines.push(`  keys on the book's last screen left out: ${still}`);
  console.log(lines.join('\n'));
  let ok = ratios.every((x) => x.ok);
  if (goals.noBlank && blank > 0) ok = false;
  if (!ok) console.log('  GOAL MISSED');
  return ok;
}

/** Page or chapter turns of the book open in the reader against its copy in the bare window. */
async function measure(app, dir, ourWin, { chapterMode, count, name, goals, book, peerSkip = 0 }) {
  if (process.env.TURNS_TRACE) await app.exec(fs.readFileSync(path.join(here, 'trace.js'), 'utf8'));
  const copy = await chapterCopy(app, chapterMode);
  const bare = await startBare(app, barePage(dir, copy, chapterMode));
  let peer = null;
  try {
    if (peerReady === true) {
      peer = await startPeer(app, { book, dir, x: 2 * (W + 20), w: W, h: H });
      await app.focusWindow(peer.win);
      // Its first turns lay out what follows; they are not counted, as the reader's first minute is not.
      for (let i = 0; i < PEER_WARM_UP + peerSkip; i++) {
        await app.xtool('xdotool', ['key', 'Right']);
        await sleep(300);
      }
    }
    if (!chapterMode && bare.screens < 3)
      throw new Error(`the chapter copied has ${bare.screens} screens; page turns need more`);
    const rect = copy.rect;
    const sides = {
      ours: { win: ourWin, rect, pids: () => app.programPids() },
      bare: { win: bare.win, rect, pids: processesOf({ pid: bare.child.pid }) },
    };
    if (peer) sides.peer = { win: peer.win, rect: peerTextRect(W, H), pids: processesOf({ pgrp: peer.pid }) };
    const keep = chapterMode
      ? (before, after) => {
          if (before === after) throw new Error('a turn of the one-screen chapter book stayed in its chapter');
          return true;
        }
      : (before, after) => before === after;
    // Where the turns began, for going back there from the book's last screen.
    await app.exec(`window.__benchTurnsFrom = window.__pages.reading.nav.currentLocator;`);
    const rewind = async () => {
      await app.exec(`const r = window.__pages.reading;
        await new Promise((done) => r.nav.go(window.__benchTurnsFrom, false, done));`);
      await sleep(500);
    };
    return summary(name, await alternate(app, sides, count, keep, rewind), goals);
  } finally {
    bare.child.kill();
    peer?.stop();
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-bench-turns-'));
const longBook = path.join(dir, 'long.epub');
const shortBook = path.join(dir, 'short.epub');
writeBook(longBook, { id: 'urn:bench:turns-long', chapters: 40, paras: 90 });
writeBook(shortBook, { id: 'urn:bench:turns-short', chapters: CHAPTER_TURNS + 4, paras: 3 });

const load = () =>
  os
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');
console.log(`load average at the start: ${load()}`);
if (peerReady !== true) console.log(`peer reader not run: ${peerReady}`);
const app = await launchApp({ args: ['--size', `${W}x${H}`], screen: `${3 * W + 60}x${H + 100}x24` });
let ok = true;
try {
  const [win] = await app.windowsNamed('.');
  await app.xtool('xdotool', ['windowmove', '--sync', win, '0', '0']);
  const pageGoals = { peer: { median: 0.9, slow: 1.0 }, bare: { median: 1.1, slow: 1.3 } };

  await openBook(app, longBook);
  // TURNS_EXPERIMENT: a script run in the page before the page turns, to try a change by hand.
  if (process.env.TURNS_EXPERIMENT) await app.exec(process.env.TURNS_EXPERIMENT);
  ok =
    (await measure(app, dir, win, {
      chapterMode: false,
      count: TURNS,
      name: 'page turns',
      goals: pageGoals,
      book: longBook,
    })) && ok;

  if (CHAPTER_TURNS > 0) {
    await openBook(app, shortBook);
    ok =
      (await measure(app, dir, win, {
        chapterMode: true,
        count: CHAPTER_TURNS,
        name: 'chapter turns',
        goals: { peer: { median: 1.0 }, bare: { median: 1.5 }, noBlank: true },
        book: shortBook,
      })) && ok;
  }

  if (OWN_BOOK) {
    await openBook(app, path.resolve(OWN_BOOK));
    await toLongestChapter(app);
    ok =
      (await measure(app, dir, win, {
        chapterMode: false,
        count: TURNS,
        name: `page turns in ${path.basename(OWN_BOOK)}`,
        goals: pageGoals,
        book: path.resolve(OWN_BOOK),
        peerSkip: PEER_SKIP,
      })) && ok;
  }
  console.log(`load average at the end: ${load()}`);
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
