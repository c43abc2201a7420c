// The paginated EPUB view in headless Chromium, on a generated right-to-left
// publication served from loopback: pagination, page turns by tap and keys, the
// column switch keeping the place, reading preferences, and the book-script guard.
// The view module is bundled with Vite into a test page that carries the toolbar
// controls the view drives and a stand-in bridge that records every command.

import { before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { writeRtlPublication } from './fixtures.mjs';
import {
  bookSiteForTests,
  bridgeLog,
  freshStorage,
  installStandInBridge,
  outDir,
  pageDelaysRunOut,
  repoRoot,
  shownChapter,
  waitUntil,
} from './harness.mjs';

const viewer = join(repoRoot, 'viewer');

const PAGE = `<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>epub view test</title>
<style>
  * { margin: 0; padding: 0; box-sizing: border-box; }
  [hidden] { display: none !important; }
  html, body { height: 100%; }
  body { display: flex; flex-direction: column; font-family: sans-serif; }
  #toolbar { display: flex; gap: 4px; padding: 4px; flex-wrap: nowrap; min-height: 40px; }
  #reader-container { position: relative; flex: 1; overflow: hidden; display: flex; justify-content: center; }
  .nav-host { position: absolute; inset: 0; }
  #status { font-size: .8rem; }
  #view-settings { position: relative; }
  #view-panel { position: absolute; top: 100%; left: 0; z-index: 40; background: #fff; min-width: 292px; border: 1px solid #ccc; }
  .vs-opt.active { background: #4f5fd5; color: #fff; }
</style>
<script type="module" src="/app/entry.js"></script>
</head><body>
<header id="toolbar" role="toolbar">
  <button id="more-btn" aria-expanded="false">더보기</button>
  <div id="overflow-actions">
    <button id="toc-btn">목차</button>
    <div id="view-settings"><button id="view-btn" aria-expanded="false">설정</button>
      <div id="view-panel" hidden>
        <button class="vs-opt" data-view="2col">두쪽</button><button class="vs-opt" data-view="1col">한쪽</button><button class="vs-opt" data-view="scroll">스크롤</button>
        <div id="font-controls"><button id="font-dec-btn">-</button><span id="font-size-label">100%</span><button id="font-inc-btn">+</button></div>
        <button class="vs-opt" data-theme="light">밝게</button><button class="vs-opt" data-theme="sepia">세피아</button><button class="vs-opt" data-theme="dark">다크</button>
        <select id="font-family-sel"><option value="">원본</option><option value="Batang, serif">명조</option><option value="'Malgun Gothic', sans-serif">고딕</option></select>
        <select id="line-height-sel"><option value="">기본</option><option value="1.2">좁게</option><option value="1.6">보통</option><option value="2">넓게</option></select>
      </div>
    </div>
  </div>
  <span id="book-title"></span>
  <div id="page-nav"><button id="first-btn">처음</button><button id="prev-btn">이전</button><input id="page-input" type="number" value="1"><span id="page-total">/ ?</span><button id="next-btn">다음</button><button id="last-btn">끝</button></div>
</header>
<aside id="toc-panel" hidden></aside><aside id="search-panel" hidden></aside><aside id="scrap-panel" hidden></aside>
<aside id="highlight-panel" hidden></aside><aside id="tts-panel" hidden></aside>
<main id="reader-container"></main>
<div id="too-narrow" hidden>창이 좁아 본문을 표시할 수 없습니다.</div>
<div id="status"></div>
</body></html>`;

// The stand-in bridge records every command; the test reads `window.__calls`.
const ENTRY = `
import { openEpubView } from ${JSON.stringify(join(viewer, 'src/epub/view.ts'))};
import { readingDirection } from ${JSON.stringify(join(viewer, 'src/book.ts'))};
import { readManifest } from ${JSON.stringify(join(viewer, 'src/manifest.ts'))};
import { reading, setBookView, setReadingDir } from ${JSON.stringify(join(viewer, 'src/state.ts'))};
import { initToolbar } from ${JSON.stringify(join(viewer, 'src/toolbar.ts'))};
import { currentLocation } from ${JSON.stringify(join(viewer, 'src/epub/layout.ts'))};
import { epubView } from ${JSON.stringify(join(viewer, 'src/epub/view-state.ts'))};
window.__calls = [];
window.__TARVO__ = { invoke: async (cmd) => { window.__calls.push(cmd); return null; } };
// As the shell does: the toolbar wired once, and turning the view shown through its hooks.
initToolbar();
async function open(manifestUrl) {
  const url = new URL(manifestUrl, location.href).href;
  const manifest = readManifest(await (await fetch(url)).json());
  const container = document.getElementById('reader-container');
  setBookView(null, null);
  if (window.__handle) await window.__handle.cleanup();
  container.replaceChildren();
  // The shell sets the open book's direction before it opens a view.
  setReadingDir(readingDirection(manifest.model) ?? 'ltr');
  window.__handle = await openEpubView({
    container, baseUrl: url, manifest,
    bookId: manifest.model.metadata.identifier || url,
    rtl: () => readingDirection(manifest.model) === 'rtl',
    setPage() {},
  });
  setBookView('book', window.__handle);
}
window.__epub = { open, reading, currentLocation, epubView };
const q = new URLSearchParams(location.search).get('manifest');
open(q).then(() => { window.__ready = true; }, (e) => { window.__error = String(e); });
`;

async function importViewerModule(name) {
  const pkgDir = join(viewer, 'node_modules', name);
  const pkg = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8'));
  const exp = pkg.exports?.['.'];
  const entry = typeof exp === 'string' ? exp : (exp?.import ?? exp?.default ?? pkg.module ?? pkg.main);
  return import(pathToFileURL(join(pkgDir, entry)).href);
}

async function buildEntry(dir) {
  const { build } = await importViewerModule('vite');
  const entry = join(dir, 'entry.ts');
  writeFileSync(entry, ENTRY);
  await build({
    configFile: false,
    root: viewer,
    logLevel: 'warn',
    build: {
      outDir: join(dir, 'app'),
      emptyOutDir: true,
      minify: false,
      target: 'es2022',
      lib: { entry, formats: ['es'], fileName: () => 'entry.js' },
    },
  });
}

describe('EPUB view in Chromium (right-to-left publication)', () => {
  const site = bookSiteForTests({
    prefix: 'epubview-',
    write: async (dir) => {
      writeRtlPublication(join(dir, 'rtl'));
      writeRtlPublication(join(dir, 'rtl2'), { id: 'urn:test:rtl2', title: '둘째 책' });
      writeRtlPublication(join(dir, 'ltr'), { id: 'urn:test:ltr', title: 'Test book', rtl: false });
      writeFileSync(join(dir, 'index.html'), PAGE);
      await buildEntry(dir);
      return { root: dir };
    },
    viewport: { width: 1280, height: 800 },
  });
  let page;
  let base;

  before(() => {
    base = site.server.url('/');
    mkdirSync(outDir, { recursive: true });
  });

  // Every test reads the right-to-left book from its start, on a page of its own with the
  // default settings and empty web storage.
  beforeEach(async () => {
    await page?.close();
    page = await site.browser.newPage();
    await freshStorage(page);
    await page.goto(`${base}index.html?manifest=/rtl/manifest.json`);
    await page.waitForFunction(() => window.__ready || window.__error, null, { timeout: 30_000 });
    assert.equal(await page.evaluate(() => window.__error ?? null), null);
    await settle();
  });

  /** Waits until the layout chain is idle and the shown frame rests on a screen. */
  async function settle() {
    await page.waitForFunction(() => window.__epub.epubView.pending === 0, null, { timeout: 30_000 });
    await waitUntil(
      'the view at rest',
      () => shownChapter(page),
      (c) => c?.shown != null,
    );
  }

  /** Waits (up to a limit) until the navigator lays the book out in `n` columns, then settles. */
  async function columns(n) {
    await page
      .waitForFunction((n) => window.__epub.reading.nav.settings.columnCount === n, n, { timeout: 15_000 })
      .catch(() => {});
    await settle();
  }

  /** Waits (up to a limit) until the reading place satisfies `pred`, then gives the place. */
  async function placeWhen(pred) {
    await settle();
    return waitUntil('the reading place', place, (p) => p && pred(p)).catch(() => place());
  }

  const place = () =>
    page.evaluate(() => {
      const l = window.__epub.currentLocation();
      return l ? { href: l.href, progression: l.locations.progression, position: l.locations.position } : null;
    });

  /** The navigator's visible frame as a Playwright frame. */
  async function contentFrame() {
    const handle = await page.evaluateHandle(() =>
      [...document.querySelectorAll('#reader-container iframe')].find(
        (f) => f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== 'hidden',
      ),
    );
    return handle.asElement().contentFrame();
  }

  const shot = (name) => page.screenshot({ path: join(outDir, `epub-${name}.png`) });

  it('lays the right-to-left book out in pages and columns', async () => {
    const info = await page.evaluate(() => ({
      readdir: document.documentElement.dataset.readdir,
      cols: window.__epub.reading.nav.settings.columnCount,
      marked: document.querySelector('.vs-opt.active[data-view]')?.dataset.view,
      title: document.getElementById('book-title').textContent,
    }));
    assert.deepEqual(info, { readdir: 'rtl', cols: 2, marked: '2col', title: 'كتاب الاختبار' });
    const frame = await contentFrame();
    const geometry = await frame.evaluate(() => {
      const el = document.scrollingElement;
      return { scrollWidth: el.scrollWidth, width: window.innerWidth, dir: getComputedStyle(document.body).direction };
    });
    assert.ok(geometry.scrollWidth >= 2 * geometry.width, `chapter spans several pages: ${JSON.stringify(geometry)}`);
    assert.equal(geometry.dir, 'rtl');
    const p = await place();
    assert.equal(p.href.endsWith('chapter1.xhtml'), true);
    assert.equal(p.progression, 0);
    await shot('rtl-first');
  });

  it('a book script cannot reach the bridge, though the same script runs when loaded bare', async () => {
    const frame = await contentFrame();
    const state = await frame.evaluate(() => ({
      ran: document.documentElement.getAttribute('data-book-script'),
      text: document.getElementById('c1p1')?.textContent ?? '',
    }));
    assert.equal(state.ran, null);
    assert.match(state.text, /فقرة 1-1/);
    assert.deepEqual(await page.evaluate(() => window.__calls), []);
    assert.equal(await page.title(), 'epub view test');

    // Control: the same chapter in a plain same-origin frame does call the stand-in bridge,
    // so the empty record above means the guard held, not that the probe was broken.
    await page.evaluate(
      (src) =>
        new Promise((ok) => {
          const f = document.createElement('iframe');
          f.style.display = 'none';
          f.onload = ok;
          f.src = src;
          document.body.appendChild(f);
        }),
      `${base}rtl/chapter1.xhtml`,
    );
    await page
      .waitForFunction(() => window.__calls.includes('wipe_app_data'), null, { timeout: 10_000 })
      .catch(() => {});
    const calls = await page.evaluate(() => window.__calls.splice(0));
    assert.ok(calls.includes('wipe_app_data'), `bare chapter reached the bridge: ${calls}`);
    await page.evaluate(() => {
      document.title = 'epub view test';
      document.querySelectorAll('body > iframe').forEach((f) => f.remove());
    });
  });

  it('a tap on the left and ArrowLeft go forward, PageUp goes back', async () => {
    const start = await place();
    const host = await page.locator('#nav-host').boundingBox();
    await page.mouse.click(host.x + 20, host.y + host.height / 2);
    const afterTap = await placeWhen((p) => p.progression > start.progression);
    assert.ok(afterTap.progression > start.progression, `tap went forward: ${JSON.stringify([start, afterTap])}`);
    await shot('rtl-after-tap');

    await page.keyboard.press('ArrowLeft');
    const afterKey = await placeWhen((p) => p.progression > afterTap.progression);
    assert.ok(
      afterKey.progression > afterTap.progression,
      `ArrowLeft went forward: ${JSON.stringify([afterTap, afterKey])}`,
    );

    await page.keyboard.press('PageUp');
    const back = await placeWhen((p) => Math.abs(p.progression - afterTap.progression) < 1e-6);
    assert.ok(
      Math.abs(back.progression - afterTap.progression) < 1e-6,
      `PageUp went back: ${JSON.stringify([afterKey, back])}`,
    );

    // A tap in the middle does nothing.
    await page.mouse.click(host.x + host.width / 2, host.y + host.height / 2);
    await pageDelaysRunOut(page);
    await settle();
    assert.deepEqual(await place(), back);
  });

  it('page keys pressed on the page itself turn too, but not while typing in a field', async () => {
    const before = await place();
    await page.click('#book-title');
    await page.keyboard.press('ArrowLeft');
    const forward = await placeWhen((p) => p.progression > before.progression || p.href !== before.href);
    assert.ok(
      forward.progression > before.progression || forward.href !== before.href,
      JSON.stringify([before, forward]),
    );
    await page.focus('#page-input');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('PageUp');
    await pageDelaysRunOut(page);
    await settle();
    assert.deepEqual(await place(), forward);
    await page.keyboard.press('Escape');
    await page.click('#book-title');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await placeWhen((p) => p.href === before.href && p.progression === before.progression), before);
  });

  it("bridge messages on the window do not reach the navigator's frame channels", async () => {
    // The application's bridge talks through window messages; the navigator would warn
    // about each, and those warnings travel back over the bridge to the native log.
    // Each warning carries the message's data; a plain message posted after the bridge message
    // warns after it would have, so once that one is seen every warning of the first is in.
    const warned = [];
    const onConsole = async (m) => {
      if (m.type() !== 'warning' || !m.text().startsWith('Ignoring')) return;
      warned.push(
        await m
          .args()[1]
          ?.evaluate((data) => JSON.stringify(data))
          .catch(() => null),
      );
    };
    page.on('console', onConsole);
    const bridgeMessage = { __tarvo: 'call', id: 1, name: 'log:write', args: {} };
    const other = { other: 1 };
    await page.evaluate(
      ([a, b]) => {
        window.postMessage(a, location.origin);
        window.postMessage(b, location.origin);
      },
      [bridgeMessage, other],
    );
    // Other messages still reach the channels (each warns), so the absence below means something.
    await waitUntil(
      'the warning for the plain message',
      () => warned,
      (w) => w.includes(JSON.stringify(other)),
    );
    page.off('console', onConsole);
    assert.ok(!warned.includes(JSON.stringify(bridgeMessage)), JSON.stringify(warned));
  });

  it('a tap right after a context menu in the frame does not turn', async () => {
    const before = await place();
    const frame = await contentFrame();
    await frame.evaluate(() => document.body.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true })));
    const host = await page.locator('#nav-host').boundingBox();
    await page.mouse.click(host.x + 20, host.y + host.height / 2);
    await pageDelaysRunOut(page);
    await settle();
    assert.deepEqual(await place(), before);
  });

  it('a web link in the text is not followed', async () => {
    await page.evaluate(() => {
      const nav = window.__epub.reading.nav;
      const last = window.__epub.reading.positions.filter((p) => p.href.endsWith('chapter1.xhtml')).at(-1);
      return new Promise((ok) => nav.go(last.copyWithLocations({ progression: 0.999999 }), false, ok));
    });
    await settle();
    const frame = await contentFrame();
    const box = await frame.evaluate(() => {
      const r = document.querySelector('a[href^="https:"]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: window.innerWidth };
    });
    assert.ok(box.x > 0 && box.x < box.w, `link on the shown page: ${JSON.stringify(box)}`);
    const host = await page.locator('#nav-host').boundingBox();
    const url = page.url();
    const pages = site.browser.context.pages().length;
    await page.mouse.click(host.x + box.x, host.y + box.y);
    await pageDelaysRunOut(page);
    await settle();
    assert.equal(page.url(), url);
    assert.equal(site.browser.context.pages().length, pages, 'no new window');
    assert.equal((await place()).href, 'chapter1.xhtml');
  });

  it('the page buttons turn in reading order', async () => {
    const before = await place();
    await page.click('#next-btn');
    const next = await placeWhen((p) => p.progression > before.progression);
    assert.ok(next.progression > before.progression);
    await page.click('#prev-btn');
    assert.ok(
      Math.abs(
        (await placeWhen((p) => Math.abs(p.progression - before.progression) < 1e-6)).progression - before.progression,
      ) < 1e-6,
    );
  });

  it('switching two columns to one keeps the reading place', async () => {
    // Into the middle of the second chapter, away from any chapter start.
    await page.evaluate(() => {
      const nav = window.__epub.reading.nav;
      const start = window.__epub.reading.positions.find((p) => p.href.endsWith('chapter2.xhtml'));
      return new Promise((ok) => nav.go(start, false, ok));
    });
    await settle();
    await page.keyboard.press('ArrowLeft');
    const before = await placeWhen((p) => p.href.endsWith('chapter2.xhtml') && p.progression > 0);
    assert.ok(before.href.endsWith('chapter2.xhtml') && before.progression > 0, JSON.stringify(before));
    const frame = await contentFrame();
    const firstVisible = () =>
      frame.evaluate(() => {
        const ps = [...document.querySelectorAll('p[id]')];
        const w = window.innerWidth;
        const seen = ps.filter((p) => {
          const r = p.getBoundingClientRect();
          return r.right > 0 && r.left < w;
        });
        return seen.map((p) => p.id);
      });
    const seenBefore = await firstVisible();
    await page.click('#view-btn');
    await page.click('.vs-opt[data-view="1col"]');
    await columns(1);
    const after = await placeWhen((p) => p.href === before.href && p.progression > 0);
    const cols = await page.evaluate(() => window.__epub.reading.nav.settings.columnCount);
    assert.equal(cols, 1);
    assert.equal(after.href, before.href);
    const seenAfter = await (
      await contentFrame()
    ).evaluate(() => {
      const w = window.innerWidth;
      return [...document.querySelectorAll('p[id]')]
        .filter((p) => {
          const r = p.getBoundingClientRect();
          return r.right > 0 && r.left < w;
        })
        .map((p) => p.id);
    });
    assert.ok(
      seenAfter.some((id) => seenBefore.includes(id)),
      `one column still shows text of the two-column page: ${seenBefore} / ${seenAfter}`,
    );
    assert.ok(
      !seenAfter.includes('c2p1') && after.progression > 0,
      `not back at the chapter start: ${JSON.stringify(after)}`,
    );
    await shot('rtl-1col');
    assert.equal(await page.evaluate(() => document.querySelector('.vs-opt.active[data-view]')?.dataset.view), '1col');
    await page.click('.vs-opt[data-view="2col"]');
    await columns(2);
    assert.equal(await page.evaluate(() => window.__epub.reading.nav.settings.columnCount), 2);
  });

  it('the window width decides the columns: 1023 px one, 1024 px two, 319 px the notice', async () => {
    const probe = () =>
      page.evaluate(() => ({
        cols: window.__epub.reading.nav.settings.columnCount,
        marked: document.querySelector('.vs-opt.active[data-view]')?.dataset.view,
        narrow: !document.getElementById('too-narrow').hidden,
      }));
    const probeWhen = (want) =>
      waitUntil('the layout for the width', probe, (p) => JSON.stringify(p) === JSON.stringify(want)).catch(() =>
        probe(),
      );
    await page.setViewportSize({ width: 1023, height: 800 });
    assert.deepEqual(await probeWhen({ cols: 1, marked: '1col', narrow: false }), {
      cols: 1,
      marked: '1col',
      narrow: false,
    });
    await page.setViewportSize({ width: 1024, height: 800 });
    assert.deepEqual(await probeWhen({ cols: 2, marked: '2col', narrow: false }), {
      cols: 2,
      marked: '2col',
      narrow: false,
    });
    await page.setViewportSize({ width: 319, height: 600 });
    await page
      .waitForFunction(() => !document.getElementById('too-narrow').hidden, null, { timeout: 15_000 })
      .catch(() => {});
    assert.equal((await probe()).narrow, true);
  });

  it('font size, theme, font family and line height change what is shown and last through the book', async () => {
    const frameStyle = async () =>
      (await contentFrame()).evaluate(() => {
        const p = document.querySelector('p[id]');
        const cs = getComputedStyle(p);
        // The navigator scales text by zooming the body.
        const zoom = parseFloat(getComputedStyle(document.body).zoom) || 1;
        return {
          fontSize: parseFloat(cs.fontSize) * zoom,
          lineHeight: parseFloat(cs.lineHeight) / parseFloat(cs.fontSize),
          headingHeight: document.querySelector('h1').getBoundingClientRect().height,
          fontFamily: cs.fontFamily,
          color: cs.color,
          bg: getComputedStyle(document.documentElement).backgroundColor,
        };
      });
    const base0 = await frameStyle();
    const pngBefore = await page.screenshot();
    if (await page.isHidden('#view-panel')) await page.click('#view-btn');

    await page.click('#font-inc-btn');
    await page.click('#font-inc-btn');
    await settle();
    assert.equal(await page.textContent('#font-size-label'), '120%');
    await page.click('.vs-opt[data-theme="dark"]');
    await page.selectOption('#font-family-sel', 'Batang, serif');
    await page.selectOption('#line-height-sel', '2');
    await settle();
    // Each choice reaches the frame as the navigator applies it.
    const applied = (st) =>
      st.fontSize > base0.fontSize &&
      st.bg === 'rgb(18, 18, 18)' &&
      /Batang/.test(st.fontFamily) &&
      st.lineHeight === 2;
    const changed = await waitUntil('the choices in the frame', frameStyle, applied).catch(() => frameStyle());
    assert.ok(changed.fontSize > base0.fontSize, `font grew: ${base0.fontSize} -> ${changed.fontSize}`);
    assert.ok(changed.headingHeight > base0.headingHeight, 'text takes more room');
    assert.equal(changed.bg, 'rgb(18, 18, 18)');
    assert.equal(changed.color, 'rgb(224, 224, 224)');
    assert.match(changed.fontFamily, /Batang/);
    assert.equal(changed.lineHeight, 2);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.getElementById('reader-container')).backgroundColor),
      'rgb(18, 18, 18)',
    );
    const pngAfter = await page.screenshot({ path: join(outDir, 'epub-rtl-dark-large.png') });
    assert.notDeepEqual(pngAfter, pngBefore);

    // Into the next chapter: a new frame, the same preferences.
    await page.evaluate(() => {
      const nav = window.__epub.reading.nav;
      const next = window.__epub.reading.positions.find((p) => p.href.endsWith('chapter2.xhtml'));
      return new Promise((ok) => nav.go(next, false, ok));
    });
    assert.equal((await placeWhen((p) => p.href.endsWith('chapter2.xhtml'))).href.endsWith('chapter2.xhtml'), true);
    const inChapter2 = await waitUntil('the choices in the new frame', frameStyle, applied).catch(() => frameStyle());
    assert.deepEqual(inChapter2, changed);
    // The font change settling after the move must not take the reader back to where it began.
    await settle();
    assert.ok((await place()).href.endsWith('chapter2.xhtml'), 'still in chapter 2 once the layout is at rest');
    await shot('rtl-chapter2-dark');
  });

  it('a second book starts from the navigator defaults while the controls keep their choice', async () => {
    await page.click('#view-btn');
    await page.click('#font-inc-btn');
    await page.click('.vs-opt[data-theme="dark"]');
    await page.selectOption('#font-family-sel', 'Batang, serif');
    await page.waitForFunction(() => document.getElementById('font-size-label').textContent === '110%');
    await settle();
    await page.setViewportSize({ width: 1000, height: 800 });
    await columns(1);
    await page.evaluate(() => window.__epub.open('/rtl2/manifest.json'));
    await page.waitForFunction(() => document.getElementById('book-title').textContent === '둘째 책', null, {
      timeout: 30_000,
    });
    await settle();
    // Under 1024 px the new navigator comes up in one column.
    assert.equal(await page.evaluate(() => window.__epub.reading.nav.settings.columnCount), 1);
    assert.equal(await page.textContent('#font-size-label'), '100%');
    assert.equal(await page.textContent('#book-title'), '둘째 책');
    assert.equal(await page.inputValue('#font-family-sel'), 'Batang, serif');
    assert.equal(
      await page.evaluate(() => document.querySelector('.vs-opt.active[data-theme]')?.dataset.theme),
      'dark',
    );
    const frame = await contentFrame();
    const zoom = await frame.evaluate(() => getComputedStyle(document.body).zoom);
    assert.equal(zoom, '1');
    // The new book's page is in the theme the controls show.
    assert.match(await frame.evaluate(() => document.documentElement.getAttribute('style') ?? ''), /#121212/i);
    assert.deepEqual(await page.evaluate(() => window.__calls), []);
  });

  it('a left-to-right book turns the other way round', async () => {
    await page.evaluate(() => window.__epub.open('/ltr/manifest.json'));
    await page.waitForFunction(() => document.getElementById('book-title').textContent === 'Test book', null, {
      timeout: 30_000,
    });
    await settle();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.readdir), 'ltr');
    const start = await place();
    const host = await page.locator('#nav-host').boundingBox();
    await page.mouse.click(host.x + host.width - 20, host.y + host.height / 2);
    const afterTap = await placeWhen((p) => p.progression > start.progression);
    assert.ok(afterTap.progression > start.progression, `right tap went forward: ${JSON.stringify([start, afterTap])}`);
    await page.keyboard.press('ArrowRight');
    const afterKey = await placeWhen((p) => p.progression > afterTap.progression);
    assert.ok(afterKey.progression > afterTap.progression, JSON.stringify([afterTap, afterKey]));
    await page.keyboard.press('ArrowLeft');
    assert.ok(
      Math.abs(
        (await placeWhen((p) => Math.abs(p.progression - afterTap.progression) < 1e-6)).progression -
          afterTap.progression,
      ) < 1e-6,
    );
    await page.mouse.click(host.x + 20, host.y + host.height / 2);
    assert.deepEqual(
      await placeWhen(
        (p) => p.href === start.href && p.progression === start.progression && p.position === start.position,
      ),
      start,
    );
    await shot('ltr-first');
  });
});

