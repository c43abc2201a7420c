// Page numbers, search, bookmarks, resume and the continuous-scroll view on the built
// page in headless Chromium, over a generated book served from loopback: chapters of
// known length, an image-only chapter, a Korean file name and "1.xhtml" beside
// "11.xhtml". The page runs as in a plain browser (no native bridge).

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bookSiteForTests, freshStorage, pageDelaysRunOut, screenshot, shownChapter, waitUntil } from './harness.mjs';
import { bookRoutes, writePagesBook } from './pages-fixture.mjs';

const BOOK_ID = 'urn:test:pages';
const OPEN = '/?manifest=/book/manifest.json';
const BROKEN_ID = 'urn:test:broken';
/** A book served as a library file is: a new book key at every manifest answer, one fingerprint. */
const KEYED_ID = 'urn:test:keyed';
const KEYED_PRINT = '0123456789abcdef';
let keyedAnswers = 0;
const keyedBookKey = (n) => n.toString(16).padStart(16, 'f');
/**
 * Contents entries pointing into the middle of a chapter: [href#id, title]. The book opens at
 * the first chapter, so the first entry stays in the chapter shown, the second goes to another
 * and the third back within that one.
 */
const PARTS = [
  ['1.xhtml#c0-p20', '첫째 장 스무째 문단'],
  ['제3장.xhtml#c2-p30', '셋째 장 서른째 문단'],
  ['제3장.xhtml#c2-p14', '셋째 장 열넷째 문단'],
];

const site = bookSiteForTests({
  prefix: 'tarvo-pages-',
  write: (dir) => {
    writePagesBook(dir, { id: BOOK_ID });
    writePagesBook(join(dir, 'broken'), { id: BROKEN_ID, broken: 1 });
    writePagesBook(join(dir, 'parts'), { id: 'urn:test:parts', parts: PARTS });
    writePagesBook(join(dir, 'keyed'), { id: KEYED_ID });
    return {
      routes: {
        ...bookRoutes(join(dir, 'broken'), '/broken/'),
        ...bookRoutes(join(dir, 'parts'), '/parts/'),
        ...bookRoutes(join(dir, 'keyed'), '/keyed/'),
        '/keyed/manifest.json': (req, res) => {
          res.writeHead(200, {
            'Content-Type': 'application/json',
            'x-book-key': keyedBookKey(++keyedAnswers),
            'x-book-fingerprint': KEYED_PRINT,
          });
          res.end(readFileSync(join(dir, 'keyed', 'manifest.json')));
        },
        ...bookRoutes(dir),
      },
    };
  },
  viewport: { width: 1200, height: 800 },
});

const text = (page, id) => page.evaluate((i) => document.getElementById(i)?.textContent ?? '', id);
const field = (page) => page.evaluate(() => document.getElementById('page-input').value);
const totalOf = async (page) => Number((await text(page, 'page-total')).replace(/[^0-9]/g, ''));

async function waitTotal(page, timeout = 30000) {
  await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
    timeout,
  });
  return totalOf(page);
}

async function open(page, path = OPEN) {
  await page.goto(site.server.url(path));
  await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료', null, { timeout: 30000 });
}

/** A fresh page with the book at `path` open and every chapter counted; answers it and the page total. */
async function openCounted(path = OPEN) {
  const page = await freshPage();
  await open(page, path);
  return { page, total: await waitTotal(page) };
}

/** A fresh page on empty web storage (reloads keep what the test stored since). */
async function freshPage() {
  const page = await site.browser.newPage();
  await freshStorage(page);
  return page;
}

/** Waits until the shown chapter's frame rests on a screen (no turn under way). */
const atRest = (page) =>
  waitUntil(
    'the page at rest',
    () => shownChapter(page),
    (c) => c?.shown != null,
  );

/** Waits until the page field shows something other than `before` (false if the time runs out). */
async function fieldChange(page, before, timeout = 2500) {
  try {
    await page.waitForFunction((b) => document.getElementById('page-input').value !== b, before, { timeout });
  } catch {
    return false;
  }
  await atRest(page);
  return true;
}

/**
 * The page the counter stands on (two pages a screen), when its chapter's frame rests on the
 * counted screen; null otherwise.
 */
const counterPage = async (page) => {
  const c = await page.evaluate(() => {
    const pc = window.__pages.pageCounter;
    return { counts: pc.counts, chapter: pc.chapter, screen: pc.screen, href: pc.hrefs[pc.chapter] };
  });
  const frame = await shownChapter(page);
  if (!frame || frame.shown !== c.screen || !frame.doc.endsWith(`/${c.href}`)) return null;
  return c.counts.slice(0, c.chapter).reduce((a, b) => a + b, 0) * 2 + c.screen * 2 + 1;
};

