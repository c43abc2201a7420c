// The page for keyboard and screen-reader users, in headless Chromium: axe-core (WCAG 2.2 A and
// AA) over the library, the paged view with each panel open, the scroll view, a PDF and an
// audiobook; the panels' rows, Escape and focus, the colour row's arrows, the resume offer, the
// frames assistive technology reads and the page following the focus into a book.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import {
  bookSiteForTests,
  freshStorage,
  installStandInBridge,
  launchBrowser,
  repoRoot,
  requireBuiltPage,
  screenshot,
  shownChapter,
  startServer,
  waitUntil,
} from './harness.mjs';
import { bookRoutes, writePagesBook } from './pages-fixture.mjs';
import { mediaSiteForTests } from './mediaserve.mjs';

const require = createRequire(join(repoRoot, 'viewer/package.json'));
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const WCAG = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];

/**
 * The serious and critical axe violations of the page's own document as "rule: targets" lines.
 * The page's policy allows no inline script, so axe is evaluated through the test channel.
 */
async function axeViolations(page) {
  await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async (tags) => {
    const r = await window.axe.run(document, {
      runOnly: { type: 'tag', values: tags },
      resultTypes: ['violations'],
      iframes: false,
    });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, WCAG);
  return found;
}

async function assertAxeClean(page, where) {
  assert.deepEqual(await axeViolations(page), [], `no serious or critical violation: ${where}`);
}

const active = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return a ? `${a.id || a.className}|${a.getAttribute('aria-label') ?? a.textContent.trim()}` : '';
  });
const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? '');
const attr = (page, id, name) => page.evaluate(([i, n]) => document.getElementById(i)?.getAttribute(n), [id, name]);

