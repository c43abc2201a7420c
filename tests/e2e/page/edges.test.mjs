// The reading views at the edges of what books hold, on the built page in headless Chromium
// over small generated books (edges-fixture.mjs): links the book colours for a light page, read
// in the dark and sepia themes; an SVG document in the reading order and a chapter that is one
// tall drawing; a Japanese chapter of vertical lines over several screens. Every page must be
// reached by paging, the last one the total.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { decodePng } from '../png.mjs';
import { bookSiteForTests, freshStorage, screenshot, shownChapter, waitUntil } from './harness.mjs';
import { bookRoutes } from './pages-fixture.mjs';
import { BOOK_LINK_COLOUR, CAPTION, JA_LINE, writeEdgeBooks } from './edges-fixture.mjs';
import { contrast } from '../contrast.mjs';

// One column (under 1024 px): a page is a screen.
const site = bookSiteForTests({
  prefix: 'tarvo-edges-',
  write: (dir) => {
    writeEdgeBooks(dir);
    return {
      routes: { ...bookRoutes(join(dir, 'colours'), '/colours/'), ...bookRoutes(join(dir, 'vertical'), '/vertical/') },
    };
  },
  viewport: { width: 1000, height: 760 },
});

async function openBook(name) {
  const page = await site.browser.newPage();
  await freshStorage(page);
  await page.goto(site.server.url(`/?manifest=/${name}/manifest.json`));
  await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
    timeout: 30000,
  });
  return { page, total: Number((await page.textContent('#page-total')).replace(/\D/g, '')) };
}

/** Turns with the next button until the field stops moving; answers every page the field showed, at rest on a whole screen. */
async function pageThrough(page, total, onScreen = async () => {}) {
  const seen = [];
  for (let i = 0; i <= total; i++) {
    await waitUntil(
      'a whole screen at rest',
      () => shownChapter(page),
      (c) => c?.shown != null,
    );
    const field = Number(await page.inputValue('#page-input'));
    if (seen.at(-1) === field) break;
    seen.push(field);
    await onScreen(field);
    await page.click('#next-btn');
    await page
      .waitForFunction((f) => document.getElementById('page-input').value !== String(f), field, { timeout: 3000 })
      .catch(() => {});
  }
  return seen;
}

/**
 * The contrast against `bg` of the most distinct pixel of the first element matching `what` on
 * the screen (a link by default), within the box of its first line of text in the page's
 * screenshot (`shot` the file name).
 */
async function linkContrast(page, frameSel, bg, shot, what = 'a[href]') {
  const box = await page.evaluate(
    ([sel, what]) => {
      const f = [...document.querySelectorAll(sel)].find(
        (x) =>
          x.getBoundingClientRect().width > 0 &&
          getComputedStyle(x).visibility !== 'hidden' &&
          x.contentDocument?.querySelector(what),
      );
      const fr = f.getBoundingClientRect();
      const links = [...f.contentDocument.querySelectorAll(what)];
      for (const a of links) {
        const r = a.getClientRects()[0];
        const x = fr.left + r.left;
        const y = fr.top + r.top;
        if (r.width > 20 && x >= 0 && y >= 0 && x + r.width <= innerWidth && y + r.height <= innerHeight)
          return { x, y, w: r.width, h: r.height };
      }
      return null;
    },
    [frameSel, what],
  );
  assert.ok(box, `${what} on the screen`);
  const png = decodePng(readFileSync(await screenshot(page, shot)));
  const scale = png.width / (await page.evaluate(() => innerWidth));
  let best = 1;
  for (let y = Math.ceil(box.y * scale); y < Math.floor((box.y + box.h) * scale); y++)
    for (let x = Math.ceil(box.x * scale); x < Math.floor((box.x + box.w) * scale); x++)
      best = Math.max(best, contrast(png.at(x, y), bg));
  return best;
}

/** Presses a button of the settings panel (inside the toolbar's pop-up at this width). */
const chooseInPanel = (page, selector) => page.evaluate((sel) => document.querySelector(sel).click(), selector);