describe('the built page reading "/rtl/manifest.json" with the stand-in bridge', () => {
  const site = bookSiteForTests({
    prefix: 'epubpage-',
    write: (dir) => {
      writeRtlPublication(join(dir, 'rtl'));
      return { mounts: { '/rtl/': join(dir, 'rtl') } };
    },
    viewport: { width: 1280, height: 800 },
  });
  let page;

  beforeEach(async () => {
    await page?.close();
    page = await site.browser.newPage();
    await freshStorage(page);
    await installStandInBridge(page);
    await page.goto(site.server.url('/index.html?manifest=/rtl/manifest.json'));
    await page.waitForFunction(() => document.getElementById('status').textContent === '완료', null, {
      timeout: 30_000,
    });
    // Every chapter counted, so that no relayout follows, and the frame at rest.
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30_000,
    });
    await waitUntil(
      'the view at rest',
      () => shownChapter(page),
      (c) => c?.shown != null,
    );
  });

  const frameState = () =>
    page.evaluate(() => {
      const f = [...document.querySelectorAll('#reader-container iframe')].find(
        (x) => x.getBoundingClientRect().width > 0 && getComputedStyle(x).visibility !== 'hidden',
      );
      const d = f.contentDocument;
      const r = f.getBoundingClientRect();
      return {
        href: f.contentWindow.location.href,
        scrollLeft: d.scrollingElement.scrollLeft,
        width: r.width,
        height: r.height,
        zoom: getComputedStyle(d.body).zoom,
        bg: getComputedStyle(d.documentElement).backgroundColor,
        scriptRan: d.documentElement.getAttribute('data-book-script'),
      };
    });

  it('shows the book in full-size frames, paged right to left, and the book script never reaches the bridge', async () => {
    const s = await frameState();
    assert.ok(s.width > 1000 && s.height > 600, `frame fills the reading area: ${JSON.stringify(s)}`);
    assert.equal(s.scriptRan, null);
    const calls = (await bridgeLog(page)).filter((c) => c.kind === 'invoke').map((c) => c.cmd);
    for (const forbidden of ['wipe_app_data', 'library_list', 'body_onload', 'img_onerror']) {
      assert.ok(!calls.includes(forbidden), `${forbidden} not called: ${calls}`);
    }
    assert.equal(await page.evaluate(() => document.documentElement.dataset.readdir), 'rtl');
    await page.screenshot({ path: join(outDir, 'epub-page-rtl-first.png') });
  });

  it('a tap on the left and ArrowLeft go forward, PageUp goes back; the settings persist through turns', async () => {
    // The frame's scroll position once it rests on a screen and satisfies `pred`.
    const frameWhen = async (pred) => {
      await waitUntil(
        'the view at rest',
        () => shownChapter(page),
        (c) => c?.shown != null,
      );
      return waitUntil('the frame', frameState, pred).catch(() => frameState());
    };
    const start = await frameState();
    const host = await page.locator('#nav-host').boundingBox();
    await page.mouse.click(host.x + 20, host.y + host.height / 2);
    const tapped = await frameWhen((f) => f.scrollLeft < start.scrollLeft);
    assert.ok(tapped.scrollLeft < start.scrollLeft, `tap moved forward: ${start.scrollLeft} -> ${tapped.scrollLeft}`);
    await page.keyboard.press('ArrowLeft');
    const keyed = await frameWhen((f) => f.scrollLeft < tapped.scrollLeft);
    assert.ok(keyed.scrollLeft < tapped.scrollLeft);
    await page.keyboard.press('PageUp');
    assert.equal((await frameWhen((f) => f.scrollLeft === tapped.scrollLeft)).scrollLeft, tapped.scrollLeft);

    await page.click('#view-btn');
    await page.click('#font-inc-btn');
    await page.click('.vs-opt[data-theme="sepia"]');
    await frameWhen((f) => f.zoom === '1.1' && f.bg === 'rgb(250, 244, 232)');
    assert.equal(await page.textContent('#font-size-label'), '110%');
    const restyled = await frameState();
    await page.click('#book-title');
    await page.keyboard.press('PageDown');
    const later = await frameWhen((f) => f.scrollLeft < restyled.scrollLeft || f.href !== restyled.href);
    assert.deepEqual([later.zoom, later.bg], ['1.1', 'rgb(250, 244, 232)']);
    await page.screenshot({ path: join(outDir, 'epub-page-rtl-sepia.png') });
  });
});
