// Sealed books on the built page in headless Chromium:
//  - a book whose documents name resources on a web server of every kind, read in the paged
//    view (page counting and a search included) and in the continuous-scroll view, makes no
//    request to that server;
//  - links of every kind in a book's frames, clicked for real, by a script and by the keyboard,
//    in both views, never navigate a frame or the page and run nothing; a link to a place in
//    the book still goes there.

import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { bookSiteForTests, installStandInBridge, screenshot } from './harness.mjs';
import {
  GOAL_TEXT,
  LINKS,
  LINKS_SPINE,
  OUTSIDE_SPINE,
  SEALED_WORD,
  XSLT_TEXT,
  countingServer,
  linksEpub,
  outsideEpub,
  writeServed,
  xsltEpub,
} from './sealed-fixture.mjs';

let far = null;
after(() => far?.close());

const site = bookSiteForTests({
  prefix: 'tarvo-sealed-',
  write: async (dir) => {
    far = await countingServer();
    const outside = join(dir, 'outside');
    const links = join(dir, 'links');
    const xslt = join(dir, 'xslt');
    for (const d of [outside, links, xslt]) mkdirSync(d, { recursive: true });
    writeServed(outside, outsideEpub(far.origin), OUTSIDE_SPINE, '밖을 부르는 책');
    writeServed(links, linksEpub(), LINKS_SPINE, '고리가 많은 책');
    writeServed(xslt, xsltEpub(), ['c1.xhtml'], '변환을 부르는 책');
    return { mounts: { '/outside/': outside, '/links/': links, '/xslt/': xslt } };
  },
  viewport: { width: 1100, height: 760 },
});

async function openBook(page, name) {
  await installStandInBridge(page);
  await page.goto(site.server.url(`/?manifest=/${name}/manifest.json`));
  await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료', null, { timeout: 30000 });
}

async function toScrollView(page) {
  if (await page.evaluate(() => document.getElementById('view-panel').hidden)) await page.click('#view-btn');
  await page.click('.vs-opt[data-view="scroll"]');
  await page.waitForFunction(
    () => !!window.__pages.reading.scrollView && document.getElementById('status').textContent === '완료',
    null,
    { timeout: 30000 },
  );
}

describe('a book naming outside resources', () => {
  it('fetches nothing from outside in the paged view, its page counting, a search or the scroll view', async () => {
    const page = await site.browser.newPage();
    far.requests.length = 0;
    await openBook(page, 'outside');
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30000,
    });

    // Every document in turn in the reading frames.
    const seen = new Set();
    for (let step = 0; step < 40 && seen.size < OUTSIDE_SPINE.length; step++) {
      const shown = await page.evaluate(() => {
        for (const f of document.querySelectorAll('#reader-container iframe')) {
          if (f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== 'hidden')
            return f.contentDocument?.querySelector('h1')?.textContent ?? null;
        }
        return null;
      });
      if (shown) seen.add(shown);
      const before = await page.evaluate(() => document.getElementById('page-input').value);
      await page.click('#next-btn');
      await page
        .waitForFunction((b) => document.getElementById('page-input').value !== b, before, { timeout: 5000 })
        .catch(() => {});
    }
    assert.equal(seen.size, OUTSIDE_SPINE.length, `documents shown: ${[...seen]}`);

    await page.fill('#search-input', SEALED_WORD);
    await page.press('#search-input', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#search-list li').length >= 4, null, {
      timeout: 15000,
    });

    await toScrollView(page);
    await page.evaluate(() => window.__pages.currentScrollView().last());
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('.cont-item iframe')].some(
          (f) => f.contentDocument?.querySelector('h1')?.textContent === '4장',
        ),
      null,
      { timeout: 15000 },
    );
    await screenshot(page, 'sealed-outside-scroll');

    assert.deepEqual(far.requests, [], 'requests that reached the outside server');
    await page.close();
  });
});

describe('a chapter asking for an XSLT transform', () => {
  it('opens with its own text, untransformed, in every view and without an uncaught error', async () => {
    const page = await site.browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await openBook(page, 'xslt');
    const shows = (selector) =>
      page.waitForFunction(
        ([sel, want]) =>
          [...document.querySelectorAll(sel)].some(
            (f) =>
              (f.contentDocument?.body?.textContent ?? '').includes(want) &&
              !f.contentDocument.documentElement.textContent.includes('XSLT-RAN'),
          ),
        [selector, XSLT_TEXT],
        { timeout: 15000 },
      );
    await shows('#reader-container iframe');
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30000,
    });
    await toScrollView(page);
    await shows('.cont-item iframe');
    assert.deepEqual(
      errors.filter((e) => /TypeError|uncaught/i.test(e)),
      [],
    );
    await page.close();
  });
});