/**
 * Types page n into the page field and waits until the reader has moved there: the counter
 * stands on page `want`, its frame at rest on that screen, and the field shows it.
 */
async function goPage(page, n, want = String(n)) {
  await page.fill('#page-input', String(n));
  await page.press('#page-input', 'Enter');
  await page.locator('#page-input').blur();
  await waitUntil(
    `the reader on page ${want}`,
    () => counterPage(page),
    (p) => String(p) === want,
  );
  await page.waitForFunction((w) => document.getElementById('page-input').value === w, want, { timeout: 8000 });
}

/** The chapters' screen counts as the page measured them. */
const counts = (page) => page.evaluate(() => window.__pages.pageCounter.counts);

/** The first page of chapter `i` in two columns (two pages a screen). */
const firstPageOf = (cs, i) => cs.slice(0, i).reduce((a, b) => a + b, 0) * 2 + 1;

/** Picks a view mode in the settings panel, opening the panel when it is closed. */
async function chooseView(page, mode) {
  if (await page.evaluate(() => document.getElementById('view-panel').hidden)) await page.click('#view-btn');
  await page.click(`.vs-opt[data-view="${mode}"]`);
}

const place = (page) =>
  page.evaluate(() => {
    const c = window.__pages.pageCounter;
    return { chapter: c.chapter, screen: c.screen, href: c.hrefs[c.chapter] };
  });

describe('page numbers', () => {
  it('shows a total that matches paging through the book, and page N goes to page N', async () => {
    const { page, total } = await openCounted();
    const counts = await page.evaluate(() => window.__pages.pageCounter.counts);
    assert.equal(counts.length, 6, 'one count per chapter, "1.xhtml" and "11.xhtml" apart');
    assert.ok(counts.every((c) => c >= 1));
    assert.equal(counts[3], 1, 'the image-only chapter is one screen');
    assert.equal(total, counts.reduce((a, b) => a + b, 0) * 2, 'two pages per screen in two columns');
    await screenshot(page, 'pages-total');

    // Page through the book with the next button, noting each page the field shows.
    const seen = [await field(page)];
    for (let i = 0; i < total; i++) {
      const before = seen[seen.length - 1];
      await page.click('#next-btn');
      if (!(await fieldChange(page, before))) break;
      seen.push(await field(page));
    }
    const expected = Array.from({ length: total / 2 }, (_, i) => String(i * 2 + 1));
    assert.deepEqual(seen, expected, 'every screen is counted once, in order');
    assert.equal((await place(page)).chapter, 5);
    await screenshot(page, 'pages-last');

    // Typing a page number goes there: an odd page and the even one after it are the same
    // spread (one in the middle of the book, whatever its total).
    const mid = String(Math.floor(total / 4) * 2 + 1);
    for (const [n, want] of [
      [mid, mid],
      [String(Number(mid) + 1), mid],
      ['0', '1'],
      [String(total + 40), String(total - 1)],
    ]) {
      await page.fill('#page-input', n);
      await page.press('#page-input', 'Enter');
      await page.locator('#page-input').blur();
      // The field holds what was typed at once; where the reader is tells whether it moved.
      await waitUntil(
        `the reader on page ${want}`,
        () => counterPage(page),
        (p) => String(p) === want,
      ).catch(() => {});
      await pageDelaysRunOut(page);
      assert.equal(String(await counterPage(page)), want, `typing ${n}: the page shown`);
      await page
        .waitForFunction((w) => document.getElementById('page-input').value === w, want, { timeout: 8000 })
        .catch(() => {});
      assert.equal(await field(page), want, `typing ${n}: the field`);
    }
    await page.close();
  });

  it('reopens from the cache without loading a chapter to measure, and recounts after a 1 px resize', async () => {
    const { page, total } = await openCounted();
    await page.evaluate(() => (window.__measure = []));
    await page.reload();
    await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료');
    assert.equal(await waitTotal(page), total);
    // the cached run ends after the size wait; let any stray worker show up
    await pageDelaysRunOut(page, 1500);
    assert.deepEqual(await page.evaluate(() => window.__measure ?? []), [], 'no chapter was laid out');
    const key = `screens:${BOOK_ID}:`;
    const cached = await page.evaluate((k) => localStorage.getItem(k), key);
    assert.ok(
      cached && JSON.parse(cached).counts.length === 6,
      'cached under screens:<bookId>: with an empty book key',
    );

    await page.setViewportSize({ width: 1200, height: 799 });
    await page.waitForFunction(() => document.getElementById('page-total').textContent === '/ –', null, {
      timeout: 5000,
    });
    await waitTotal(page);
    const { measured, hrefs, shown } = await page.evaluate(() => {
      const c = window.__pages.pageCounter;
      return { measured: window.__measure.map((m) => m.href), hrefs: c.hrefs, shown: c.hrefs[c.chapter] };
    });
    // The chapter on screen is counted from the navigator's own frame; every other one is laid out again.
    assert.deepEqual(new Set(measured), new Set(hrefs.filter((h) => h !== shown)));
    await page.close();
  });

  it('keeps the counts of the same content when its book key changes, and reads records stored under the book key', async () => {
    const { page, total } = await openCounted('/?manifest=/keyed/manifest.json');
    const key = `screens:${KEYED_ID}:${KEYED_PRINT}`;
    const stored = () => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('screens:')));
    assert.deepEqual(await stored(), [key]);

    // Reopened: another book key, the same fingerprint; then a record of an earlier version,
    // stored under the book key that the next answer carries.
    for (const legacy of [false, true]) {
      if (legacy) {
        await page.evaluate(
          ([from, to]) => {
            localStorage.setItem(to, localStorage.getItem(from));
            localStorage.removeItem(from);
          },
          [key, `screens:${KEYED_ID}:${keyedBookKey(keyedAnswers + 1)}`],
        );
      }
      await page.evaluate(() => (window.__measure = []));
      await page.reload();
      assert.equal(await waitTotal(page), total);
      await pageDelaysRunOut(page, 1500);
      assert.deepEqual(await page.evaluate(() => window.__measure ?? []), [], `legacy ${legacy}: no chapter laid out`);
      assert.deepEqual(await stored(), [key], `legacy ${legacy}: the record is kept under the fingerprint`);
    }
    await page.close();
  });
});

