// The page shell in headless Chromium with a stand-in bridge: start-up order,
// deep links, the download road, a failing manifest, and the plain browser.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  bridgeLog,
  emit,
  freshStorage,
  installStandInBridge,
  invokes,
  pageDelaysRunOut,
  launchBrowser,
  requireBuiltPage,
  screenshot,
  startServer,
  storedEvents,
} from './harness.mjs';
import { writeRtlPublication } from './fixtures.mjs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SERVER_FAIL = '서버에서 책을 받지 못했습니다. 서버가 켜져 있는지 확인해 주세요.';

const manifest = (id, extra = {}) => ({
  metadata: { ...(id ? { identifier: id } : {}), title: '시험 책', language: 'ar', ...extra },
  readingOrder: [{ href: 'c1.xhtml', type: 'application/xhtml+xml' }],
});

describe('page shell', () => {
  let site; // the page's own origin
  let remote; // another origin, as a publisher's web server
  let browser;

  let pubDir;
  before(async () => {
    requireBuiltPage();
    pubDir = mkdtempSync(join(tmpdir(), 'tarvo-pub-'));
    writeRtlPublication(join(pubDir, 'rtl'), { paras: 12 });
    site = await startServer({
      mounts: { '/pub/': pubDir },
      routes: {
        '/local/manifest.json': { headers: { 'x-book-key': 'k'.repeat(64) }, body: manifest(null) },
        '/books/a.json': { body: manifest('urn:a') },
        '/books/ltr.json': { body: manifest('urn:ltr', { language: 'en' }) },
        '/books/missing.json': { status: 404, body: 'gone' },
      },
    });
    remote = await startServer({
      root: null,
      routes: {
        '/pub/manifest.json': {
          headers: { 'x-local-openable': '1', 'x-content-sha256': 'ab'.repeat(32) },
          body: manifest('urn:remote'),
        },
        '/plain/manifest.json': { headers: { 'x-book-key': 'remote-key' }, body: manifest('urn:plain') },
      },
    });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await site?.close();
    await remote?.close();
    if (pubDir) rmSync(pubDir, { recursive: true, force: true });
  });

  /** A fresh page on empty storage but for `stored`; the servers' request lists start empty too. */
  async function freshPage(stored = {}) {
    site.hits.length = 0;
    remote.hits.length = 0;
    const page = await browser.newPage();
    await freshStorage(page, stored);
    return page;
  }

  async function appPage(answers, path = '/') {
    const page = await freshPage();
    await installStandInBridge(page, { answers: { library_list: [], initial_deep_link: null, ...answers } });
    await page.goto(site.url(path));
    return page;
  }
  const statusText = (page) => page.textContent('#status');
  const waitStatus = (page, pred) =>
    page.waitForFunction(
      (src) => new Function('s', `return ${src}`)(document.getElementById('status').textContent),
      pred.toString().replace(/^\(?s\)? =>/, ''),
    );
  const settled = (page) =>
    page.waitForFunction(() => !['', '로딩중'].includes(document.getElementById('status').textContent));

  it('listens to open-manifest before asking for the launch link, then shows the library', async () => {
    const page = await appPage({});
    await page.waitForSelector('#library:not([hidden])');
    const log = (await bridgeLog(page)).map((c) => `${c.kind}:${c.cmd ?? ''}`);
    const listenAt = log.indexOf('listen:open-manifest');
    const askAt = log.indexOf('invoke:initial_deep_link');
    assert.ok(listenAt >= 0 && askAt > listenAt, log.join(' '));
    assert.ok(log.indexOf('invoke:library_list') > askAt);
    await page.close();
  });

  it('a launch link loads the book instead of the library; later links arrive as events', async () => {
    const page = await appPage({ initial_deep_link: site.url('/books/a.json') });
    await settled(page);
    assert.equal(await page.isHidden('#library'), true);
    assert.equal((await invokes(page, 'library_list')).length, 0);
    assert.ok(site.hits.includes('/books/a.json'));
    await emit(page, 'open-manifest', site.url('/books/ltr.json'));
    await page.waitForFunction(() => document.documentElement.dataset.readdir === 'ltr');
    const opens = (await storedEvents(page)).filter((e) => e.e === 'book_open');
    assert.deepEqual(
      opens.map((e) => e.source),
      ['deeplink', 'deeplink'],
    );
    await page.close();
  });

  it('a query naming a book keeps the library hidden', async () => {
    const page = await appPage({}, '/?manifest=/books/a.json');
    await settled(page);
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'initial_deep_link'));
    assert.equal(await page.isHidden('#library'), true);
    const opens = (await storedEvents(page)).filter((e) => e.e === 'book_open');
    // The query's load begins before the queue starts; its event is not kept.
    assert.ok(opens.every((e) => e.source === 'query'));
    await page.close();
  });

  it('autoload with a file path goes through open_epub and counts as a deep link', async () => {
    const page = await appPage({ open_epub: site.url('/local/') }, '/?autoload=/home/u/책.epub');
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'open_epub'));
    await settled(page);
    assert.deepEqual(
      (await invokes(page, 'open_epub')).map((c) => c.args),
      [{ path: '/home/u/책.epub' }],
    );
    assert.ok(site.hits.includes('/local/manifest.json'));
    const opens = (await storedEvents(page)).filter((e) => e.e === 'book_open');
    assert.deepEqual(
      opens.map((e) => e.source),
      ['deeplink'],
    );
    await page.close();
  });

  it('epub with a web URL goes through open_epub_url without sha', async () => {
    const page = await appPage(
      { open_epub_url: site.url('/local/') },
      `/?epub=${encodeURIComponent('HTTPS://books.example/x.epub')}&autoload=/ignored`,
    );
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'open_epub_url'));
    assert.deepEqual(
      (await invokes(page, 'open_epub_url')).map((c) => c.args),
      [{ url: 'HTTPS://books.example/x.epub' }],
    );
    assert.equal((await invokes(page, 'open_epub')).length, 0);
    await page.close();
  });

  it('an x-local-openable manifest is downloaded through open_epub_url with "file" and sha', async () => {
    const page = await appPage({ open_epub_url: site.url('/local/') });
    await page.waitForSelector('#library:not([hidden])');
    await emit(page, 'open-manifest', remote.url('/pub/manifest.json'));
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'open_epub_url'));
    await settled(page);
    assert.deepEqual(
      (await invokes(page, 'open_epub_url')).map((c) => c.args),
      [{ url: remote.url('/pub/file'), sha: 'ab'.repeat(32) }],
    );
    assert.ok(site.hits.includes('/local/manifest.json'));
    assert.equal(await page.isHidden('#library'), true);
    const names = (await storedEvents(page)).map((e) => e.e);
    assert.equal(names.filter((n) => n === 'book_open').length, 1);
    assert.ok(!names.includes('book_open_fail'));
    await page.close();
  });

  it('a manifest on another origin without the header is read where it is', async () => {
    const page = await appPage({});
    await page.waitForSelector('#library:not([hidden])');
    await emit(page, 'open-manifest', remote.url('/plain/manifest.json'));
    await settled(page);
    assert.ok(remote.hits.includes('/plain/manifest.json'));
    assert.equal((await invokes(page, 'open_epub_url')).length, 0);
    await page.close();
  });

  it('a manifest answering 404 keeps the previous book', async () => {
    const page = await appPage({ initial_deep_link: site.url('/books/a.json') });
    await settled(page);
    // Whatever the first book shows (its view, or a marker where no view exists in this build).
    await page.evaluate(() => {
      const c = document.getElementById('reader-container');
      if (c.childElementCount === 0) c.innerHTML = '<p id="previous-book">앞 책</p>';
      document.getElementById('book-title').textContent ||= '앞 책';
    });
    const before = await page.evaluate(() => ({
      html: document.getElementById('reader-container').innerHTML,
      title: document.getElementById('book-title').textContent,
      dir: document.documentElement.dataset.readdir,
      body: document.body.className,
    }));
    await emit(page, 'open-manifest', site.url('/books/missing.json'));
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, SERVER_FAIL);
    const afterFail = await page.evaluate(() => ({
      html: document.getElementById('reader-container').innerHTML,
      title: document.getElementById('book-title').textContent,
      dir: document.documentElement.dataset.readdir,
      body: document.body.className,
    }));
    assert.deepEqual(afterFail, before);
    const fail = (await storedEvents(page)).filter((e) => e.e === 'book_open_fail');
    assert.equal(fail.length, 1);
    assert.equal(fail[0].reason, 'http');
    assert.equal(typeof fail[0].ms, 'number');
    await screenshot(page, 'page-manifest-404');
    await page.close();
  });

  it('a real book stays on screen when the next manifest answers 404', async () => {
    const page = await appPage({ initial_deep_link: site.url('/pub/rtl/manifest.json') });
    await page.waitForFunction(() => document.getElementById('status').textContent === '완료', null, {
      timeout: 20000,
    });
    const ok = (await storedEvents(page)).filter((e) => e.e === 'book_open_ok');
    assert.equal(ok.length, 1);
    assert.equal(ok[0].kind, 'book');
    assert.ok(ok[0].pages > 0, JSON.stringify(ok[0]));
    assert.equal(ok[0].book, 'urn:test:rtl');
    const snapshot = () =>
      page.evaluate(() => ({
        // The frames on screen: the navigator also keeps neighbouring chapters ready, hidden.
        frames: Array.from(document.querySelectorAll('#reader-container iframe')).filter(
          (f) => getComputedStyle(f).visibility !== 'hidden',
        ).length,
        title: document.getElementById('book-title').textContent,
        dir: document.documentElement.dataset.readdir,
      }));
    const before = await snapshot();
    assert.ok(before.frames > 0);
    assert.equal(before.dir, 'rtl');
    await emit(page, 'open-manifest', site.url('/books/missing.json'));
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, SERVER_FAIL);
    assert.deepEqual(await snapshot(), before);
    const fail = (await storedEvents(page)).filter((e) => e.e === 'book_open_fail');
    assert.deepEqual(
      fail.map((e) => [e.reason, e.book]),
      [['http', 'urn:test:rtl']],
    );
    await screenshot(page, 'page-real-book-after-404');
    await page.close();
  });

  it('console lines reach the native log', async () => {
    const page = await appPage({});
    await page.waitForSelector('#library:not([hidden])');
    await page.evaluate(() => console.warn('경고', { a: 1 }, new Error('bad', { cause: 'why' })));
    const lines = await page.evaluate(() => window.__nativeLog ?? []);
    const warn = lines.find((l) => l.level === 'warn');
    assert.ok(warn && warn.text.startsWith('경고 {"a":1} Error: bad'), JSON.stringify(lines));
    assert.ok(warn.text.endsWith('Caused by: why'));
    assert.ok(lines.some((l) => l.level === 'info' && l.text.startsWith('[UX] library_show')));
    await page.close();
  });

  it('uncaught errors and rejections are logged once per window', async () => {
    const page = await appPage({});
    await page.waitForSelector('#library:not([hidden])');
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error('터짐');
      });
      Promise.reject();
    });
    await page.waitForFunction(() => (window.__nativeLog ?? []).filter((l) => l.level === 'error').length >= 2);
    const errors = (await page.evaluate(() => window.__nativeLog))
      .filter((l) => l.level === 'error')
      .map((l) => l.text);
    assert.ok(
      errors.some((t) => t.startsWith('uncaught Error: 터짐')),
      errors.join('\n'),
    );
    assert.ok(errors.includes('unhandledrejection (사유 없음)'), errors.join('\n'));
    await page.close();
  });

  it('the open button (debug) opens a chosen file through open_epub with source "file"', async () => {
    const page = await appPage({ __dialog_open: '/books/한.epub', open_epub: site.url('/local/') }, '/?debug');
    await page.waitForSelector('#library:not([hidden])');
    await page.click('#library-close');
    await page.click('#open-btn');
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'open_epub'));
    const log = await page.evaluate(() => window.__bridgeLog);
    assert.deepEqual(log.find((c) => c.kind === 'openFile').args, {
      name: '출판물',
      extensions: ['epub', 'epub3', 'zip', 'webpub', 'lpf', 'audiobook', 'divina', 'daisy', 'pdf'],
    });
    assert.deepEqual(
      (await invokes(page, 'open_epub')).map((c) => c.args),
      [{ path: '/books/한.epub' }],
    );
    await page.waitForFunction(() =>
      JSON.parse(localStorage.getItem('track:buf') || '[]').some((e) => e.e === 'book_open' && e.source === 'file'),
    );
    await page.close();
  });

  it('the wipe button asks, wipes, and reports a failure', async () => {
    const page = await appPage({ wipe_app_data: ['/a', '/b'] });
    await page.waitForSelector('#library:not([hidden])');
    await page.click('#library-close');
    await page.click('#view-btn');
    await page.click('#wipe-data-btn');
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'wipe_app_data'));
    const ask = (await bridgeLog(page)).find((c) => c.kind === 'ask');
    assert.deepEqual(ask.args, {
      message: '받아둔 책, 읽던 위치, 설정, 로그를 모두 지우고 앱을 닫습니다. 계속할까요?',
      title: '앱 데이터 모두 삭제',
    });
    await page.waitForFunction(() => document.getElementById('status').textContent === '완료');
    assert.ok((await page.evaluate(() => window.__nativeLog)).some((l) => l.text === 'wiped: /a, /b'));
    await page.evaluate(() => (window.__bridgeAnswers.wipe_app_data = { __error: 'denied' }));
    assert.equal(await page.isVisible('#view-panel'), true);
    await page.click('#wipe-data-btn');
    await page.waitForFunction(
      () => document.getElementById('status').textContent === '앱 데이터를 지우지 못했습니다.',
    );
    await page.close();
  });

  it('rafshim replaces animation frames with 16 ms timers', async () => {
    const page = await appPage({}, '/?rafshim');
    await page.waitForSelector('#library:not([hidden])');
    const native = await page.evaluate(() => /\[native code\]/.test(String(window.requestAnimationFrame)));
    assert.equal(native, false);
    const t = await page.evaluate(() => new Promise((r) => requestAnimationFrame((ts) => r(typeof ts))));
    assert.equal(t, 'number');
    await page.close();
  });

  it('in a plain browser: no library, no events, the query book still loads', async () => {
    const page = await freshPage({ 'track:buf': '[{"e":"old","t":1}]' });
    await page.goto(site.url('/?manifest=/books/a.json'));
    await settled(page);
    assert.ok(site.hits.includes('/books/a.json'));
    await pageDelaysRunOut(page);
    assert.equal(await page.isHidden('#library'), true);
    assert.equal(await page.isHidden('#library-btn'), true);
    assert.equal(await page.isHidden('#wipe-data-btn'), true);
    assert.equal(await page.isHidden('#open-btn'), true);
    assert.equal(await page.evaluate(() => document.getElementById('tts-voices').hidden), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('track:buf')), '[{"e":"old","t":1}]');
    await page.goto(site.url('/?debug'));
    await page.waitForSelector('#open-btn', { state: 'visible', timeout: 10_000 }).catch(() => {});
    await pageDelaysRunOut(page);
    assert.equal(await page.isVisible('#open-btn'), true);
    assert.equal(await page.isHidden('#library'), true);
    assert.equal(await statusText(page), '');
    await page.close();
  });
});