/** Runs in the page: the state a link must not change. */
function frameState() {
  const frames = [...document.querySelectorAll('#reader-container iframe')];
  return {
    page: location.href,
    ran: window.__sealedRan ?? null,
    marked: frames.filter((f) => f.contentDocument?.documentElement?.hasAttribute('data-ran')).length,
    notBook: frames.map((f) => f.contentWindow?.location.href ?? '').filter((u) => !u.startsWith('blob:')),
  };
}

const FAR = LINKS.filter(([name]) => !name.startsWith('near')).map(([name]) => name);

describe('links in a book', () => {
  for (const view of ['paged', 'scroll']) {
    it(`in the ${view} view never leave the book's frames; a place in the book is gone to`, async () => {
      const page = await site.browser.newPage();
      await openBook(page, 'links');
      if (view === 'scroll') await toScrollView(page);
      const pagesBefore = page.context().pages().length;
      const start = await page.evaluate(frameState);
      const notFollowed = [];
      page.on('console', (m) => {
        if (m.text().startsWith('link not followed')) notFollowed.push(m.text());
      });
      const chapterFrame = async () => {
        for (const f of page.frames()) {
          if (f === page.mainFrame()) continue;
          if (!(await f.evaluate(() => !!document.querySelector('.far')).catch(() => false))) continue;
          // The shown frame: hidden neighbours and measuring frames lie outside the page or are hidden.
          const box = await (await f.frameElement()).boundingBox();
          const hidden = await (await f.frameElement()).evaluate((el) => getComputedStyle(el).visibility === 'hidden');
          if (box && box.x >= 0 && box.x < 1100 && box.width > 0 && !hidden) return f;
        }
        return null;
      };
      const ways = {
        // An image map's area has no box of its own: the press lands on its picture.
        real: (f, css) => f.click(css === '.area' ? 'img[usemap]' : css, { timeout: 5000 }),
        script: (f, css) =>
          f.evaluate(
            (c) =>
              document
                .querySelector(c)
                .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window })),
            css,
          ),
        keyboard: (f, css) =>
          f.evaluate((c) => document.querySelector(c).focus(), css).then(() => f.press(css, 'Enter')),
      };
      for (const [how, act] of Object.entries(ways)) {
        for (const name of FAR) {
          // SVG links and image-map areas take no keyboard focus in every engine.
          if (how === 'keyboard' && !name.startsWith('a-') && name !== 'web' && !name.endsWith('-abs')) continue;
          const frame = await chapterFrame();
          assert.ok(frame, 'the first chapter shows');
          const n = notFollowed.length;
          await act(frame, `.${name}`);
          await assert.doesNotReject(
            () => waitFor(() => notFollowed.length > n),
            `${view}, ${how} ${name}: the view's link handling saw it`,
          );
          const now = await page.evaluate(frameState);
          assert.deepEqual(now, { ...start, notBook: [] }, `${view}, ${how} ${name}`);
        }
      }
      const pagesAfter = page.context().pages().length;
      assert.equal(pagesAfter, pagesBefore, 'no window was opened');

      // A link to a place in the book moves there.
      const frame = await chapterFrame();
      await frame.click('.near');
      await page.waitForFunction(
        (goal) => {
          for (const f of document.querySelectorAll('#reader-container iframe')) {
            const el = [...(f.contentDocument?.querySelectorAll('p') ?? [])].find((p) => p.textContent === goal);
            if (!el) continue;
            const r = el.getBoundingClientRect();
            const fr = f.getBoundingClientRect();
            const x = fr.left + r.left;
            const y = fr.top + r.top;
            if (getComputedStyle(f).visibility !== 'hidden' && x >= 0 && x < innerWidth && y >= 0 && y < innerHeight)
              return true;
          }
          return false;
        },
        GOAL_TEXT,
        { timeout: 15000 },
      );
      await screenshot(page, `sealed-links-${view}`);
      assert.deepEqual(await page.evaluate(frameState), { ...start, notBook: [] });
      await page.close();
    });
  }
});

async function waitFor(probe, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out');
}