describe('search, bookmarks and resume', () => {
  it('finds hits in the body only and marks them', async () => {
    const { page } = await openCounted();
    await page.fill('#search-input', '머리말숨김');
    await page.press('#search-input', 'Enter');
    await page.waitForFunction(() => !document.getElementById('search-panel').hidden);
    assert.equal(await text(page, 'search-list'), '결과 없음', 'the head is not searched');

    await page.fill('#search-input', '  C0 문단 1');
    await page.click('#search-btn');
    await page.waitForFunction(
      () =>
        document.querySelectorAll('#search-list li').length > 0 &&
        document.getElementById('status').textContent === '완료',
    );
    const rows = await page.evaluate(() =>
      Array.from(document.querySelectorAll('#search-list li')).map((li) => ({
        where: li.querySelector('.where')?.textContent,
        mark: li.querySelector('mark')?.textContent,
      })),
    );
    // "c0 문단 1" occurs in 문단 1 and 10..19 of the first chapter.
    assert.equal(rows.length, 11);
    assert.ok(rows.every((r) => r.mark === 'c0 문단 1' && /^위치 \d+$/.test(r.where)));
    await screenshot(page, 'search-hits');
    // The hits in the chapter on screen are marked in its frame.
    const marked = await page.evaluate(() => {
      const w = document.querySelector('#nav-host iframe').contentWindow;
      return Array.from(w.CSS.highlights.values()).reduce((n, h) => n + h.size, 0);
    });
    assert.ok(marked >= 1, 'hits marked in the current chapter');
    await page.click('#search-close');
    await page.waitForFunction(() => {
      const w = document.querySelector('#nav-host iframe').contentWindow;
      return Array.from(w.CSS.highlights.values()).reduce((n, h) => n + h.size, 0) === 0;
    });
    await page.close();
  });

  it('lists the contents, an untitled item by its href, and moves to a chapter', async () => {
    const { page } = await openCounted();
    const third = String(firstPageOf(await counts(page), 2));
    await page.click('#toc-btn');
    const items = await page.evaluate(() =>
      Array.from(document.querySelectorAll('#toc-list li')).map((li) => li.textContent),
    );
    assert.deepEqual(items, ['첫째 장', '열한째 장', '셋째 장', '그림 장', '5.xhtml', '여섯째 장']);
    await page.click('#toc-list li:nth-child(3)');
    assert.ok(await page.evaluate(() => document.getElementById('toc-panel').hidden));
    await page.waitForFunction(() => window.__pages.pageCounter.chapter === 2, null, { timeout: 8000 });
    await page.waitForFunction((p) => document.getElementById('page-input').value === p, third);
    await page.close();
  });

  it('keeps a bookmark across a reload and labels it with its page', async () => {
    const { page, total: totalBefore } = await openCounted();
    const marked = Math.floor(totalBefore / 4) * 2 + 1;
    await goPage(page, marked);
    await page.click('#bookmark-btn');
    assert.ok(await page.evaluate(() => document.getElementById('bookmark-btn').classList.contains('active')));
    await page.reload();
    await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료');
    const total = await waitTotal(page);
    await page.click('#scrap-btn');
    const label = await page.evaluate(() => document.querySelector('#scrap-list li span')?.textContent);
    assert.equal(label, `${marked} / ${total}쪽`);
    await screenshot(page, 'bookmarks');
    await page.close();
  });

  it('offers to resume once pages are counted and takes the reader back', async () => {
    const { page } = await openCounted();
    // A page in the fifth chapter, past the image-only one.
    const back = firstPageOf(await counts(page), 4) + 2;
    await goPage(page, back);
    const where = await place(page);
    // The place is saved a moment after the reader stops turning.
    await waitUntil(
      `the place saved in ${where.href}`,
      () => page.evaluate((id) => JSON.parse(localStorage.getItem(`resume:${id}`)), BOOK_ID),
      (stored) => stored && decodeURIComponent(stored.href) === decodeURIComponent(where.href),
    );

    await page.reload();
    await page.waitForFunction(() => !document.getElementById('resume-ask').hidden, null, { timeout: 30000 });
    assert.match(await text(page, 'page-total'), /^\/ \d+$/, 'offered only once the total is known');
    assert.equal(await text(page, 'resume-ask-text'), `마지막으로 읽던 ${back}쪽 근처에서 이어볼까요?`);
    await screenshot(page, 'resume-offer');
    await page.click('#resume-ask-yes');
    await page.waitForFunction((p) => document.getElementById('page-input').value === p, String(back), {
      timeout: 8000,
    });
    assert.ok(await page.evaluate(() => document.getElementById('resume-ask').hidden));
    await page.close();
  });
});

