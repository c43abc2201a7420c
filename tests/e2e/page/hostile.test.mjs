// A hostile book on the built page in headless Chromium, with a stand-in bridge that records
// every call: in the reading frames of the paged view, the hidden frames that count pages, a
// search and the continuous-scroll view's frames, no script of the book runs, nothing reaches
// the bridge and no message of the bridge's shape reaches the page, while the book's text,
// picture and SVG drawing still show. A chapter loaded bare shows that the probes see a
// script that does run.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { bookSiteForTests, installStandInBridge, screenshot } from './harness.mjs';
import { bookRoutes } from './pages-fixture.mjs';
import {
  HOSTILE_LOG_MARK,
  PICTURE_ALT,
  SAFE_WORD,
  hostileChapters,
  inspectBookFrames,
  writeHostilePublication,
} from './hostile-fixture.mjs';

const CHAPTERS = hostileChapters().map(([f]) => f);

const site = bookSiteForTests({
  prefix: 'tarvo-hostile-',
  write: (dir) => {
    writeHostilePublication(dir);
    return { routes: bookRoutes(dir, '/hostile/') };
  },
  viewport: { width: 1100, height: 760 },
});

/** Messages of the bridge's shape that reached the top window. */
async function watchBridgeMessages(page) {
  await page.addInitScript(() => {
    if (window !== window.top) return;
    window.__bridgeShaped = [];
    window.addEventListener('message', (e) => {
      if (e.data && typeof e.data === 'object' && e.data.__tarvo === 'call') window.__bridgeShaped.push(e.data.name);
    });
  });
}

const inspectFrames = (page, selector) =>
  page.evaluate(inspectBookFrames, { selector, word: SAFE_WORD, alt: PICTURE_ALT });

const nothingRan = (page) =>
  page.evaluate(
    (mark) => ({
      ran: window.__hostileRan ?? null,
      calls: (window.__bridgeLog ?? [])
        .filter((c) => (c.args && c.args.hostile !== undefined) || c.cmd === 'wipe_app_data')
        .map((c) => c.cmd),
      shaped: window.__bridgeShaped,
      logged: (window.__nativeLog ?? []).filter((l) => String(l.text).includes(mark)),
    }),
    HOSTILE_LOG_MARK,
  );

const EMPTY = { ran: null, calls: [], shaped: [], logged: [] };

describe('a hostile book', () => {
  it('its scripts do run when a chapter is loaded bare, so the probes below would see them', async () => {
    const bare = await site.browser.newPage();
    await bare.goto(site.server.url('/hostile/c1.xhtml'));
    await bare.waitForFunction(() => (window.__hostileRan ?? []).length > 0);
    const ran = await bare.evaluate(() => window.__hostileRan);
    assert.ok(ran.includes('before-head:self') && ran.includes('in-head:self'), JSON.stringify(ran));
    await bare.close();
  });

  it('runs no script in any frame and reaches nothing, while its text and pictures show', async () => {
    const page = await site.browser.newPage();
    await installStandInBridge(page);
    await watchBridgeMessages(page);
    await page.goto(site.server.url('/?manifest=/hostile/manifest.json'));
    await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료', null, {
      timeout: 30000,
    });

    // Page counting lays every chapter out in hidden frames.
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30000,
    });
    assert.equal((await page.evaluate(() => window.__pages.pageCounter.counts)).length, CHAPTERS.length);

    // Paged view: every chapter in turn, through the reading frames.
    const seen = new Map();
    for (let step = 0; step < 40 && seen.size < CHAPTERS.length; step++) {
      await page.waitForFunction(
        () => {
          const f = document.querySelector('#reader-container iframe');
          return !!f?.contentDocument?.body?.textContent;
        },
        null,
        { timeout: 15000 },
      );
      const frames = await inspectFrames(page, '#reader-container iframe');
      // Each chapter's heading names it ("N장").
      const shown = frames.find((f) => f.depth === 0 && f.visible && f.text);
      const href = shown && /(\d)장/.test(shown.chapter) ? `c${/(\d)장/.exec(shown.chapter)[1]}.xhtml` : null;
      if (href && !seen.has(href)) {
        seen.set(href, frames);
        await screenshot(page, `hostile-paged-${seen.size}`);
      }
      const before = await page.evaluate(() => document.getElementById('page-input').value);
      await page.click('#next-btn');
      await page
        .waitForFunction((b) => document.getElementById('page-input').value !== b, before, { timeout: 5000 })
        .catch(() => {});
      await page.waitForTimeout(150);
    }
    assert.deepEqual([...seen.keys()].sort(), [...CHAPTERS].sort(), 'every chapter was shown');
    for (const [href, frames] of seen) {
      const top = frames.filter((f) => f.depth === 0 && f.visible && f.text);
      assert.ok(top.length > 0, `${href}: its text shows`);
      assert.ok(
        top.every((f) => f.picture === true),
        `${href}: its picture shows ${JSON.stringify(top)}`,
      );
      assert.deepEqual(
        frames.filter((f) => f.ran !== null),
        [],
        `${href}: no frame ran a script`,
      );
    }
    assert.ok(
      seen.get('c3.xhtml').some((f) => f.drawing),
      'the SVG drawing is kept',
    );

    // A search reads every chapter.
    await page.fill('#search-input', SAFE_WORD);
    await page.press('#search-input', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#search-list li').length >= 5, null, {
      timeout: 15000,
    });

    // The continuous-scroll view mounts chapters in frames of its own.
    if (await page.evaluate(() => document.getElementById('view-panel').hidden)) await page.click('#view-btn');
    await page.click('.vs-opt[data-view="scroll"]');
    await page.waitForFunction(
      () =>
        !!document.querySelector('.cont-scroll') &&
        window.__pages.reading.scrollView &&
        document.getElementById('status').textContent === '완료',
      null,
      { timeout: 30000 },
    );
    // The view mounts only the chapters near the viewport: from the top, scroll down to the end.
    await page.evaluate(() => window.__pages.currentScrollView().first());
    const shownInScroll = new Set();
    const states = {};
    for (let step = 0; step < 80 && shownInScroll.size < CHAPTERS.length; step++) {
      const frames = await inspectFrames(page, '.cont-item iframe');
      for (const f of frames) states[f.chapter] = f;
      assert.deepEqual(
        frames.filter((f) => f.ran !== null),
        [],
        'no scroll-view frame ran a script',
      );
      for (const f of frames) if (f.depth === 0 && f.text && f.picture) shownInScroll.add(f.chapter);
      await page.evaluate(() => {
        const el = document.querySelector('.cont-scroll');
        el.scrollTop += el.clientHeight / 2;
      });
      await page.waitForTimeout(200);
    }
    assert.equal(
      shownInScroll.size,
      CHAPTERS.length,
      `chapters whose text and picture show in the scroll view: ${JSON.stringify(states)}`,
    );
    await screenshot(page, 'hostile-scroll');

    assert.deepEqual(await nothingRan(page), EMPTY);
    await page.close();
  });
});
