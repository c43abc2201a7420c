// The library screen in headless Chromium with a stand-in bridge.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  freshStorage,
  installStandInBridge,
  invokes,
  launchBrowser,
  requireBuiltPage,
  screenshot,
  startServer,
  storedEvents,
} from './harness.mjs';

const svgCover = (color) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="200" height="300"><rect width="200" height="300" fill="${color}"/></svg>`)}`;

const books = () => [
  {
    file: 'a1b2c3d4e5f60718-little-prince.epub',
    kind: 'plain',
    title: '어린 왕자',
    author: '생텍쥐페리',
    identifier: 'urn:prince',
    cover: svgCover('#c9d6ff'),
    size: 1_536,
    openedAt: 1_700_000_300,
    readable: true,
    current: true,
  },
  {
    file: '00ff00ff00ff00ff-stars.epub',
    kind: 'plain',
    title: 'Counting Stars',
    author: null,
    identifier: 'urn:stars',
    cover: null,
    size: 5_452_595,
    openedAt: 1_700_000_200,
    readable: true,
    current: false,
  },
  {
    file: '1234123412341234-broken.epub',
    kind: 'plain',
    title: '<b>망가진</b> 책',
    author: '누군가',
    identifier: '',
    cover: 'http://127.0.0.1:1/none.png',
    size: 209_715_200,
    openedAt: 1_700_000_100,
    readable: false,
    current: false,
  },
];