describe('a chapter that is not well-formed', () => {
  it('is shown, counted and searched like the others, and the resume offer comes with the total', async () => {
    const page = await freshPage();
    await page.goto(site.server.url('/'));
    const stored = { href: '5.xhtml', type: 'application/xhtml+xml', progression: 0.5, at: 1 };
    await page.evaluate(([id, v]) => localStorage.setItem(`resume:${id}`, JSON.stringify(v)), [BROKEN_ID, stored]);
    await open(page, '/?manifest=/broken/manifest.json');
    await page.waitForFunction(() => !document.getElementById('resume-ask').hidden, null, { timeout: 30000 });
    const total = await waitTotal(page);
    const state = await page.evaluate(() => {
      const c = window.__pages.pageCounter;
      return { counts: c.counts, failed: [...c.failed] };
    });
    assert.ok(state.counts[1] >= 1, 'the repaired chapter is counted');
    assert.deepEqual(state.failed, []);
    assert.equal(total, state.counts.reduce((a, b) => a + b, 0) * 2);
    assert.match(await text(page, 'resume-ask-text'), /^마지막으로 읽던 \d+쪽 근처에서 이어볼까요\?$/);
    await page.click('#resume-ask-yes');
    await page.waitForFunction(
      () => window.__pages.pageCounter.hrefs[window.__pages.pageCounter.chapter] === '5.xhtml',
      null,
      { timeout: 8000 },
    );

    // Its text, up to the unclosed paragraph, is found and shown.
    await page.fill('#search-input', '열린 채로');
    await page.press('#search-input', 'Enter');
    await page.waitForFunction(() => document.querySelectorAll('#search-list li .where').length === 1, null, {
      timeout: 10000,
    });
    await page.click('#search-list li');
    await page.waitForFunction(() => window.__pages.pageCounter.chapter === 1, null, { timeout: 8000 });
    const shown = await page.evaluate(() => window.__pages.reading.nav.frames()[0].document.body.textContent);
    assert.ok(shown.includes('c1 끝'), 'the chapter shows its own text');
    await page.close();
  });
});

