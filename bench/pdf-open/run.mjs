// Large-PDF benchmark: a generated PDF of 100,000 pages opened from the library of the real
// program (Xvfb). Measures the time from the click to the page total and to the first page
// drawn, and the page's command round trip while the document opens against the same round trip
// with the window idle, in one run; then the round trip while the page is zoomed in once, until
// it is drawn again at the new scale; and the web process's peak memory.
//
//   node bench/pdf-open/run.mjs [--pages 100000] [--idle-seconds 5]
//
// Prints medians, 90th percentiles, the longest wait and the mean of each round trip, when the
// longest one while opening began, and the ratios to the idle window (goal: a median ratio of at
// most 1.5; the page's clock may count whole milliseconds, so the means show what medians of one
// or two milliseconds round away). The round trip is `annots_load`, answered on the window's main
// thread: whatever holds the page's thread or the window's shows in it.
import fs from 'node:fs';
import path from 'node:path';

import { canRunApp, launchApp } from '../../tests/e2e/harness/app.mjs';
import { pdfManyPages } from '../../tools/make_media_fixtures.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const PAGES = arg('pages', 100_000);
const IDLE_SECONDS = arg('idle-seconds', 5);

const runnable = canRunApp();
if (runnable !== true) {
  console.log(`skipped: ${runnable}`);
  process.exit(0);
}

const app = await launchApp({ args: ['--size=1000x760'] });
try {
  const books = path.join(app.folder('data'), 'books');
  fs.mkdirSync(books, { recursive: true });
  // Library files end in ".epub"; a PDF among them is told by its bytes.
  fs.writeFileSync(path.join(books, 'many-pages.epub'), pdfManyPages(PAGES));
  const card = '.lib-card[data-file="many-pages.epub"] .lib-open';
  await app.open('/index.html');
  await app.waitFor(
    `!document.getElementById('library').hidden && !!document.querySelector(${JSON.stringify(card)})`,
    60000,
  );
  const before = app.webProcessMiB('VmHWM');

  await app.driver.setTimeouts({ script: (IDLE_SECONDS + 300) * 1000, pageLoad: 30000, implicit: 0 });
  const r = await app.exec(
    `
    const [idleSeconds, card, pages] = arguments;
    const bridge = window.__TARVO__;
    const sorted = (xs) => [...xs].sort((a, b) => a - b);
    const pick = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(xs.length * q))];
    // The page's clock may count whole milliseconds: the mean shows what the median rounds away.
    const mean = (xs) => xs.reduce((s, x) => s + x, 0) / Math.max(1, xs.length);
    // Round trips one after another with a short pause, until until() says stop.
    let longestAt = 0;
    let longest = -1;
    async function roundTrips(until) {
      const times = [];
      while (!until()) {
        const t0 = performance.now();
        // Before the book is open it answers with an error text: a round trip all the same.
        await bridge.invoke('annots_load').catch(() => {});
        const took = performance.now() - t0;
        times.push(took);
        if (took > longest) [longest, longestAt] = [took, t0];
        await new Promise((r) => setTimeout(r, 5));
      }
      return times;
    }
    const idleEnd = performance.now() + idleSeconds * 1000;
    const idle = await roundTrips(() => performance.now() > idleEnd);

    const drawn = () => {
      const c = document.querySelector('.pdfViewer .page[data-page-number="1"] canvas');
      return !!c && c.width > 0 && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .textLayer span');
    };
    let totalAt = null;
    let drawnAt = null;
    const t0 = performance.now();
    document.querySelector(card).click();
    const deadline = t0 + 240000;
    const watch = setInterval(() => {
      const now = performance.now();
      if (totalAt === null && document.getElementById('page-total').textContent === '/ ' + pages) totalAt = now - t0;
      if (drawnAt === null && drawn()) drawnAt = now - t0;
    }, 2);
    longest = -1;
    const opening = await roundTrips(() => (totalAt !== null && drawnAt !== null) || performance.now() > deadline);
    clearInterval(watch);
    const openLongestAt = longestAt - t0;

    // Zooming in once: the click comes while round trips are under way, so that a window held
    // by the zoom shows in the round trip waiting at that moment.
    const first = () => document.querySelector('.pdfViewer .page[data-page-number="1"]');
    const fitted = first().getBoundingClientRect().width;
    let zoomAt = null;
    let zoomedAt = null;
    setTimeout(() => {
      zoomAt = performance.now();
      document.getElementById('zoom-inc-btn').click();
    }, 50);
    const zoomed = () => {
      const p = first();
      const done = !!p && p.getBoundingClientRect().width > fitted * 1.01 && p.hasAttribute('data-loaded')
        && !p.classList.contains('loadingIcon') && !!p.querySelector('canvas');
      if (done && zoomedAt === null) zoomedAt = performance.now() - zoomAt;
      return done;
    };
    const zoomDeadline = performance.now() + 120000;
    const zooming = await roundTrips(() => (zoomAt !== null && zoomed()) || performance.now() > zoomDeadline);
    const a = sorted(idle);
    const b = sorted(opening);
    const z = sorted(zooming);
    return { totalAt, drawnAt, zoomedAt, openLongestAt, idleN: a.length, openN: b.length, zoomN: z.length,
             idle: [pick(a, 0.5), pick(a, 0.9), a.at(-1), mean(a)], open: [pick(b, 0.5), pick(b, 0.9), b.at(-1), mean(b)],
             zoom: [pick(z, 0.5), pick(z, 0.9), z.at(-1), mean(z)] };
    `,
    IDLE_SECONDS,
    card,
    PAGES,
  );
  const after = app.webProcessMiB('VmHWM');
  const f = (x) => (x === null ? 'never' : `${x.toFixed(1)} ms`);
  const line = ([m, p, x, avg]) =>
    `median ${m.toFixed(2)} ms, p90 ${p.toFixed(2)} ms, longest ${x.toFixed(1)} ms, mean ${avg.toFixed(2)} ms`;
  console.log(`document: ${PAGES} pages`);
  console.log(`click to page total: ${f(r.totalAt)}; click to first page drawn: ${f(r.drawnAt)}`);
  console.log(`round trip, window idle (${r.idleN}): ${line(r.idle)}`);
  console.log(
    `round trip while opening (${r.openN}): ${line(r.open)}; the longest began ${f(r.openLongestAt)} after the click`,
  );
  console.log(
    `ratio (median): ${(r.open[0] / r.idle[0]).toFixed(2)} (goal: at most 1.5); ratio (p90): ${(r.open[1] / r.idle[1]).toFixed(2)}; ratio (mean): ${(r.open[3] / r.idle[3]).toFixed(2)}`,
  );
  console.log(`zoom in once: click to page drawn at the new scale: ${f(r.zoomedAt)}`);
  console.log(`round trip while zooming (${r.zoomN}): ${line(r.zoom)}`);
  console.log(`web process peak memory: ${before.toFixed(0)} MiB before opening, ${after.toFixed(0)} MiB after`);
} finally {
  await app.close();
}
