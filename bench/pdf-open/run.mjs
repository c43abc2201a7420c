// Large-PDF benchmark: a generated PDF of 100,000 pages opened from the library of the real
// program (Xvfb). Measures the time from the click to the page total and to the first page
// drawn, and the page's command round trip while the document opens against the same round trip
// with the window idle, in one run; and the web process's peak memory.
//
//   node bench/pdf-open/run.mjs [--pages 100000] [--idle-seconds 5]
//
// Prints medians, 90th percentiles and the longest wait of both round trips, and the ratio of
// the medians (goal: at most 1.5). The round trip is `annots_load`, answered on the window's main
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

// Peak resident memory (VmHWM) of the program's web processes, in MiB.
function webProcessPeakMiB(app) {
  let peak = 0;
  for (const pid of app.programPids()) {
    try {
      if (!/WebKitWebProcess$/.test(fs.readlinkSync(`/proc/${pid}/exe`))) continue;
      const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) peak = Math.max(peak, Number(m[1]) / 1024);
    } catch {}
  }
  return peak;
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
  const before = webProcessPeakMiB(app);

  await app.driver.setTimeouts({ script: (IDLE_SECONDS + 300) * 1000, pageLoad: 30000, implicit: 0 });
  const r = await app.exec(
    `
    const [idleSeconds, card, pages] = arguments;
    const bridge = window.__TARVO__;
    const sorted = (xs) => [...xs].sort((a, b) => a - b);
    const pick = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(xs.length * q))];
    // Round trips one after another with a short pause, until until() says stop.
    async function roundTrips(until) {
      const times = [];
      while (!until()) {
        const t0 = performance.now();
        // Before the book is open it answers with an error text: a round trip all the same.
        await bridge.invoke('annots_load').catch(() => {});
        times.push(performance.now() - t0);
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
    const opening = await roundTrips(() => (totalAt !== null && drawnAt !== null) || performance.now() > deadline);
    clearInterval(watch);
    const a = sorted(idle);
    const b = sorted(opening);
    return { totalAt, drawnAt, idleN: a.length, openN: b.length,
             idle: [pick(a, 0.5), pick(a, 0.9), a.at(-1)], open: [pick(b, 0.5), pick(b, 0.9), b.at(-1)] };
    `,
    IDLE_SECONDS,
    card,
    PAGES,
  );
  const after = webProcessPeakMiB(app);
  const f = (x) => (x === null ? 'never' : `${x.toFixed(1)} ms`);
  const line = ([m, p, x]) => `median ${m.toFixed(2)} ms, p90 ${p.toFixed(2)} ms, longest ${x.toFixed(1)} ms`;
  console.log(`document: ${PAGES} pages`);
  console.log(`click to page total: ${f(r.totalAt)}; click to first page drawn: ${f(r.drawnAt)}`);
  console.log(`round trip, window idle (${r.idleN}): ${line(r.idle)}`);
  console.log(`round trip while opening (${r.openN}): ${line(r.open)}`);
  console.log(
    `ratio (median): ${(r.open[0] / r.idle[0]).toFixed(2)} (goal: at most 1.5); ratio (p90): ${(r.open[1] / r.idle[1]).toFixed(2)}`,
  );
  console.log(`web process peak memory: ${before.toFixed(0)} MiB before opening, ${after.toFixed(0)} MiB after`);
} finally {
  await app.close();
}