describe('continuous-scroll view', () => {
  it('reaches the end by dragging and keys and returns to paginated mode at the same place', async () => {
    const { page } = await openCounted();
    await goPage(page, firstPageOf(await counts(page), 2));
    const startHref = (await place(page)).href;

    await chooseView(page, 'scroll');
    await page.waitForFunction(
      () =>
        !!document.querySelector('.cont-scroll') &&
        window.__pages.reading.scrollView &&
        document.getElementById('status').textContent === '완료',
      null,
      {
        timeout: 30000,
      },
    );
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total').textContent));
    const entered = await page.evaluate(() => window.__pages.currentScrollView().currentLocator());
    assert.equal(entered.href, startHref, 'entered at the chapter that was shown');
    await screenshot(page, 'scroll-entered');

    // A link in the first chapter to "11.xhtml" goes there, not to "1.xhtml"; a page key
    // pressed inside a chapter's frame scrolls one viewport.
    await page.evaluate(() => window.__pages.currentScrollView().first());
    const link = page.frameLocator('.cont-item[data-i="0"] iframe').locator('#to-next');
    await link.waitFor({ timeout: 10000 });
    await link.click();
    await page.waitForFunction(() => window.__pages.currentScrollView().currentLocator().href === '11.xhtml', null, {
      timeout: 5000,
    });
    await page.evaluate(() => window.__pages.currentScrollView().first());
    await page.waitForFunction(() => document.querySelector('.cont-scroll').scrollTop === 0);
    const frameBody = page.frameLocator('.cont-item[data-i="0"] iframe').locator('body');
    await frameBody.press('PageDown');
    await page.waitForFunction(() => document.querySelector('.cont-scroll').scrollTop > 0);
    const stepped = await page.evaluate(() => {
      const el = document.querySelector('.cont-scroll');
      return { top: el.scrollTop, viewport: el.clientHeight };
    });
    assert.equal(stepped.top, stepped.viewport, 'one viewport down from the top');
    await page.evaluate(() => window.__pages.currentScrollView().first());
    await page.waitForFunction(() => document.querySelector('.cont-scroll').scrollTop === 0);

    // Drag upwards with the mouse: the column scrolls down by the travel.
    const box = await page.locator('.cont-scroll').boundingBox();
    const top0 = await page.evaluate(() => document.querySelector('.cont-scroll').scrollTop);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 50);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + 50, { steps: 10 });
    await page.mouse.up();
    const top1 = await page.evaluate(() => document.querySelector('.cont-scroll').scrollTop);
    assert.ok(top1 - top0 > box.height - 150, `dragging scrolled (${top0} -> ${top1})`);

    // Page keys until the end.
    await page.evaluate(() => document.activeElement?.blur());
    const total = await totalOf(page);
    for (let i = 0; i < total + 2; i++) await page.keyboard.press('PageDown');
    await page
      .waitForFunction(
        () => {
          const el = document.querySelector('.cont-scroll');
          return Math.abs(el.scrollTop - (el.scrollHeight - el.clientHeight)) <= 1;
        },
        null,
        { timeout: 10_000 },
      )
      .catch(() => {});
    const end = await page.evaluate(() => {
      const el = document.querySelector('.cont-scroll');
      const loc = window.__pages.currentScrollView().currentLocator();
      return {
        top: el.scrollTop,
        max: el.scrollHeight - el.clientHeight,
        page: Number(document.getElementById('page-input').value),
        loc,
      };
    });
    assert.ok(Math.abs(end.top - end.max) <= 1, 'the end of the book');
    // The last viewport starts inside the last page or exactly on it.
    assert.ok(end.page === total || end.page === total - 1, `page ${end.page} of ${total}`);
    assert.equal(end.loc.href, '6.xhtml');
    assert.ok(end.loc.progression > 0.5);
    await screenshot(page, 'scroll-end');

    // Back to a chapter in the middle, then to paginated mode at the same place.
    await page.evaluate(() => window.__pages.currentScrollView().goToLocator('%EC%A0%9C3%EC%9E%A5.xhtml', 0.5));
    await page.waitForFunction(() => {
      const at = window.__pages.currentScrollView().currentLocator();
      return at.href === '%EC%A0%9C3%EC%9E%A5.xhtml' && at.progression > 0;
    });
    const before = await page.evaluate(() => window.__pages.currentScrollView().currentLocator());
    await chooseView(page, '1col');
    await page.waitForFunction(
      () =>
        !document.querySelector('.cont-scroll') && /^\/ \d+$/.test(document.getElementById('page-total').textContent),
      null,
      { timeout: 30000 },
    );
    // The move to the place left follows the relayout; wait for the counter to rest there.
    const ratioOf = (at) => at.screen / Math.max(1, at.count - 1);
    await waitUntil(
      'the place left shown in pages',
      async () => ({
        at: await page.evaluate(() => {
          const c = window.__pages.pageCounter;
          return { href: c.hrefs[c.chapter], screen: c.screen, count: c.counts[c.chapter] };
        }),
        frame: await shownChapter(page),
      }),
      ({ at, frame }) =>
        at.href === before.href && frame?.shown === at.screen && Math.abs(ratioOf(at) - before.progression) < 0.3,
    ).catch(() => {});
    const after = await page.evaluate(() => {
      const c = window.__pages.pageCounter;
      return { href: c.hrefs[c.chapter], screen: c.screen, count: c.counts[c.chapter] };
    });
    assert.equal(after.href, before.href);
    const ratio = after.screen / Math.max(1, after.count - 1);
    assert.ok(
      Math.abs(ratio - before.progression) < 0.3,
      `same place (${JSON.stringify(after)} vs ${before.progression})`,
    );
    await screenshot(page, 'scroll-left');
    assert.equal(await page.evaluate(() => window.__bookScript), undefined, 'no book script ran in any frame');
    await page.close();
  });
});

