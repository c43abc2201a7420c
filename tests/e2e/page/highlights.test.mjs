// Highlights in the built page on a generated left-to-right book: made through the menu
// in two colours, painted again at the same text after a reload, renamed and filtered in
// the panel, removed through the menu and the panel, and shown in the scroll view.

import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeRtlPublication } from './fixtures.mjs';
import {
  bookSiteForTests,
  freshStorage,
  installStandInBridge,
  screenshot,
  shownChapter,
  storedEvents,
  waitUntil,
} from './harness.mjs';

const KEY = 'highlights:urn:test:hl';

describe('highlights in the EPUB view', () => {
  const site = bookSiteForTests({
    prefix: 'tarvo-hl-',
    write: (dir) => {
      writeRtlPublication(join(dir, 'book'), { id: 'urn:test:hl', title: 'Highlight book', rtl: false, paras: 12 });
      return { mounts: { '/pub/': dir } };
    },
    viewport: { width: 1280, height: 800 },
  });
  let page;
  /** The stored records of the two highlights ('merchants', 'Once upon a time'). */
  let SEED;

  before(async () => {
    // The two highlights most tests start from, made through the menu as a reader makes them
    // (the first test checks each step of this).
    await open();
    await rightClick(await wordBox('c1p1', 'merchants'));
    await page.click('#highlight-menu-colors .swatch:nth-child(2)');
    await page.click('#highlight-menu-action');
    await page.click('#highlight-btn');
    await dragOver(await wordBox('c1p2', 'Once'), await wordBox('c1p2', 'time'));
    await rightClick(await wordBox('c1p2', 'time'));
    await page.click('#highlight-menu-colors .swatch:nth-child(3)');
    await page.click('#highlight-menu-action');
    const made = await stored();
    assert.deepEqual(
      made.map((r) => r.text),
      ['merchants', 'Once upon a time'],
      'the highlights to start from',
    );
    SEED = made;
    await page.close();
    page = null;
  });

  /**
   * Opens the book on a fresh page whose web storage holds only `highlights` (records of this
   * book), and waits until its frame is painted and at rest.
   */
  async function open(highlights = null) {
    await page?.close();
    page = await site.browser.newPage();
    await freshStorage(page, highlights ? { [KEY]: JSON.stringify(highlights) } : {});
    await installStandInBridge(page);
    await page.goto(site.server.url('/?manifest=/pub/book/manifest.json'));
    await page.waitForFunction(() => document.getElementById('status').textContent === '완료', null, {
      timeout: 30_000,
    });
    await page.waitForFunction(() =>
      document.querySelector('#nav-host iframe')?.contentDocument?.getElementById('app-highlight-rules'),
    );
    // Page counting runs beside the reader; wait until it is done so that no relayout moves the
    // text between measuring a word and pressing on it.
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30_000,
    });
    await waitUntil(
      'the frame at rest',
      () => shownChapter(page),
      (c) => c?.shown === 0,
    );
  }

  /** Drags the mouse from the start of `from` to the end of `to` (word boxes). */
  async function dragOver(from, to) {
    await page.mouse.move(from.left + 1, from.midY);
    await page.mouse.down();
    await page.mouse.move(to.midX, to.midY, { steps: 8 });
    await page.mouse.move(to.right - 1, to.midY, { steps: 2 });
    await page.mouse.up();
  }

  /** The navigator's visible frame as a Playwright frame. */
  async function bookFrame() {
    const handle = await page.evaluateHandle(() =>
      [...document.querySelectorAll('#nav-host iframe')].find((f) => f.getBoundingClientRect().width > 0),
    );
    return handle.asElement().contentFrame();
  }

  /** Page coordinates of the characters [from, to) of a word inside paragraph `id`. */
  async function wordBox(id, word, nth = 0) {
    const frame = await bookFrame();
    const inner = await frame.evaluate(
      ([id, word, nth]) => {
        const p = document.getElementById(id);
        const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        let seen = 0;
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          let at = -1;
          while ((at = n.data.indexOf(word, at + 1)) >= 0) {
            if (seen++ < nth) continue;
            const r = document.createRange();
            r.setStart(n, at);
            r.setEnd(n, at + word.length);
            const b = r.getBoundingClientRect();
            return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
          }
        }
        return null;
      },
      [id, word, nth],
    );
    assert.ok(inner, `${word} in #${id}`);
    const outer = await page.evaluate(() => {
      const f = [...document.querySelectorAll('#nav-host iframe')].find((x) => x.getBoundingClientRect().width > 0);
      const r = f.getBoundingClientRect();
      return { x: r.left, y: r.top };
    });
    return {
      left: outer.x + inner.left,
      right: outer.x + inner.right,
      midY: outer.y + (inner.top + inner.bottom) / 2,
      midX: outer.x + (inner.left + inner.right) / 2,
    };
  }

  /** The texts painted under each highlight name in the visible frame. */
  const painted = async (frame) =>
    (frame ?? (await bookFrame())).evaluate(() => {
      const out = {};
      for (const [name, h] of CSS.highlights) out[name] = [...h].map((r) => r.toString());
      return out;
    });

  const stored = () => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '[]'), KEY);
  const frameSelection = async () => (await bookFrame()).evaluate(() => getSelection().toString());
  const listTexts = () => page.$$eval('#highlight-list li', (lis) => lis.map((li) => li.textContent));

  async function rightClick(box) {
    await page.mouse.click(box.midX, box.midY, { button: 'right' });
    await page.waitForSelector('#highlight-menu:not([hidden])');
    // The menu pops in with a short animation that moves and scales it; measure it at rest.
    await page.waitForFunction(() =>
      document
        .getElementById('highlight-menu')
        .getAnimations({ subtree: true })
        .every((a) => a.playState !== 'running'),
    );
  }

  it('makes highlights in two colours through the menu: a word under the pointer and a dragged selection', async () => {
    await open();
    // A word, with highlight mode off: the menu selects it and offers the colours.
    const merchants = await wordBox('c1p1', 'merchants');
    await rightClick(merchants);
    assert.equal(await page.textContent('#highlight-menu-label'), '하이라이트');
    assert.equal(await page.isVisible('#highlight-menu-colors'), true);
    assert.equal(await frameSelection(), 'merchants');
    const menuBox = await page.locator('#highlight-menu').boundingBox();
    assert.ok(
      Math.abs(menuBox.x - merchants.midX) < 2 && menuBox.y >= merchants.midY + 7,
      `menu at the pointer: ${JSON.stringify(menuBox)}`,
    );
    await page.click('#highlight-menu-colors .swatch:nth-child(2)');
    assert.equal(await page.getAttribute('#highlight-menu-colors .swatch:nth-child(2)', 'aria-checked'), 'true');
    await screenshot(page, 'highlights-menu');
    await page.click('#highlight-menu-action');
    assert.equal(await page.isHidden('#highlight-menu'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('highlight-color')), '#a8e6a1');
    let list = await stored();
    assert.equal(list.length, 1);
    assert.deepEqual([list[0].text, list[0].color, list[0].href], ['merchants', '#a8e6a1', 'chapter1.xhtml']);
    assert.match(list[0].cfi, /^\/4\/\d+,\/1:\d+,\/1:\d+$/);
    assert.deepEqual((await painted())['hl-1'], ['merchants']);

    // With highlight mode off a drag selects nothing.
    const from = await wordBox('c1p2', 'Once');
    const to = await wordBox('c1p2', 'time');
    const drag = () => dragOver(from, to);
    await drag();
    assert.equal(await frameSelection(), '');

    // In highlight mode it does, and the menu offers that selection.
    await page.click('#highlight-btn');
    assert.equal(await page.getAttribute('#highlight-btn', 'aria-pressed'), 'true');
    assert.equal(await page.isVisible('#highlight-panel'), true);
    await drag();
    assert.equal(await frameSelection(), 'Once upon a time');
    await rightClick(to);
    assert.equal(await frameSelection(), 'Once upon a time');
    await page.click('#highlight-menu-colors .swatch:nth-child(3)');
    await page.click('#highlight-menu-action');
    list = await stored();
    assert.deepEqual(
      list.map((r) => [r.text, r.color]),
      [
        ['merchants', '#a8e6a1'],
        ['Once upon a time', '#a9d4ff'],
      ],
    );
    const marks = await painted();
    assert.deepEqual([marks['hl-1'], marks['hl-2']], [['merchants'], ['Once upon a time']]);
    assert.deepEqual(await listTexts(), ['merchants삭제', 'Once upon a time삭제']);
    const ops = ((await storedEvents(page)) ?? []).filter((e) => e.e === 'highlight').map((e) => e.op);
    assert.deepEqual(ops, ['add', 'add']);
    await screenshot(page, 'highlights-two-colours');
    await page.click('#highlight-btn');
    assert.equal(await page.isHidden('#highlight-panel'), true);
  });

  it('paints them again at the same text when the book is opened again', async () => {
    await open(SEED);
    await page.waitForFunction(
      () => document.querySelector('#nav-host iframe').contentWindow.CSS.highlights.has('hl-2'),
      null,
      { timeout: 5_000 },
    );
    const marks = await painted();
    assert.deepEqual([marks['hl-1'], marks['hl-2']], [['merchants'], ['Once upon a time']]);
    // The ranges sit in the paragraphs they were made in, not at an earlier occurrence.
    const where = await (
      await bookFrame()
    ).evaluate(() => ['hl-1', 'hl-2'].map((n) => [...CSS.highlights.get(n)][0].startContainer.parentElement.id));
    assert.deepEqual(where, ['c1p1', 'c1p2']);
    await screenshot(page, 'highlights-after-reload');
  });

  it('renames and filters in the panel', async () => {
    await open(SEED);
    await page.click('#highlight-btn');
    await page.click('#highlight-list li:nth-child(1) .name-box');
    const field = page.locator('#highlight-list input.rename');
    assert.equal(await field.getAttribute('placeholder'), '별명 (비우면 본문)');
    await field.fill('  바다의 상인  ');
    await field.press('Enter');
    assert.deepEqual(await listTexts(), ['바다의 상인삭제', 'Once upon a time삭제']);
    assert.equal((await stored())[0].name, '바다의 상인');
    assert.equal(
      await page.getAttribute('#highlight-list li:nth-child(1) .name-box', 'title'),
      'merchants (눌러서 별명 수정)',
    );

    // Escape leaves the name; a name of spaces removes it.
    await page.click('#highlight-list li:nth-child(2) .name-box');
    await page.locator('#highlight-list input.rename').fill('버릴 이름');
    await page.locator('#highlight-list input.rename').press('Escape');
    assert.equal((await stored())[1].name, undefined);

    const filter = async (text) => {
      await page.fill('#highlight-filter', text);
      return listTexts();
    };
    assert.deepEqual(await filter('상인'), ['바다의 상인삭제']);
    assert.deepEqual(await filter('on ce'), ['Once upon a time삭제']);
    assert.deepEqual(await filter('MERCHANTS'), ['바다의 상인삭제']);
    assert.deepEqual(await filter('zzz'), ['찾는 별명·본문이 없음']);
    await screenshot(page, 'highlights-panel-filter');
    await page.press('#highlight-filter', 'Escape');
    assert.equal(await page.inputValue('#highlight-filter'), '');
    assert.equal((await listTexts()).length, 2);
    assert.equal(await page.isVisible('#highlight-panel'), true);
    await screenshot(page, 'highlights-panel');
    await page.click('#highlight-close');
    assert.equal(await page.getAttribute('#highlight-btn', 'aria-pressed'), 'true');
    await page.click('#highlight-btn');
    await page.click('#highlight-btn');
    await page.click('#highlight-btn');
    assert.equal(await page.getAttribute('#highlight-btn', 'aria-pressed'), 'false');
  });

  it('the menu on a marked passage removes it', async () => {
    await open(SEED);
    const merchants = await wordBox('c1p1', 'merchants');
    await rightClick(merchants);
    assert.equal(await page.textContent('#highlight-menu-label'), '하이라이트 삭제');
    assert.equal(await page.isHidden('#highlight-menu-colors'), true);
    await page.click('#highlight-menu-action');
    assert.deepEqual(
      (await stored()).map((r) => r.text),
      ['Once upon a time'],
    );
    assert.equal((await painted())['hl-1'], undefined);
    const ops = ((await storedEvents(page)) ?? []).filter((e) => e.e === 'highlight').map((e) => e.op);
    assert.equal(ops.at(-1), 'remove');
    // Escape and a press elsewhere close the menu.
    await rightClick(merchants);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#highlight-menu'), true);
    await rightClick(merchants);
    await page.mouse.click(5, 5);
    assert.equal(await page.isHidden('#highlight-menu'), true);
  });

  it('a long touch press opens the menu on the word under it; a mouse press held as long does not', async () => {
    await open();
    const box = await wordBox('c1p3', 'storytellers');
    const press = async (pointerType, moveBy, holdMs) => {
      const frame = await bookFrame();
      const origin = await page.evaluate(() => {
        const f = [...document.querySelectorAll('#nav-host iframe')].find((x) => x.getBoundingClientRect().width > 0);
        return { x: f.getBoundingClientRect().left, y: f.getBoundingClientRect().top };
      });
      const x = box.midX - origin.x;
      const y = box.midY - origin.y;
      await frame.evaluate(
        async ([pointerType, x, y, moveBy, holdMs]) => {
          const target = document.elementFromPoint(x, y);
          const fire = (type, px, py) =>
            target.dispatchEvent(
              new PointerEvent(type, { pointerType, clientX: px, clientY: py, bubbles: true, isPrimary: true }),
            );
          fire('pointerdown', x, y);
          if (moveBy) fire('pointermove', x + moveBy, y);
          await new Promise((r) => setTimeout(r, holdMs));
          fire('pointerup', x + moveBy, y);
        },
        [pointerType, x, y, moveBy, holdMs],
      );
    };
    await press('mouse', 0, 650);
    assert.equal(await page.isHidden('#highlight-menu'), true);
    await press('touch', 11, 650);
    assert.equal(await page.isHidden('#highlight-menu'), true);
    await press('touch', 0, 650);
    assert.equal(await page.isVisible('#highlight-menu'), true);
    assert.equal(await frameSelection(), 'storytellers');
    assert.equal(await page.textContent('#highlight-menu-label'), '하이라이트');
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    assert.equal(await page.isHidden('#highlight-menu'), true);
    assert.equal(await frameSelection(), '');
  });

  it('the painting carries the marks of the current search until the search is closed', async () => {
    await open(SEED);
    await page.fill('#search-input', 'Storytellers');
    await page.press('#search-input', 'Enter');
    await page.waitForSelector('#search-panel:not([hidden])');
    await page.waitForFunction(() =>
      document.querySelector('#nav-host iframe').contentWindow.CSS.highlights.has('search'),
    );
    const marks = (await painted())['search'];
    assert.equal(marks.length, 24);
    assert.ok(marks.every((m) => m === 'storytellers'));
    assert.deepEqual((await painted())['hl-2'], ['Once upon a time']);
    await page.click('#search-close');
    await page.waitForFunction(
      () => !document.querySelector('#nav-host iframe').contentWindow.CSS.highlights.has('search'),
    );
  });

  it('a highlight made in paginated mode shows in the scroll view, and a delete there repaints it', async () => {
    await open(SEED.filter((r) => r.text === 'Once upon a time'));
    await page.click('#view-btn');
    await page.click('.vs-opt[data-view="scroll"]');
    await page.waitForFunction(
      () =>
        document.querySelector('.cont-item[data-i="0"] iframe')?.contentDocument?.getElementById('app-highlight-rules'),
      null,
      { timeout: 30_000 },
    );
    const scrollFrame = async () => (await page.$('.cont-item[data-i="0"] iframe')).contentFrame();
    await page.waitForFunction(
      () => {
        const w = document.querySelector('.cont-item[data-i="0"] iframe').contentWindow;
        return w.CSS.highlights.has('hl-2');
      },
      null,
      { timeout: 10_000 },
    );
    const marks = await painted(await scrollFrame());
    assert.deepEqual(marks['hl-2'], ['Once upon a time']);
    await page.mouse.click(5, 5);
    await screenshot(page, 'highlights-scroll-view');

    await page.click('#highlight-btn');
    await page.click('#highlight-list li:nth-child(1) .del');
    assert.deepEqual(await listTexts(), ['하이라이트 없음']);
    assert.deepEqual(await stored(), []);
    assert.equal((await painted(await scrollFrame()))['hl-2'], undefined);
  });
  it('a stored list with bad records among good ones still paints the good ones', async () => {
    const other = await site.browser.newPage();
    await installStandInBridge(other);
    await other.goto(site.server.url('/'));
    const good = [
      { id: 'g1', href: 'chapter1.xhtml', text: 'merchants', at: 1, color: '#a8e6a1', progression: 0 },
      {
        id: 'g2',
        href: 'chapter1.xhtml',
        text: 'Once upon a time',
        at: 2,
        color: '#a9d4ff',
        progression: 0,
        name: '옛날',
      },
    ];
    const bad = [
      { id: 'b1', href: 'chapter1.xhtml', text: 'merchants', at: 3, color: '#ffe08a', progression: 0, cfi: 7 },
      { id: 'b2', href: 'chapter1.xhtml', text: 'time', at: 4, color: '#ffe08a', progression: 0, name: 42 },
      { id: 'b3', href: 'chapter1.xhtml', text: 'Once', at: 5, color: '#ffe08a', progression: 'start' },
    ];
    await other.evaluate(
      ([k, v]) => localStorage.setItem(k, v),
      [KEY, JSON.stringify([bad[0], good[0], bad[1], good[1], bad[2]])],
    );
    await other.goto(site.server.url('/?manifest=/pub/book/manifest.json'));
    await other.waitForFunction(() => document.getElementById('status').textContent === '완료', null, {
      timeout: 30_000,
    });
    const frame = async () => {
      const handle = await other.evaluateHandle(() =>
        [...document.querySelectorAll('#nav-host iframe')].find((f) => f.getBoundingClientRect().width > 0),
      );
      return handle.asElement().contentFrame();
    };
    await other.waitForFunction(
      () => {
        const f = [...document.querySelectorAll('#nav-host iframe')].find((x) => x.getBoundingClientRect().width > 0);
        return f?.contentWindow?.CSS?.highlights?.has('hl-1') && f.contentWindow.CSS.highlights.has('hl-2');
      },
      null,
      { timeout: 15_000 },
    );
    const marks = await painted(await frame());
    assert.deepEqual([marks['hl-0'], marks['hl-1'], marks['hl-2']], [undefined, ['merchants'], ['Once upon a time']]);
    await other.click('#highlight-btn');
    assert.equal(await other.$$eval('#highlight-list li', (lis) => lis.length), 2);
    await screenshot(other, 'highlights-bad-record');
    await other.close();
  });
});