describe('links and headings in the themes', () => {
  it('read at 4.5:1 or better in dark and sepia, paged and scrolling, a heading the book colours black too; the light theme keeps the book colour', async () => {
    const { page } = await openBook('colours');
    const linkColour = () =>
      page.evaluate(() => {
        const f = [...document.querySelectorAll('#reader-container iframe')].find(
          (x) => x.getBoundingClientRect().width > 0 && x.contentDocument?.querySelector('a'),
        );
        return getComputedStyle(f.contentDocument.querySelector('a[href]')).color;
      });
    assert.equal(await linkColour(), 'rgb(51, 51, 255)', `the light theme keeps the book's ${BOOK_LINK_COLOUR}`);
    const themes = { dark: ['#121212', [18, 18, 18]], sepia: ['#FAF4E8', [250, 244, 232]] };
    for (const view of ['1col', 'scroll']) {
      if (view === 'scroll') {
        await chooseInPanel(page, '.vs-opt[data-view="scroll"]');
        await page.waitForFunction(
          () =>
            document.getElementById('status').textContent === '완료' && !!document.querySelector('.cont-scroll iframe'),
          null,
          { timeout: 15000 },
        );
      }
      for (const [name, [hex, bg]] of Object.entries(themes)) {
        await chooseInPanel(page, `.vs-opt[data-theme="${name}"]`);
        const frames = view === 'scroll' ? '.cont-scroll iframe' : '#nav-host iframe';
        // The theme is in the frame once its root carries the theme's background.
        await page.waitForFunction(
          ([sel, hex]) =>
            document.getElementById('status').textContent === '완료' &&
            [...document.querySelectorAll(sel)].some(
              (f) =>
                f.getBoundingClientRect().width > 0 &&
                f.contentDocument?.readyState === 'complete' &&
                f.contentDocument.querySelector('a') &&
                (f.contentDocument.documentElement.getAttribute('style') ?? '').includes(hex),
            ),
          [frames, hex],
          { timeout: 15000 },
        );
        // The heading's anchor is no link: the theme's text colour, not the book's black.
        const heading = await linkContrast(page, frames, bg, `edges-heading-${view}-${name}`, 'h1 a');
        assert.ok(heading >= 4.5, `${view}, ${name}: the heading reads at ${heading.toFixed(2)}:1`);
        const got = await linkContrast(page, frames, bg, `edges-links-${view}-${name}`);
        assert.ok(got >= 4.5, `${view}, ${name}: the link reads at ${got.toFixed(2)}:1`);
      }
    }
    await page.close();
  });
});

