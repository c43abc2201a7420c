// Where text is, at any font size, on the built page in headless Chromium (which reports boxes of
// zoomed text as drawn, unlike WebKitGTK: the real program's test is tests/e2e/app/
// text-on-screen.test.mjs). On the middle screen of a chapter in one column and in the scroll
// view, every font step up to 200 % keeps the paragraph that began the screen on it, and a search
// hit half a chapter away lands on the screen. What is on the screen comes from caret positions.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { bookSiteForTests, freshStorage, screenshot, waitUntil } from './harness.mjs';
import { bookRoutes, writePagesBook } from './pages-fixture.mjs';
import { FIRST_WORD, SHOWN } from './on-screen.mjs';

const CHAPTER = '제3장.xhtml';
// A font step that loses its screen is noted and judged once the view's steps are done, so that
// the search checks made along the way still run.
const PARAGRAPHS = 40;

// One column (under 1024 px).
const site = bookSiteForTests({
  prefix: 'tarvo-on-screen-',
  write: (dir) => {
    writePagesBook(dir, { id: 'urn:test:on-screen' });
    return { routes: bookRoutes(dir) };
  },
  viewport: { width: 1000, height: 760 },
});

const run = (page, body, ...args) => page.evaluate(`(function () { ${body} }).apply(null, ${JSON.stringify(args)})`);

async function firstWord(page) {
  const at = await run(page, SHOWN, null);
  assert.ok(at.spans.length, 'text on the screen');
  const word = await run(page, FIRST_WORD);
  assert.ok(word, `a word begins the screen (${at.begins})`);
  return word;
}

async function stillShown(page, word, what) {
  let streak = 0;
  let last = '';
  await waitUntil(
    `${word.at(-1)} on the screen after ${what}`,
    async () => {
      const s = await run(page, SHOWN, word);
      // At rest: the same text shown, and no layout change or scroll view relayout still to come.
      const busy = await page.evaluate(() => {
        const r = window.__pages.reading;
        return window.__pages.epubView.pending > 0 || !!r.scrollView?.busy;
      });
      const rest = JSON.stringify(s.spans);
      streak = s.shown && !busy && rest === last ? streak + 1 : 0;
      last = rest;
      return streak >= 3;
    },
    Boolean,
    20000,
  ).catch(async (e) => {
    e.message += `\nscreen now: ${JSON.stringify(await run(page, SHOWN, word))} word ${JSON.stringify(word)}`;
    await screenshot(page, `on-screen-failed-${what.replace(/\W+/g, '-')}`);
    throw e;
  });
}

async function stepFont(page, word, what, misses) {
  const now = await page.evaluate(() => Math.round((window.__pages.reading.nav.settings.fontSize ?? 1) * 100));
  await page.evaluate(() => document.getElementById('font-inc-btn').click());
  await page.waitForFunction(
    (next) =>
      Math.round((window.__pages.reading.nav.settings.fontSize ?? 1) * 100) === next &&
      window.__pages.epubView.pending === 0,
    now + 10,
    { timeout: 10000 },
  );
  const held = await stillShown(page, word, `${what}, to ${now + 10}%`).then(
    () => true,
    (e) => misses.push(e.message.split('\n')[0]) < 0,
  );
  // Each step is judged from the screen it starts on.
  return held ? word : firstWord(page);
}

async function searchLands(page, what) {
  const from = Number(/p(\d+)$/.exec((await firstWord(page))[0])?.[1] ?? 1);
  const n = ((from + PARAGRAPHS / 2 - 1) % PARAGRAPHS) + 1;
  const word = [`c2-p${n}`, `c2 문단 ${n}.`];
  await page.evaluate((w) => {
    document.getElementById('search-input').value = w;
    document.getElementById('search-btn').click();
  }, word[1]);
  await page.waitForFunction(
    (w) =>
      document.querySelectorAll('#search-list li').length === 1 &&
      document.querySelector('#search-list li .snippet')?.textContent.includes(w),
    word[1],
    { timeout: 15000 },
  );
  await page.evaluate(() => document.querySelector('#search-list li').click());
  await stillShown(page, word, `going to the search hit ${word[1]} (${what})`);
  await page.evaluate(() => document.getElementById('search-close')?.click());
}

describe('text on the screen at any font size', () => {
  for (const view of ['1col', 'scroll']) {
    it(`${view}: on a chapter's middle screen, up to 200% a search hit lands on the screen and each font step keeps the text`, async (t) => {
      const misses = [];
      const page = await site.browser.newPage();
      await freshStorage(page);
      await page.goto(site.server.url('/?manifest=/book/manifest.json'));
      await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료', null, {
        timeout: 30000,
      });
      if (view === 'scroll') {
        await page.evaluate(() => document.querySelector('.vs-opt[data-view="scroll"]').click());
        await page.waitForFunction(
          () => !!window.__pages.reading.scrollView && !window.__pages.reading.scrollView.busy,
          null,
          { timeout: 30000 },
        );
        await page.evaluate((c) => {
          const href = window.__pages.reading.pub.readingOrder.items.find((l) => decodeURI(l.href).endsWith(c)).href;
          window.__pages.currentScrollView().goToLocator(href, 0.5);
        }, CHAPTER);
      } else {
        await page.evaluate(() => {
          document.getElementById('toc-btn').click();
          [...document.querySelectorAll('#toc-list li')].find((li) => li.textContent === '셋째 장').click();
        });
        const frame = `[...document.querySelectorAll("#reader-container iframe")].find((f) => f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== "hidden" && decodeURI(f.contentDocument?.baseURI ?? "").endsWith(${JSON.stringify(CHAPTER)}))`;
        await waitUntil('the chapter at its start', () =>
          page.evaluate(`(() => { const f = ${frame}; return !!f && f.contentWindow.scrollX === 0; })()`),
        );
        const screens = await page.evaluate(
          `(() => { const f = ${frame}; return Math.round(f.contentDocument.scrollingElement.scrollWidth / f.contentWindow.innerWidth); })()`,
        );
        for (let i = 0; i < Math.floor(screens / 2); i++) {
          const before = await page.evaluate(`${frame}?.contentWindow.scrollX ?? -1`);
          await page.evaluate(() => document.getElementById('next-btn').click());
          await waitUntil('a turn', () => page.evaluate(`(${frame})?.contentWindow.scrollX !== ${before}`));
        }
      }
      await waitUntil('the chapter on the screen', async () =>
        (await run(page, SHOWN, null)).spans.some((s) => decodeURI(s.doc) === CHAPTER),
      );
      for (const size of [120, 200]) {
        let word = await firstWord(page);
        while (
          (await page.evaluate(() => Math.round((window.__pages.reading.nav.settings.fontSize ?? 1) * 100))) < size
        )
          word = await stepFont(page, word, view, misses);
        await searchLands(page, `${view}, ${size}%`);
      }
      await screenshot(page, `on-screen-${view}`);
      await page.close();
      await t.test('the text that began the screen stayed on it at every font step', () =>
        assert.deepEqual(misses, []),
      );
    });
  }
});