describe('contents entries with a fragment', () => {
  /** Where the element `id` is in the shown chapter, against where that chapter's frame rests. */
  const paged = (page, file, id) =>
    page.evaluate(
      ([file, id]) => {
        for (const f of document.querySelectorAll('#reader-container iframe')) {
          const doc = f.contentDocument;
          if (
            !doc?.scrollingElement ||
            f.getBoundingClientRect().width <= 0 ||
            getComputedStyle(f).visibility === 'hidden'
          )
            continue;
          const el = doc.getElementById(id);
          if (!el || !doc.baseURI.endsWith('/' + encodeURI(file))) return null;
          const w = f.contentWindow.innerWidth;
          const left = doc.scrollingElement.scrollLeft;
          return { target: Math.floor((el.getBoundingClientRect().left + left + 1) / w), shown: left / w };
        }
        return null;
      },
      [file, id],
    );

  /** The element's top and bottom within the scroll view's viewport, and the viewport's height. */
  const scrolled = (page, file, id) =>
    page.evaluate(
      ([file, id]) => {
        const view = document.querySelector('.cont-scroll');
        for (const f of document.querySelectorAll('.cont-scroll iframe')) {
          const doc = f.contentDocument;
          if (!doc?.baseURI.endsWith('/' + encodeURI(file))) continue;
          const el = doc.getElementById(id);
          if (!el) return null;
          const r = el.getBoundingClientRect();
          const top = f.getBoundingClientRect().top - view.getBoundingClientRect().top + r.top;
          return { top, bottom: top + r.height, height: view.clientHeight, scrollTop: view.scrollTop };
        }
        return null;
      },
      [file, id],
    );

  const pick = async (page, title) => {
    await page.click('#toc-btn');
    await page.locator('#toc-list li', { hasText: title }).click();
  };

  it('land on the screen holding the element, in pages and in the scroll view', async () => {
    const { page } = await openCounted('/?manifest=/parts/manifest.json');
    for (const [href, title] of PARTS) {
      const [file, id] = href.split('#');
      await pick(page, title);
      const at = await waitUntil(
        `the screen holding #${id}`,
        () => paged(page, file, id),
        (v) => !!v && v.shown === v.target,
      ).catch(async (e) => {
        await screenshot(page, 'fragment-paged-missed');
        throw e;
      });
      assert.ok(at.target > 0, `#${id} lies past the chapter's first screen (${JSON.stringify(at)})`);
    }
    await screenshot(page, 'fragment-paged');

    await chooseView(page, 'scroll');
    await page.waitForFunction(
      () =>
        !!document.querySelector('.cont-scroll') &&
        window.__pages.reading.scrollView &&
        document.getElementById('status').textContent === '완료',
      null,
      {
        timeout: 30000,
      },
    );
    for (const [href, title] of PARTS) {
      const [file, id] = href.split('#');
      await pick(page, title);
      await waitUntil(
        `#${id} in the scroll view's viewport`,
        () => scrolled(page, file, id),
        (v) => !!v && v.top >= -1 && v.bottom <= v.height + 1 && v.scrollTop > 0,
      );
    }
    await screenshot(page, 'fragment-scroll');
    await page.close();
  });
});