describe('paging to the end', () => {
  it('an SVG document and a chapter of one tall drawing each show as one screen with their caption, and the pages after follow', async () => {
    const { page, total } = await openBook('colours');
    const drawings = [];
    const seen = await pageThrough(page, total, async (n) => {
      const shown = await page.evaluate((caption) => {
        const f = [...document.querySelectorAll('#nav-host iframe')].find(
          (x) => x.getBoundingClientRect().width > 0 && getComputedStyle(x).visibility !== 'hidden',
        );
        const doc = f?.contentDocument;
        const svg = doc?.querySelector('svg');
        if (!svg) return null;
        const cap = [...doc.querySelectorAll('text, p')].find((e) => e.textContent.trim() === caption);
        const fr = f.getBoundingClientRect();
        const box = (e) => {
          const r = e.getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        };
        return {
          doc: doc.baseURI.split('/').pop(),
          frame: { w: fr.width, h: fr.height },
          svg: box(svg),
          caption: cap && box(cap),
          screens: Math.round(doc.scrollingElement.scrollWidth / f.contentWindow.innerWidth),
        };
      }, CAPTION);
      if (shown) {
        drawings.push(shown.doc);
        await screenshot(page, `edges-drawing-${shown.doc.replace('.', '-')}`);
        assert.equal(shown.screens, 1, `${shown.doc}: one screen`);
        assert.ok(shown.caption, `${shown.doc}: the caption is there`);
        for (const b of [shown.svg, shown.caption])
          assert.ok(
            b.top >= -1 && b.bottom <= shown.frame.h + 1 && b.left >= -1 && b.right <= shown.frame.w + 1,
            `${shown.doc} on page ${n}: ${JSON.stringify(b)} within ${JSON.stringify(shown.frame)}`,
          );
      }
    });
    assert.deepEqual(drawings, ['figure.svg', 'tall.xhtml']);
    assert.deepEqual(
      seen,
      Array.from({ length: total }, (_, i) => i + 1),
      'every page once, in order',
    );
    assert.equal(seen.at(-1), total);
    assert.match(
      await page.evaluate(
        () =>
          document.querySelector('#nav-host iframe:not([style*="hidden"])') &&
          [...document.querySelectorAll('#nav-host iframe')]
            .map((f) => f.contentDocument?.body?.textContent ?? '')
            .join(),
      ),
      /그림 뒤의 장/,
    );
    await page.close();
  });

  it('a vertical Japanese chapter pages in whole screens to its last line, and the count agrees', async () => {
    const { page, total } = await openBook('vertical');
    const counts = await page.evaluate(() => window.__pages.pageCounter.counts);
    assert.ok(counts[0] >= 3, `the first chapter runs over several screens: ${counts}`);
    assert.equal(
      total,
      counts.reduce((a, b) => a + b, 0),
    );
    const lastLine = { seen: false };
    // The screens each chapter's frame was turned to. A vertical chapter's extent is seldom a
    // whole number of screens (it ends in a part screen and a blank), so its screens are the
    // whole-screen stops the view pages through, not its width over the screen's.
    const stops = [[], []];
    const seen = await pageThrough(page, total, async () => {
      const frame = await shownChapter(page);
      stops[frame.doc.endsWith('v1.xhtml') ? 0 : 1].push(frame.shown);
      const showsLast = await page.evaluate(() => {
        const f = [...document.querySelectorAll('#nav-host iframe')].find(
          (x) => x.getBoundingClientRect().width > 0 && getComputedStyle(x).visibility !== 'hidden',
        );
        const p = [...f.contentDocument.querySelectorAll('p')].find((e) => e.textContent.startsWith('60。'));
        if (!p) return false;
        const r = p.getBoundingClientRect();
        return r.right > 0 && r.left < f.contentWindow.innerWidth;
      });
      lastLine.seen ||= showsLast;
    });
    await screenshot(page, 'edges-vertical-last');
    assert.deepEqual(
      seen,
      Array.from({ length: total }, (_, i) => i + 1),
      'every page once, in order',
    );
    assert.equal(seen.at(-1), total);
    assert.deepEqual(
      stops,
      counts.map((n) => Array.from({ length: n }, (_, i) => i)),
      'each chapter paged through its counted screens, each once',
    );
    assert.ok(lastLine.seen, "the first chapter's last paragraph was on a screen");
    await page.close();
  });

  it('a vertical Japanese book in the scroll view counts every screen of its chapters and reaches each, the last line too', async () => {
    const { page } = await openBook('vertical');
    await chooseInPanel(page, '.vs-opt[data-view="scroll"]');
    await page.waitForFunction(
      () => document.getElementById('status').textContent === '완료' && !!document.querySelector('.cont-scroll iframe'),
      null,
      { timeout: 15000 },
    );
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''));
    const total = Number((await page.textContent('#page-total')).replace(/\D/g, ''));
    assert.ok(total > 3, `the first chapter's screens are counted: ${total} pages`);
    // Lines on the screen: the paragraphs whose box crosses the visible column, and whether any
    // of them runs past its bottom.
    const onScreen = () =>
      page.evaluate(() => {
        const col = document.querySelector('.cont-scroll').getBoundingClientRect();
        const shown = [];
        let past = false;
        for (const f of document.querySelectorAll('.cont-scroll iframe')) {
          const fr = f.getBoundingClientRect();
          for (const p of f.contentDocument?.querySelectorAll('p') ?? []) {
            for (const r of p.getClientRects()) {
              const top = fr.top + r.top;
              const bottom = fr.top + r.bottom;
              if (bottom <= col.top + 1 || top >= col.bottom - 1) continue;
              shown.push(p.textContent.slice(0, 3));
              if (top < col.top - 1 || bottom > col.bottom + 1) past = true;
            }
          }
        }
        return { shown: [...new Set(shown)], past };
      });
    const screens = [];
    const seen = await pageThrough(page, total, async () => screens.push(await onScreen()));
    await screenshot(page, 'edges-vertical-scroll');
    assert.deepEqual(
      seen,
      Array.from({ length: total }, (_, i) => i + 1),
      'every page once, in order',
    );
    assert.ok(
      screens.every((s) => !s.past),
      `a line ran past a screen's edge: ${JSON.stringify(screens)}`,
    );
    // The first chapter's screens show its paragraphs in order, from the first to the sixtieth.
    // (A paragraph split between two screens shows on both.)
    const numbers = new Set(screens.flatMap((s) => s.shown.map((t) => parseInt(t, 10)).filter(Number.isFinite)));
    assert.deepEqual(
      [...numbers],
      Array.from({ length: 60 }, (_, i) => i + 1),
      JSON.stringify(screens),
    );
    assert.equal(screens.at(-1).shown.at(-1), JA_LINE.slice(0, 3), 'the last page shows the second chapter');
    await page.close();
  });
});