describe('the library for keyboard and screen reader', () => {
  let site;
  let browser;
  before(async () => {
    requireBuiltPage();
    site = await startServer({});
    browser = await launchBrowser({ width: 1100, height: 760 });
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  it('focuses its first card, keeps the reader behind it inert, passes axe and closes on Escape', async () => {
    const page = await browser.newPage();
    await freshStorage(page);
    const book = (file, title, readable, openedAt) => ({
      file,
      kind: 'plain',
      title,
      author: null,
      identifier: `urn:${file}`,
      cover: null,
      size: 2048,
      openedAt,
      readable,
      current: false,
    });
    await installStandInBridge(page, {
      answers: {
        library_list: [book('a.epub', '읽을 책', true, 2), book('b.epub', '망가진 책', false, 1)],
        initial_deep_link: null,
      },
    });
    await page.goto(site.url('/'));
    await page.waitForSelector('#library:not([hidden])');
    await page.waitForFunction(() => document.activeElement?.classList.contains('lib-open'));
    assert.equal(await active(page), 'lib-open|읽을 책 열기');
    assert.ok(await page.evaluate(() => document.getElementById('toolbar').inert), 'the toolbar is inert under it');
    await assertAxeClean(page, 'library');
    await screenshot(page, 'a11y-library');

    await page.keyboard.press('Escape');
    await page.waitForSelector('#library', { state: 'hidden' });
    assert.equal(await page.evaluate(() => document.getElementById('toolbar').inert), false);
    assert.ok(await page.evaluate(() => document.getElementById('library').inert), 'the hidden library is inert');
    assert.equal(await activeId(page), 'library-btn', 'the focus is back on the library button');
    await page.close();
  });
});

describe('the paged and scroll views for keyboard and screen reader', () => {
  const site = bookSiteForTests({
    prefix: 'tarvo-a11y-',
    write: (dir) => {
      writePagesBook(dir, { id: 'urn:test:a11y' });
      return { routes: bookRoutes(dir) };
    },
    viewport: { width: 1200, height: 800 },
  });

  async function openBook(stored = {}) {
    const page = await site.browser.newPage();
    await freshStorage(page, stored);
    await page.goto(site.server.url('/?manifest=/book/manifest.json'));
    await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료', null, {
      timeout: 30000,
    });
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30000,
    });
    return page;
  }

  it('every panel: its button expanded, the focus inside, its rows by keys, Escape back to the button, axe clean', async () => {
    const page = await openBook();
    await assertAxeClean(page, 'paged view');
    assert.ok(
      await page.evaluate(() =>
        [...document.querySelectorAll('#reader-container iframe')]
          .filter((f) => getComputedStyle(f).visibility !== 'hidden')
          .every((f) => f.title.startsWith('본문 ')),
      ),
      'every book frame has a title',
    );

    // Panels opened from their buttons by the keyboard.
    const panels = [
      ['toc-btn', 'toc-panel', '#toc-list .row-go'],
      ['scrap-btn', 'scrap-panel', '#scrap-close'],
      ['tts-btn', 'tts-panel', '#tts-play'],
      ['view-btn', 'view-panel', '.vs-opt'],
    ];
    for (const [btn, panel, first] of panels) {
      await page.focus(`#${btn}`);
      await page.keyboard.press('Enter');
      await page.waitForSelector(`#${panel}:not([hidden])`);
      assert.equal(await attr(page, btn, 'aria-expanded'), 'true', `${btn} says its panel is open`);
      await page.waitForFunction((p) => document.getElementById(p).contains(document.activeElement), panel);
      assert.ok(
        await page.evaluate((sel) => document.activeElement.matches(sel), first),
        `${panel} focuses ${first}: ${await active(page)}`,
      );
      await assertAxeClean(page, `${panel} open`);
      await page.keyboard.press('Escape');
      await page.waitForSelector(`#${panel}`, { state: 'hidden' });
      assert.equal(await attr(page, btn, 'aria-expanded'), 'false');
      assert.equal(await activeId(page), btn, `Escape gives the focus back to ${btn}`);
    }

    // A contents entry by Tab and Enter: the panel closes, the page moves, the focus goes back.
    await page.focus('#toc-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('row-go'));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await active(page), 'row-go|셋째 장');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#toc-panel', { state: 'hidden' });
    await page.waitForFunction(() => window.__pages.pageCounter.chapter === 2, null, { timeout: 8000 });
    assert.equal(await activeId(page), 'toc-btn');
    assert.match(await page.textContent('#page-announce'), /^\d+ \/ \d+$/, 'the new page is announced');

    // Search results: reached and chosen with Space.
    await page.fill('#search-input', '문단');
    await page.press('#search-input', 'Enter');
    await page.waitForFunction(() => document.activeElement?.closest('#search-list .row-go'), null, {
      timeout: 15000,
    });
    assert.equal(await attr(page, 'search-btn', 'aria-expanded'), 'true');
    await assertAxeClean(page, 'search results');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#search-panel', { state: 'hidden' });
    assert.equal(await activeId(page), 'search-input');

    // The bookmark toggle tells its state.
    await page.focus('#bookmark-btn');
    await page.keyboard.press('Enter');
    assert.equal(await attr(page, 'bookmark-btn', 'aria-pressed'), 'true');

    // The highlight panel's colours: arrows move the choice and keep the focus, never the page.
    await page.focus('#highlight-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('swatch'));
    await assertAxeClean(page, 'highlight panel');
    const pageBefore = await page.inputValue('#page-input');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const chosen = await page.evaluate(() => ({
      focused: document.activeElement.getAttribute('aria-label'),
      checked: document.querySelector('#highlight-colors [aria-checked="true"]').getAttribute('aria-label'),
      tabbable: [...document.querySelectorAll('#highlight-colors .swatch')].filter((s) => s.tabIndex === 0).length,
    }));
    assert.deepEqual(chosen, { focused: '색 3', checked: '색 3', tabbable: 1 });
    assert.equal(await page.inputValue('#page-input'), pageBefore, 'the arrows turned no page');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#highlight-panel', { state: 'hidden' });
    assert.equal(await activeId(page), 'highlight-btn');
    await page.close();
  });

  it('the resume offer takes the focus and gives it back once answered', async () => {
    const page = await openBook({
      'resume:urn:test:a11y': JSON.stringify({ href: '5.xhtml', type: 'application/xhtml+xml', progression: 0.5 }),
    });
    await page.waitForSelector('#resume-ask:not([hidden])', { timeout: 30000 });
    await page.waitForFunction(() => document.activeElement?.id === 'resume-ask-yes');
    await assertAxeClean(page, 'resume offer');
    await page.keyboard.press('Tab');
    assert.equal(await activeId(page), 'resume-ask-no');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#resume-ask', { state: 'hidden' });
    // Nothing had the focus when the offer came: nothing keeps it once the offer is answered.
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.close();
  });

  it('a link of the book focused on another screen brings the page field and the next turn with it', async () => {
    const page = await openBook();
    await page.fill('#page-input', '5');
    await page.press('#page-input', 'Enter');
    // Pages 5 and 6 are the first chapter's third screen: the move is over once it shows.
    await waitUntil(
      'the third screen shown',
      () => shownChapter(page),
      (c) => c?.shown === 2,
    );
    await page.waitForFunction(() => document.getElementById('page-input').value === '5');
    // The chapter's first link is on its first screen; the keyboard focus lands on it.
    await page.evaluate(() => {
      const f = [...document.querySelectorAll('#reader-container iframe')].find(
        (x) => getComputedStyle(x).visibility !== 'hidden',
      );
      f.contentDocument.getElementById('to-next').focus();
    });
    await page.waitForFunction(() => document.getElementById('page-input').value === '1', null, { timeout: 8000 });
    const shown = await shownChapter(page);
    assert.equal(shown.shown, 0, 'the first screen shows');
    await page.click('#next-btn');
    await page.waitForFunction(() => document.getElementById('page-input').value === '3', null, { timeout: 8000 });
    await page.close();
  });

  it('the scroll view: the frames on screen are read, those off screen and the navigator are not', async () => {
    const page = await openBook();
    await page.click('#view-btn');
    await page.click('.vs-opt[data-view="scroll"]');
    await page.waitForFunction(
      () =>
        window.__pages.reading.scrollView &&
        document.getElementById('status').textContent === '완료' &&
        /^\/ \d+$/.test(document.getElementById('page-total').textContent),
      null,
      { timeout: 30000 },
    );
    await page.keyboard.press('Escape');
    const frames = () =>
      page.evaluate(() => {
        const root = document.querySelector('.cont-scroll').getBoundingClientRect();
        return [...document.querySelectorAll('.cont-scroll iframe')].map((f) => {
          const r = f.getBoundingClientRect();
          return {
            onScreen: r.bottom > root.top && r.top < root.bottom,
            read: !f.inert && !f.hasAttribute('aria-hidden') && f.tabIndex !== -1,
            titled: f.title.startsWith('본문 '),
          };
        });
      });
    const seen = await frames();
    assert.ok(seen.some((f) => f.onScreen));
    for (const f of seen) assert.deepEqual(f, { ...f, read: f.onScreen, titled: true });
    assert.ok(
      await page.evaluate(() => document.getElementById('nav-host').inert),
      'the navigator off screen is inert',
    );
    await assertAxeClean(page, 'scroll view');
    await page.close();
  });
});

describe('a PDF and an audiobook for keyboard and screen reader', () => {
  const site = mediaSiteForTests();

  it('a PDF passes axe', async () => {
    const { page } = await site.open('/pdfbook/manifest.json');
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30000,
    });
    await page.waitForSelector('.pdf-viewer .page');
    await assertAxeClean(page, 'PDF view');
    await page.close();
  });

  it('an audiobook passes axe and its tracks are buttons chosen with the keyboard', async () => {
    const { page } = await site.open('/audio/manifest.json');
    await page.waitForSelector('.audio-viewer .track-list li .row-go');
    await assertAxeClean(page, 'audiobook view');
    await page.focus('.track-list li:nth-child(2) .row-go');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() =>
      document.querySelector('.track-list li:nth-child(2)').classList.contains('active'),
    );
    assert.equal(
      await page.evaluate(() =>
        document.querySelector('.track-list li:nth-child(2) .row-go').getAttribute('aria-current'),
      ),
      'true',
    );
    await page.close();
  });
});
