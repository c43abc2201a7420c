// PDF paging memory benchmark: the real program (Xvfb) turns through a PDF one page at a time,
// each page drawn (canvas and text) before the next turn, and the web process's resident memory
// is read every 100 turns. Goal: after 1,000 turns it is within 50 MB of its size after 100.
//
//   node bench/pdf-memory/run.mjs [--turns 1000] [--pages 1001] [--file some.pdf]
//
// Without --file the document is generated: --pages US-letter pages of text. A file with fewer
// pages than turns is gone through forwards and backwards. Prints the resident memory (VmRSS) and
// the fonts the page holds at each hundred turns, the growth from 100 to the last, and the growth
// per 100 turns over the second half (a plateau is near 0).
import fs from 'node:fs';
import path from 'node:path';

import { canRunApp, launchApp } from '../../tests/e2e/harness/app.mjs';
import { pdfManyPages } from '../../tools/make_media_fixtures.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const TURNS = Number(arg('turns', 1000));
const PAGES = Number(arg('pages', TURNS + 1));
const FILE = arg('file', null);
const STEP = 100;

const runnable = canRunApp();
if (runnable !== true) {
  console.log(`skipped: ${runnable}`);
  process.exit(0);
}

const app = await launchApp({ args: ['--size=1100x800'] });
try {
  const file = path.join(app.home.HOME, 'paging.pdf');
  if (FILE) fs.copyFileSync(FILE, file);
  else fs.writeFileSync(file, pdfManyPages(PAGES));
  await app.openBook(file, 60000);
  await app.waitFor(
    `document.body.classList.contains('mode-pdf') && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .textLayer .endOfContent')`,
    60000,
  );
  const total = Number(
    await app.exec("return document.getElementById('page-total').textContent.replace(/[^0-9]/g, '');"),
  );
  await app.driver.setTimeouts({ script: 600_000, pageLoad: 30000, implicit: 0 });
  const samples = [];
  let dir = 1;
  let at = 1;
  for (let done = 0; done < TURNS; done += STEP) {
    const r = await app.exec(
      `
      const [count, total, startDir, startAt] = arguments;
      let dir = startDir;
      let at = startAt;
      // The text layer ends with its end-of-content mark once drawn, also on a page without text.
      const drawn = (n) => {
        const p = document.querySelector('.pdfViewer .page[data-page-number="' + n + '"]');
        return !!p && !!p.querySelector('canvas') && !!p.querySelector('.textLayer .endOfContent')
          && !p.querySelector('.loadingIcon:not(.notVisible)');
      };
      for (let i = 0; i < count; i++) {
        if (at + dir < 1 || at + dir > total) dir = -dir;
        at += dir;
        document.getElementById(dir > 0 ? 'next-btn' : 'prev-btn').click();
        const end = Date.now() + 30000;
        while (!drawn(at) && Date.now() < end) await new Promise((r) => setTimeout(r, 5));
        if (!drawn(at)) return { failed: at };
      }
      await new Promise((r) => setTimeout(r, 1000));
      return { dir, at };
      `,
      Math.min(STEP, TURNS - done),
      total,
      dir,
      at,
    );
    if (r.failed) throw new Error(`page ${r.failed} was not drawn`);
    ({ dir, at } = r);
    samples.push([done + Math.min(STEP, TURNS - done), app.webProcessMiB()]);
    // Fonts pdf.js added to the page and never took away would pile up here.
    const fonts = await app.exec('return document.fonts.size;');
    console.log(
      `after ${samples.at(-1)[0]} turns: web process ${samples.at(-1)[1].toFixed(0)} MiB, ${fonts} font(s) in the page`,
    );
  }
  const first = samples[0][1];
  const last = samples.at(-1)[1];
  const half = samples[Math.floor(samples.length / 2)];
  const perStep = samples.length > 1 ? ((last - half[1]) / (samples.at(-1)[0] - half[0])) * STEP : 0;
  console.log(`document: ${total} pages${FILE ? ` (${path.basename(FILE)})` : ''}; machine shared, figures noisy`);
  console.log(
    `growth from ${samples[0][0]} to ${samples.at(-1)[0]} turns: ${(last - first).toFixed(0)} MiB (goal: at most 50); ` +
      `over the second half: ${perStep.toFixed(1)} MiB per ${STEP} turns`,
  );
} finally {
  await app.close();
}