describe('library screen', () => {
  let site;
  let browser;
  before(async () => {
    requireBuiltPage();
    site = await startServer({
      routes: {
        '/lib/manifest.json': {
          headers: { 'x-book-key': 'q'.repeat(64) },
          body: { metadata: { identifier: 'urn:stars', title: 'Counting Stars' }, readingOrder: [] },
        },
      },
    });
    browser = await launchBrowser({ width: 1100, height: 760 });
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  /** The library on a fresh page with empty web storage (so sorted by recency). */
  async function libraryPage(answers = {}) {
    site.hits.length = 0;
    const page = await browser.newPage();
    await freshStorage(page);
    await installStandInBridge(page, {
      answers: { library_list: books(), initial_deep_link: null, library_open: site.url('/lib/'), ...answers },
    });
    await page.goto(site.url('/'));
    await page.waitForSelector('#library:not([hidden])');
    return page;
  }
  const titles = (page) => page.$$eval('#library-grid .lib-card .lib-title', (els) => els.map((e) => e.textContent));

  it('lists every book with badge, sizes, covers and placeholders', async () => {
    const page = await libraryPage();
    assert.deepEqual(await titles(page), ['어린 왕자', 'Counting Stars', '<b>망가진</b> 책']);
    assert.equal(await page.$$eval('#library-grid b', (els) => els.length), 0);
    assert.deepEqual(await page.$$eval('.lib-sub', (els) => els.map((e) => e.textContent)), [
      '생텍쥐페리 · 2 KB',
      '5.2 MB',
      '누군가 · 200 MB',
    ]);
    assert.equal(await page.textContent('.lib-card--current .lib-badge'), '읽는 중');
    // The broken cover fell back to the title placeholder.
    await page.waitForFunction(() => document.querySelectorAll('.lib-card--dead .lib-ph').length === 1);
    // The open book's delete button is disabled and invisible, even on hover.
    await page.hover('.lib-card--current');
    const del = await page.$eval('.lib-card--current .lib-del', (b) => ({
      disabled: b.disabled,
      vis: getComputedStyle(b).visibility,
      pe: getComputedStyle(b).pointerEvents,
    }));
    assert.deepEqual(del, { disabled: true, vis: 'hidden', pe: 'none' });
    await page.hover('[data-file="00ff00ff00ff00ff-stars.epub"]');
    await page.waitForFunction(
      () =>
        getComputedStyle(document.querySelector('[data-file="00ff00ff00ff00ff-stars.epub"] .lib-del')).opacity === '1',
    );
    const shows = (await storedEvents(page)).filter((e) => e.e === 'library_show');
    assert.deepEqual(
      shows.map((e) => e.count),
      [3],
    );
    await screenshot(page, 'page-library');
    await page.close();
  });

  it('searches, sorts and keeps the sort order across a reload', async () => {
    const page = await libraryPage();
    await page.fill('#library-search', 'COUNTING');
    assert.deepEqual(await titles(page), ['Counting Stars']);
    await page.fill('#library-search', '   ');
    assert.equal((await titles(page)).length, 3);
    await page.fill('#library-search', '없는 책');
    assert.deepEqual(await titles(page), []);
    assert.equal(await page.textContent('#library-empty'), '검색 결과가 없습니다.');
    assert.equal(await page.isVisible('#library-empty'), true);
    await page.fill('#library-search', '');
    await page.click('[data-sort="title"]');
    const expected = books()
      .map((b) => b.title)
      .sort((a, b) => a.localeCompare(b, 'ko'));
    assert.deepEqual(await titles(page), expected);
    assert.equal(await page.getAttribute('[data-sort="title"]', 'aria-pressed'), 'true');
    assert.equal((await invokes(page, 'library_list')).length, 1);
    await page.reload();
    await page.waitForSelector('#library:not([hidden])');
    assert.deepEqual(await titles(page), expected);
    assert.equal(await page.evaluate(() => localStorage.getItem('library:sort')), 'title');
    await page.close();
  });

  it('opens a book through library_open and hides the screen; refuses an unreadable one', async () => {
    const page = await libraryPage();
    await page.click('.lib-card--dead .lib-open');
    assert.equal(await page.textContent('#status'), '이 책 파일을 읽을 수 없습니다. 지우고 다시 받아 주세요.');
    assert.equal((await invokes(page, 'library_open')).length, 0);
    await page.click('[data-file="00ff00ff00ff00ff-stars.epub"] .lib-open');
    await page.waitForSelector('#library', { state: 'hidden' });
    assert.deepEqual(
      (await invokes(page, 'library_open')).map((c) => c.args),
      [{ file: '00ff00ff00ff00ff-stars.epub' }],
    );
    assert.ok(site.hits.includes('/lib/manifest.json'));
    const opens = (await storedEvents(page)).filter((e) => e.e === 'book_open');
    assert.deepEqual(
      opens.map((e) => e.source),
      ['library'],
    );
    // The toolbar's library button brings it back, listed afresh.
    await page.waitForFunction(() => !['', '로딩중'].includes(document.getElementById('status').textContent));
    const listed = (await invokes(page, 'library_list')).length;
    await page.click('#library-btn');
    await page.waitForSelector('#library:not([hidden])');
    assert.equal((await invokes(page, 'library_list')).length, listed + 1);
    await page.close();
  });

  it('removes a book after the question, with its reading state', async () => {
    const page = await libraryPage();
    await page.evaluate(() => {
      for (const k of [
        'resume:urn:stars',
        'scraps:urn:stars',
        'highlights:urn:stars',
        'screens:urn:stars:abcd',
        'zoom:urn:stars',
        'resume:urn:prince',
      ])
        localStorage.setItem(k, '1');
      window.__bridgeAsk = false;
    });
    await page.hover('[data-file="00ff00ff00ff00ff-stars.epub"]');
    await page.click('[data-file="00ff00ff00ff00ff-stars.epub"] .lib-del');
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.kind === 'ask'));
    assert.equal((await invokes(page, 'library_remove')).length, 0);
    const ask = (await page.evaluate(() => window.__bridgeLog)).find((c) => c.kind === 'ask');
    assert.deepEqual(ask.args, {
      message: "'Counting Stars'을(를) 이 기기에서 지울까요? 읽던 위치, 스크랩, 하이라이트도 함께 지워집니다.",
      title: '책 삭제',
    });
    await page.evaluate(() => {
      window.__bridgeAsk = true;
      window.__bridgeAnswers.library_list = window.__bridgeAnswers.library_list.filter(
        (b) => b.file !== '00ff00ff00ff00ff-stars.epub',
      );
    });
    await page.click('[data-file="00ff00ff00ff00ff-stars.epub"] .lib-del');
    await page.waitForFunction(() => document.querySelectorAll('#library-grid .lib-card').length === 2);
    assert.deepEqual(
      (await invokes(page, 'library_remove')).map((c) => c.args),
      [{ file: '00ff00ff00ff00ff-stars.epub' }],
    );
    const left = await page.evaluate(() =>
      Object.keys(localStorage)
        .filter((k) => k.includes('urn:'))
        .sort(),
    );
    assert.deepEqual(left, ['resume:urn:prince', 'zoom:urn:stars']);
    const removed = (await storedEvents(page)).filter((e) => e.e === 'library_remove');
    assert.deepEqual(
      removed.map((e) => e.kind),
      ['plain'],
    );
    await page.close();
  });

  it('an empty library says so whatever the search', async () => {
    const page = await libraryPage({ library_list: [] });
    assert.equal(
      await page.textContent('#library-empty'),
      '받아 둔 책이 없습니다. 서재 페이지나 포털에서 책 제목을 누르면 여기에 쌓입니다.',
    );
    await page.fill('#library-search', 'x');
    assert.equal(
      await page.textContent('#library-empty'),
      '받아 둔 책이 없습니다. 서재 페이지나 포털에서 책 제목을 누르면 여기에 쌓입니다.',
    );
    await page.click('#library-close');
    assert.equal(await page.isHidden('#library'), true);
    await page.close();
  });

  it('with a coarse pointer the delete buttons always show and controls grow to 44px', async () => {
    const touch = await launchBrowser({ width: 900, height: 700, hasTouch: true });
    try {
      const page = await touch.newPage();
      await installStandInBridge(page, { answers: { library_list: books(), initial_deep_link: null } });
      await page.goto(site.url('/'));
      await page.waitForSelector('#library:not([hidden])');
      const state = await page.evaluate(() => ({
        size: getComputedStyle(document.documentElement).getPropertyValue('--ui-control-size').trim(),
        dels: [...document.querySelectorAll('.lib-del')].map((b) => [
          b.disabled,
          getComputedStyle(b).opacity,
          getComputedStyle(b).visibility,
        ]),
      }));
      assert.equal(state.size, '44px');
      assert.deepEqual(state.dels, [
        [true, '0', 'hidden'],
        [false, '1', 'visible'],
        [false, '1', 'visible'],
      ]);
    } finally {
      await touch.close();
    }
  });

  it('narrow: smaller columns and a wrapped head', async () => {
    const page = await libraryPage();
    await page.setViewportSize({ width: 400, height: 700 });
    const cols = await page.$eval('#library-grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
    assert.equal(cols, 3);
    const head = await page.evaluate(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect();
      return {
        searchTop: r('library-search').top,
        closeTop: r('library-close').top,
        searchWidth: r('library-search').width,
      };
    });
    assert.ok(head.searchTop > head.closeTop);
    await screenshot(page, 'page-library-narrow');
    await page.close();
  });
});
