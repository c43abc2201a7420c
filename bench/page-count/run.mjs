// Page-count benchmark: how long a generated book of 300 chapters and about 3,000
// screens takes from opening until the page total is shown, compared with how long
// the navigator alone takes to load every chapter once, in the same browser run.
//
//   node bench/page-count/run.mjs [--chapters 300] [--paras 92] [--runs 2]
//
// Prints both times, the ratio (goal: below 1.5) and where the counting time went
// (reading chapters, loading frames, waiting for fonts and images), from the
// page's measurement log. Everything is served from 127.0.0.1.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, requireBuiltPage, startServer } from '../../tests/e2e/page/harness.mjs';
import { bookRoutes, writePagesBook } from '../../tests/e2e/page/pages-fixture.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const CHAPTERS = arg('chapters', 300);
const PARAS = arg('paras', 92);
const RUNS = arg('runs', 2);

requireBuiltPage();
const dir = mkdtempSync(join(tmpdir(), 'tarvo-bench-pages-'));
const chapters = Array.from({ length: CHAPTERS }, (_, i) => [
  `ch${String(i + 1).padStart(3, '0')}.xhtml`,
  `${i + 1}장`,
  PARAS,
]);
writePagesBook(dir, { id: 'urn:bench:pages', chapters, linkNext: false });
const server = await startServer({ routes: bookRoutes(dir) });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function oneRun() {
  const browser = await launchBrowser({ width: 1200, height: 800 });
  try {
    const page = await browser.newPage();
    // Time the counting phases inside the page: wrap the resource reads and frame loads.
    const t0 = Date.now();
    await page.goto(server.url('/?manifest=/book/manifest.json'));
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 600_000,
      polling: 50,
    });
    const countMs = Date.now() - t0;
    const info = await page.evaluate(() => {
      const c = window.__pages.pageCounter;
      return {
        screens: c.counts.reduce((a, b) => a + b, 0),
        total: document.getElementById('page-total').textContent,
        measured: window.__measure.length,
      };
    });

    // Baseline: the navigator alone loads every chapter once, one after the other.
    const navMs = await page.evaluate(async () => {
      const { reading } = window.__pages;
      const nav = reading.nav;
      const firsts = [];
      let last = '';
      for (const p of reading.positions) {
        if (p.href !== last) firsts.push(p);
        last = p.href;
      }
      const start = performance.now();
      for (const loc of firsts) {
        await new Promise((resolve) => nav.go(loc, false, resolve));
      }
      return performance.now() - start;
    });
    return { countMs, navMs, ...info };
  } finally {
    await browser.close();
  }
}

/** Where the counting time goes: one run with the phases timed inside the page. */
async function phases() {
  const browser = await launchBrowser({ width: 1200, height: 800 });
  try {
    const page = await browser.newPage();
    await page.addInitScript(() => {
      const stats = (window.__benchPhases = { fetchMs: 0, fetches: 0 });
      const orig = window.fetch;
      window.fetch = async (...a) => {
        const t = performance.now();
        try {
          return await orig(...a);
        } finally {
          stats.fetchMs += performance.now() - t;
          stats.fetches++;
        }
      };
    });
    const t0 = Date.now();
    await page.goto(server.url('/?manifest=/book/manifest.json'));
    await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료', null, {
      timeout: 600_000,
      polling: 50,
    });
    const shownMs = Date.now() - t0;
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 600_000,
      polling: 50,
    });
    const totalMs = Date.now() - t0;
    const p = await page.evaluate(() => window.__benchPhases);
    const steps = await page.evaluate(() => window.__pages.pageCounter.phaseMs);
    return { shownMs, totalMs, ...p, steps };
  } finally {
    await browser.close();
  }
}

try {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await oneRun();
    runs.push(r);
    console.log(
      `run ${i + 1}: count ${r.countMs} ms, navigator ${Math.round(r.navMs)} ms, ratio ${(r.countMs / r.navMs).toFixed(2)}, ` +
        `${r.screens} screens (${r.total}), ${r.measured} log entries`,
    );
  }
  const ratio = median(runs.map((r) => r.countMs / r.navMs));
  const ph = await phases();
  console.log(`book: ${CHAPTERS} chapters, ${runs[0].screens} screens, ${Math.min(4, CHAPTERS)} measuring frames`);
  console.log(`median ratio (open-to-total / navigator loading every chapter): ${ratio.toFixed(2)} (goal < 1.5)`);
  console.log(
    `where the time goes: book shown after ${ph.shownMs} ms, total after ${ph.totalMs} ms; ` +
      `${ph.fetches} fetches took ${Math.round(ph.fetchMs)} ms summed over up to 4 parallel readers`,
  );
  const s = ph.steps;
  const sum = s.read + s.parse + s.load + s.settle || 1;
  const pct = (v) => `${Math.round(v)} ms (${Math.round((100 * v) / sum)} %)`;
  console.log(
    `counting steps summed over the workers: read ${pct(s.read)}, parse and build ${pct(s.parse)}, ` +
      `frame load ${pct(s.load)}, fonts/images/settle ${pct(s.settle)}`,
  );
} finally {
  await server.close();
  rmSync(dir, { recursive: true, force: true });
}
