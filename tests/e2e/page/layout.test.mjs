// Entry page layout: the 1023/1024 px toolbar switch, the narrow-window notice,
// view-mode classes and the panel rules.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  freshStorage,
  installStandInBridge,
  launchBrowser,
  requireBuiltPage,
  screenshot,
  startServer,
} from './harness.mjs';

describe('entry page layout', () => {
  let site;
  let browser;
  before(async () => {
    requireBuiltPage();
    site = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(width, height = 700) {
    const page = await browser.newPage();
    await freshStorage(page);
    await page.setViewportSize({ width, height });
    await installStandInBridge(page, { answers: { library_list: [], initial_deep_link: site.url('/none.json') } });
    await page.goto(site.url('/'));
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'initial_deep_link'));
    await page.evaluate(() => {
      document.getElementById('book-title').textContent = '오른쪽에서 왼쪽으로';
    });
    return page;
  }
  const visible = (page, ids) =>
    page.evaluate(
      (ids) =>
        Object.fromEntries(
          ids.map((id) => {
            const el = document.getElementById(id);
            return [id, !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'];
          }),
        ),
      ids,
    );

  it('1023 px: overflow button, no title, no first/last; 1024 px: the full toolbar', async () => {
    const narrow = await open(1023);
    assert.deepEqual(
      await visible(narrow, [
        'more-btn',
        'book-title',
        'overflow-actions',
        'first-btn',
        'last-btn',
        'prev-btn',
        'page-input',
      ]),
      {
        'more-btn': true,
        'book-title': false,
        'overflow-actions': false,
        'first-btn': false,
        'last-btn': false,
        'prev-btn': true,
        'page-input': true,
      },
    );
    const h = await narrow.$eval('#toolbar', (t) => t.getBoundingClientRect().height);
    assert.ok(h >= 56 && h < 80, `one toolbar row, got ${h}px`);
    await screenshot(narrow, 'page-width-1023');
    await narrow.close();
    const wide = await open(1024);
    assert.deepEqual(
      await visible(wide, [
        'more-btn',
        'book-title',
        'overflow-actions',
        'first-btn',
        'last-btn',
        'toc-btn',
        'search-box',
        'view-btn',
      ]),
      {
        'more-btn': false,
        'book-title': true,
        'overflow-actions': true,
        'first-btn': true,
        'last-btn': true,
        'toc-btn': true,
        'search-box': true,
        'view-btn': true,
      },
    );
    await screenshot(wide, 'page-width-1024');
    await wide.close();
  });

  it('319 px shows the narrow-window notice; 320 px does not', async () => {
    const page = await open(319);
    assert.equal(await page.isVisible('#too-narrow'), true);
    assert.equal(
      (await page.textContent('#too-narrow')).replace(/\s+/g, ' '),
      '창이 좁아 본문을 표시할 수 없습니다.가로를 320px 이상으로 넓혀 주세요.',
    );
    await screenshot(page, 'page-width-319');
    await page.setViewportSize({ width: 320, height: 700 });
    await page.waitForSelector('#too-narrow', { state: 'hidden' });
    await page.close();
  });

  it('the settings panel: toggled by its button, closed by a press outside', async () => {
    const page = await open(1200);
    await page.click('#view-btn');
    assert.equal(await page.isVisible('#view-panel'), true);
    assert.equal(await page.getAttribute('#view-btn', 'aria-expanded'), 'true');
    await page.click('#view-panel [data-theme="sepia"]');
    assert.equal(await page.isVisible('#view-panel'), true);
    await screenshot(page, 'page-settings-panel');
    await page.mouse.click(600, 400);
    assert.equal(await page.isVisible('#view-panel'), false);
    assert.equal(await page.getAttribute('#view-btn', 'aria-expanded'), 'false');
    await page.click('#view-btn');
    await page.click('#view-btn');
    assert.equal(await page.isVisible('#view-panel'), false);
    await page.close();
  });

  it('opening another panel closes the settings panel', async () => {
    const page = await open(1200);
    await page.click('#view-btn');
    await page.click('#toc-btn');
    assert.equal(await page.isVisible('#toc-panel'), true);
    assert.equal(await page.isVisible('#view-panel'), false);
    const shown = await page.$$eval('aside.side-panel, #view-panel', (els) =>
      els.filter((e) => !e.hidden).map((e) => e.id),
    );
    assert.deepEqual(shown, ['toc-panel']);
    await page.close();
  });

  it('narrow: the overflow pop-up carries the settings inline and closes on a tool click or a media change', async () => {
    const page = await open(700);
    await page.click('#more-btn');
    assert.equal(await page.getAttribute('#more-btn', 'aria-expanded'), 'true');
    assert.deepEqual(await visible(page, ['overflow-actions', 'view-panel', 'view-btn', 'toc-btn', 'search-input']), {
      'overflow-actions': true,
      'view-panel': true,
      'view-btn': false,
      'toc-btn': true,
      'search-input': true,
    });
    assert.equal(await page.getAttribute('#view-btn', 'aria-expanded'), 'true');
    await screenshot(page, 'page-narrow-overflow');
    // A press inside the pop-up keeps it; a tool click closes it.
    await page.click('#view-panel [data-theme="dark"]');
    assert.equal(await page.isVisible('#overflow-actions'), true);
    await page.click('#toc-btn');
    assert.equal(await page.evaluate(() => document.getElementById('toolbar').classList.contains('more-open')), false);
    assert.equal(await page.isHidden('#view-panel'), true);
    await page.click('#more-btn');
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.waitForFunction(() => !document.getElementById('toolbar').classList.contains('more-open'));
    assert.equal(await page.isHidden('#view-panel'), true);
    await page.close();
  });

  it('view modes show the tools of their view', async () => {
    const page = await open(1400);
    // (font-controls lives inside the settings panel and hides with view-settings.)
    const ids = [
      'view-settings',
      'scrap-btn',
      'bookmark-btn',
      'highlight-btn',
      'tts-btn',
      'search-box',
      'toc-btn',
      'zoom-controls',
      'pdf-annot-tools',
    ];
    const row = async (cls) => {
      await page.evaluate((cls) => {
        document.body.classList.remove('mode-audio', 'mode-divina', 'mode-pdf');
        if (cls) document.body.classList.add(cls);
      }, cls);
      const v = await visible(page, ids);
      return Object.keys(v).filter((k) => v[k]);
    };
    assert.deepEqual(await row(''), [
      'view-settings',
      'scrap-btn',
      'bookmark-btn',
      'highlight-btn',
      'tts-btn',
      'search-box',
      'toc-btn',
    ]);
    assert.deepEqual(await row('mode-audio'), []);
    assert.deepEqual(await row('mode-divina'), ['zoom-controls']);
    assert.deepEqual(await row('mode-pdf'), ['search-box', 'toc-btn', 'zoom-controls', 'pdf-annot-tools']);
    await screenshot(page, 'page-mode-pdf');
    await page.close();
  });
});
