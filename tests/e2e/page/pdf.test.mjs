// The PDF view in Chromium: pages, outline, search, zoom, passwords, and the
// annotations saved to and restored from the sidecar through the stand-in bridge.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { panel } from '../../../tools/make_media_fixtures.mjs';
import { invokes, pageDelaysRunOut, screenshot } from './harness.mjs';
import { mediaSiteForTests } from './mediaserve.mjs';

const BOOK = '/pdfbook/manifest.json';
const STAMP_URL = `data:image/png;base64,${panel(2, 60, 90).toString('base64')}`;

const state = (page) =>
  page.evaluate(() => ({
    status: document.getElementById('status').textContent,
    page: document.getElementById('page-input').value,
    total: document.getElementById('page-total').textContent,
    zoom: document.getElementById('zoom-input').value,
    text: document.querySelector('.pdfViewer .page:not([hidden]) .textLayer')?.textContent ?? '',
  }));

async function waitForPage(page, n) {
  await page.waitForFunction(
    (n) =>
      document.getElementById('page-input').value === String(n) &&
      !!document.querySelector(`.pdfViewer .page[data-page-number="${n}"] .textLayer span`),
    n,
    { timeout: 15000 },
  );
}

/**
 * Holds the page's save delay (its 800 ms timers) for good, counting them in `__heldDelays`:
 * only a save made at once reaches the bridge.
 */
function holdSaveDelay() {
  const real = window.setTimeout;
  window.__heldDelays = 0;
  window.setTimeout = (fn, ms, ...args) => (ms === 800 ? 1e9 + ++window.__heldDelays : real(fn, ms, ...args));
}

/** Waits until some `annots_save` call's objects, as "page:type" sorted, read `want`. */
const savedWith = (page, want) =>
  page
    .waitForFunction(
      (want) =>
        window.__bridgeLog.some(
          (c) =>
            c.cmd === 'annots_save' &&
            JSON.parse(c.args.json)
              .map((o) => `${o.pageIndex}:${o.annotationType}`)
              .sort()
              .join() === want,
        ),
      want,
      { timeout: 15_000 },
    )
    .catch(() => {});

/** Presses a toolbar tool, through the overflow pop-up when the folded toolbar holds it there. */
async function pressTool(page, selector) {
  if (!(await page.isVisible(selector))) await page.click('#more-btn');
  await page.click(selector);
}

/** The outline as the contents panel lists it: each row's title and the page a click on it shows. */
async function contentsPanel(page) {
  const rows = page.locator('#toc-list .row-go');
  // The outline is read after the first page shows; the panel lists it once it is there.
  for (let i = 0; i < 50; i++) {
    await pressTool(page, '#toc-btn');
    if ((await rows.count()) > 0) break;
    await pressTool(page, '#toc-btn');
    await page.waitForTimeout(100);
  }
  const titles = await rows.allTextContents();
  const toc = [];
  for (const [i, title] of titles.entries()) {
    if (i > 0) await pressTool(page, '#toc-btn');
    await rows.nth(i).click();
    // The row turns the page at once; the page field says which.
    const shown = Number((await state(page)).page);
    await waitForPage(page, shown);
    toc.push({ title, page: shown });
  }
  return toc;
}

/** The hits the search panel lists for `query`: each row's page and snippet. */
async function searchPanel(page, query) {
  if (!(await page.isVisible('#search-input'))) await page.click('#more-btn');
  await page.fill('#search-input', query);
  await page.click('#search-btn');
  // The panel is filled at once when the search ends.
  await page.locator('#search-list li').first().waitFor();
  return page.locator('#search-list li').evaluateAll((items) =>
    items.map((li) => ({
      page: Number(li.querySelector('.where').textContent.replace('쪽', '')),
      snippet: li.querySelector('.snippet').textContent,
    })),
  );
}

async function tapRight(page) {
  const box = await page.locator('.pdf-viewer').boundingBox();
  await page.mouse.click(box.x + box.width * 0.9, box.y + box.height / 2);
}

describe('PDF view', () => {
  const site = mediaSiteForTests();

  it('shows the four pages one at a time, its outline and a search for xylophone', async () => {
    const { page, errors } = await site.open(BOOK);
    await waitForPage(page, 1);
    let s = await state(page);
    assert.equal(s.total, '/ 4');
    assert.equal(s.zoom, '100');
    assert.match(s.text, /Chapter One/);
    const texts = [s.text];
    for (const n of [2, 3, 4]) {
      await tapRight(page);
      await waitForPage(page, n);
      texts.push((await state(page)).text);
    }
    assert.match(texts[1], /Second page/);
    assert.match(texts[2], /Chapter Two/);
    assert.match(texts[3], /Last page/);
    assert.equal(await page.locator('.pdfViewer .page:not([hidden]) canvas').count(), 1);
    await screenshot(page, 'pdf-page4');

    const toc = await contentsPanel(page);
    const hits = await searchPanel(page, '  XYLOPHONE ');
    assert.deepEqual(toc, [
      { title: 'Chapter One', page: 1 },
      { title: 'Chapter Two', page: 3 },
    ]);
    assert.deepEqual(
      hits.map((h) => h.page),
      [3, 4],
    );
    assert.match(hits[0].snippet, /word xylophone lives/);
    // Back to the last page through its hit.
    await page.locator('#search-list .row-go').nth(1).click();
    await waitForPage(page, 4);

    // The page is remembered: a new load opens at page 4.
    assert.equal(await page.evaluate(() => localStorage.getItem('pdf:urn:fixture:pdfbook')), '4');
    await page.reload();
    await waitForPage(page, 4);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('zooms by typed percentages and the width button, within 25 to 500', async () => {
    const { page } = await site.open(BOOK);
    await waitForPage(page, 1);
    const width = () =>
      page.locator('.pdfViewer .page:not([hidden])').evaluate((el) => el.getBoundingClientRect().width);
    const fitted = await width();
    const type = async (text) => {
      await page.fill('#zoom-input', text);
      await page.locator('#zoom-input').press('Enter');
      await page.locator('#zoom-input').evaluate((el) => el.blur());
    };
    const widthNear = (want) =>
      page
        .waitForFunction(
          ([fitted, want]) =>
            Math.abs(
              document.querySelector('.pdfViewer .page:not([hidden])').getBoundingClientRect().width / fitted - want,
            ) < 0.02,
          [fitted, want],
          { timeout: 10_000 },
        )
        .catch(() => {});
    await type('250%');
    await widthNear(2.5);
    assert.ok(Math.abs((await width()) / fitted - 2.5) < 0.02, `250 % gives ${(await width()) / fitted}`);
    assert.equal((await state(page)).zoom, '250');
    await screenshot(page, 'pdf-zoom250');
    for (const bad of ['20', '600', 'abc']) {
      await type(bad);
      await pageDelaysRunOut(page, 300);
      assert.equal((await state(page)).zoom, '250', `${bad} is refused`);
      assert.ok(Math.abs((await width()) / fitted - 2.5) < 0.02, `${bad} leaves the size`);
    }
    const pressed = (want) =>
      page
        .waitForFunction((w) => document.getElementById('zoom-width-btn').getAttribute('aria-pressed') === w, want, {
          timeout: 10_000,
        })
        .catch(() => {});
    await page.click('#zoom-width-btn');
    await pressed('true');
    assert.equal(await page.getAttribute('#zoom-width-btn', 'aria-pressed'), 'true');
    await page.click('#zoom-width-btn');
    await pressed('false');
    await widthNear(1);
    assert.equal(await page.getAttribute('#zoom-width-btn', 'aria-pressed'), 'false');
    assert.ok(Math.abs((await width()) - fitted) < 2);
    assert.equal((await state(page)).zoom, '100');
    await page.close();
  });

  it('an encrypted PDF asks for its password and takes the right one', async () => {
    for (const [manifest, text] of [
      ['/locked/nopass.json', '보호된 PDF 입니다. 비밀번호가 필요합니다.'],
      ['/locked/wrong.json', '보호된 PDF 입니다. 비밀번호가 맞지 않습니다.'],
    ]) {
      const { page } = await site.open(manifest);
      await page.waitForFunction((t) => document.getElementById('status').textContent.includes(t), text, {
        timeout: 15000,
      });
      assert.equal(await page.locator('.pdf-viewer').count(), 0);
      await page.close();
    }
    const { page } = await site.open('/locked/manifest.json');
    await waitForPage(page, 1);
    assert.equal((await state(page)).total, '/ 4');
    await screenshot(page, 'pdf-unlocked');
    await page.close();
  });

  it('every toolbar tool is reachable, in the row or in the overflow pop-up, from 1100 px down to 320 px', async () => {
    const TOOLS = [
      '#prev-btn',
      '#next-btn',
      '#page-input',
      '#toc-btn',
      '#search-input',
      '#search-btn',
      '#zoom-dec-btn',
      '#zoom-input',
      '#zoom-inc-btn',
      '#zoom-width-btn',
      '.annot-mode[data-mode="9"]',
      '.annot-mode[data-mode="3"]',
      '.annot-mode[data-mode="15"]',
      '.annot-mode[data-mode="13"]',
      '#pdf-annot-undo',
      '#pdf-annot-redo',
    ];
    // The tools a person can see and press now: inside the window, and the topmost thing at their middle.
    const reachable = (page) =>
      page.evaluate(
        (tools) =>
          tools.filter((sel) => {
            const el = document.querySelector(sel);
            const r = el?.getBoundingClientRect();
            if (!r || r.width < 8 || r.height < 8 || r.left < 0 || r.right > innerWidth || r.bottom > innerHeight)
              return false;
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !!hit && (el === hit || el.contains(hit));
          }),
        TOOLS,
      );
    const { page } = await site.open(BOOK);
    await waitForPage(page, 1);
    for (const width of [1100, 1023, 700, 320]) {
      await page.setViewportSize({ width, height: 700 });
      // The window's resize event, which folds the toolbar, comes with the next frame after the
      // new size: measure after two.
      await page.waitForFunction((w) => innerWidth === w, width);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const row = await page.evaluate(() => {
        const t = document.getElementById('toolbar');
        return { scroll: t.scrollWidth, client: t.clientWidth, height: t.getBoundingClientRect().height };
      });
      assert.ok(
        row.scroll <= row.client + 1,
        `${width} px: the row runs off the window (${row.scroll} > ${row.client})`,
      );
      assert.ok(row.height < 80, `${width} px: one toolbar row, got ${row.height}px`);
      const inRow = await reachable(page);
      if (width === 1100 || width === 320) await screenshot(page, `pdf-toolbar-${width}`);
      let inMenu = [];
      if (inRow.length < TOOLS.length) {
        await page.click('#more-btn');
        await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
        inMenu = await reachable(page);
        if (width === 1100 || width === 320) await screenshot(page, `pdf-toolbar-${width}-overflow`);
        await page.click('#more-btn');
      }
      const unreachable = TOOLS.filter((t) => !inRow.includes(t) && !inMenu.includes(t));
      assert.deepEqual(unreachable, [], `${width} px: tools out of reach`);
    }
    // A tool chosen in the pop-up shows its settings there, and works as in the row.
    await page.click('#more-btn');
    await page.click('.annot-mode[data-mode="15"]');
    assert.equal(await page.getAttribute('.annot-mode[data-mode="15"]', 'aria-pressed'), 'true');
    assert.equal(await page.isVisible('#pdf-ink-thickness'), true);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await screenshot(page, 'pdf-toolbar-320-ink');
    await page.setViewportSize({ width: 1400, height: 700 });
    await page.waitForFunction(() => document.getElementById('pdf-annot-tools').parentElement.id === 'toolbar');
    assert.equal(await page.evaluate(() => document.getElementById('toolbar').classList.contains('folded')), false);
    await page.close();
  });

  it("a PDF cut short says so in Korean and logs the library's own words", async () => {
    const { page, errors } = await site.open('/broken/manifest.json');
    const text = 'PDF 파일은 손상되었거나 끝까지 받아지지 않아 열 수 없습니다';
    await page.waitForFunction((t) => document.getElementById('status').textContent.includes(t), text, {
      timeout: 15000,
    });
    const status = await page.textContent('#status');
    assert.match(status, /^(?:[^A-Za-z]|PDF)+$/, status);
    assert.ok(
      errors.some((e) => /Invalid ?PDF/i.test(e)),
      errors.join('\n'),
    );
    assert.equal(await page.locator('.pdf-viewer').count(), 0);
    await page.close();
  });

  it('an ink stroke is saved at once when the page turns, without waiting for the save delay, and is there when the page comes back', async () => {
    const { page } = await site.open(BOOK, {}, holdSaveDelay);
    await waitForPage(page, 1);
    await page.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await page.waitForSelector('.annotationEditorLayer.inkEditing', { timeout: 5000 });
    const box = await page.locator('.pdfViewer .page:not([hidden])').boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.6);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.7, { steps: 8 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__heldDelays > 0, null, { timeout: 10_000 });
    assert.deepEqual(await invokes(page, 'annots_save'), [], 'the stroke alone waits for the (held) delay');
    await page.click('#next-btn');
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'annots_save'), null, {
      timeout: 15_000,
    });
    const [save] = await invokes(page, 'annots_save');
    assert.deepEqual(
      JSON.parse(save.args.json).map((o) => [o.pageIndex, o.annotationType]),
      [[0, 15]],
    );
    // Page 1's view was let go at the turn: back on it, the stroke is drawn again, and what is
    // saved as the page is left again is the same one stroke.
    await page.click('#prev-btn');
    await waitForPage(page, 1);
    await page.waitForSelector('.pdfViewer .page[data-page-number="1"] .inkEditor', { timeout: 5000 });
    await page.click('#next-btn');
    await waitForPage(page, 2);
    await pageDelaysRunOut(page, 300);
    for (const c of await invokes(page, 'annots_save'))
      assert.deepEqual(
        JSON.parse(c.args.json).map((o) => [o.pageIndex, o.annotationType]),
        [[0, 15]],
      );
    await page.close();
  });

  it('an ink stroke and a stamp are saved once, restored on reload, and an undrawn page keeps its annotations', async () => {
    const { page } = await site.open(BOOK, { pick_image: STAMP_URL });
    await waitForPage(page, 1);
    assert.equal((await invokes(page, 'annots_load')).length, 1);

    await page.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await page.waitForSelector('.annotationEditorLayer.inkEditing', { timeout: 5000 });
    const box = await page.locator('.pdfViewer .page:not([hidden])').boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++)
      await page.mouse.move(box.x + box.width * (0.3 + i * 0.03), box.y + box.height * (0.4 + (i % 2) * 0.05));
    await page.mouse.up();

    await page.click('#pdf-annot-tools .annot-mode[data-mode="13"]');
    await page.click('#pdf-stamp-add');
    await page.waitForSelector('.stampEditor canvas', { timeout: 5000 });
    await savedWith(page, '0:13,0:15');
    await pageDelaysRunOut(page, 1000);

    const saves = (await invokes(page, 'annots_save')).map((c) => JSON.parse(c.args.json));
    const types = (list) => list.map((o) => `${o.pageIndex}:${o.annotationType}`).sort();
    const full = saves.filter((l) => types(l).join() === '0:13,0:15');
    assert.equal(full.length, 1, `one save with both: ${JSON.stringify(saves.map(types))}`);
    const saved = full[0];
    const stamp = saved.find((o) => o.annotationType === 13);
    assert.match(stamp.bitmapUrl, /^data:image\//);
    for (const o of saved)
      for (const k of ['id', 'isCopy', 'isClone', 'popupRef', 'structTreeParentId']) assert.ok(!(k in o), k);
    await screenshot(page, 'pdf-annotated');

    // Leaving the tool and turning the page with nothing changed sends nothing more.
    await page.click('#pdf-annot-tools .annot-mode[data-mode="13"]');
    await tapRight(page);
    await waitForPage(page, 2);
    await pageDelaysRunOut(page, 1000);
    const after = (await invokes(page, 'annots_save')).map((c) => JSON.parse(c.args.json));
    assert.equal(after.filter((l) => types(l).join() === '0:13,0:15').length, 1);
    await page.close();

    // Reload with the saved text plus one stroke on page 4, which this session never draws.
    const ink = saved.find((o) => o.annotationType === 15);
    const stored = [...saved, { ...ink, pageIndex: 3 }];
    const second = await site.open(BOOK, { annots_load: JSON.stringify(stored) });
    const p2 = second.page;
    await waitForPage(p2, 1);
    await p2.waitForSelector('.pdfViewer .page[data-page-number="1"] .inkEditor', { timeout: 5000 });
    await p2.waitForSelector('.pdfViewer .page[data-page-number="1"] .stampEditor canvas', { timeout: 5000 });
    await screenshot(p2, 'pdf-restored');

    // Remove the stamp on page 1; the save keeps page 4's stroke unchanged.
    await p2.click('#pdf-annot-tools .annot-mode[data-mode="13"]');
    await p2.click('.pdfViewer .page[data-page-number="1"] .stampEditor');
    await p2.waitForFunction(() => !document.getElementById('pdf-annot-delete').disabled, null, { timeout: 5000 });
    await p2.click('#pdf-annot-delete');
    await savedWith(p2, '0:15,3:15');
    const saves2 = (await invokes(p2, 'annots_save')).map((c) => JSON.parse(c.args.json));
    assert.ok(saves2.length >= 1, 'the removal was saved');
    const last = saves2.at(-1);
    assert.deepEqual(types(last), ['0:15', '3:15']);
    assert.deepEqual(
      last.find((o) => o.pageIndex === 3),
      stored.at(-1),
    );
    await p2.close();
  });
});

// What a reader of PDFs does besides reading on: annotations from an earlier visit, taps on the
// page's own links and controls, zooming in a window that changes, broken pages, a note being
// typed as the window closes, arrows on a selected annotation.
describe('PDF view: what the reader meant', () => {
  const site = mediaSiteForTests();
  const READER = '/readerpages/manifest.json';
  const pageIs = (page, n) =>
    page.waitForFunction((n) => document.getElementById('page-input').value === String(n), n, { timeout: 10_000 });
  const shownPage = (page) => page.evaluate(() => document.querySelector('.pdfViewer .page').dataset.pageNumber);
  const disabled = (page) =>
    page.evaluate(() =>
      ['pdf-annot-undo', 'pdf-annot-redo', 'pdf-annot-delete'].map((id) => document.getElementById(id).disabled),
    );

  it('annotations of an earlier visit are not edits: no undo, nothing selected, nothing dropped', async () => {
    const { page } = await site.open(BOOK, { pick_image: STAMP_URL });
    await waitForPage(page, 1);
    await page.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await page.waitForSelector('.annotationEditorLayer.inkEditing', { timeout: 5000 });
    const box = await page.locator('.pdfViewer .page:not([hidden])').boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.45, { steps: 8 });
    await page.mouse.up();
    await page.click('#pdf-annot-tools .annot-mode[data-mode="13"]');
    await page.click('#pdf-stamp-add');
    await page.waitForSelector('.stampEditor canvas', { timeout: 5000 });
    await savedWith(page, '0:13,0:15');
    const stored = JSON.parse((await invokes(page, 'annots_save')).at(-1).args.json);
    assert.equal(stored.length, 2);
    await page.close();

    const again = await site.open(BOOK, { annots_load: JSON.stringify(stored) }, holdSaveDelay);
    const p = again.page;
    await waitForPage(p, 1);
    await p.waitForSelector('.pdfViewer .page[data-page-number="1"] .inkEditor', { timeout: 5000 });
    await p.waitForSelector('.pdfViewer .page[data-page-number="1"] .stampEditor canvas', { timeout: 5000 });
    await pageDelaysRunOut(p, 500);
    assert.deepEqual(await disabled(p), [true, true, true], 'undo, redo and delete at opening');
    assert.equal(await p.locator('.selectedEditor').count(), 0);
    // In a tool, with the undo keys pressed twice: both annotations stay.
    await p.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await p.locator('.pdfViewer .page[data-page-number="1"]').hover();
    for (let i = 0; i < 2; i++) await p.keyboard.press('Control+z');
    await pageDelaysRunOut(p, 300);
    assert.deepEqual(await disabled(p), [true, true, true], 'undo, redo and delete in a tool');
    assert.equal(await p.locator('.pdfViewer .page[data-page-number="1"] .inkEditor').count(), 1);
    assert.equal(await p.locator('.pdfViewer .page[data-page-number="1"] .stampEditor').count(), 1);
    await p.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await p.click('#next-btn');
    await waitForPage(p, 2);
    await pageDelaysRunOut(p, 500);
    for (const c of await invokes(p, 'annots_save'))
      assert.deepEqual(
        JSON.parse(c.args.json)
          .map((o) => `${o.pageIndex}:${o.annotationType}`)
          .sort(),
        ['0:13', '0:15'],
      );
    await p.close();
  });

  it('a tap on a link, a web link, a checkbox or with text selected does that one thing', async () => {
    const cases = [
      // what, page to start on, where the tap lands, the page after, what else is checked
      ['a link to page 4', 1, '.linkAnnotation a[href^="#"], .linkAnnotation a:not([href^="http"])', 4],
      ['a web link', 1, '.linkAnnotation a[href^="http"]', 1],
      ['a checkbox', 2, '.buttonWidgetAnnotation.checkBox input', 2, 'checked'],
      ['text selected, a tap in the side quarter', 2, null, 2, 'selected'],
    ];
    for (const [what, start, target, want, extra] of cases) {
      const { page } = await site.open(READER);
      await waitForPage(page, 1);
      if (start !== 1) {
        await page.click('#next-btn');
        await waitForPage(page, start);
      }
      // The page as wide as the window: its right edge lies in the window's right quarter.
      await page.click('#zoom-width-btn');
      await page.waitForFunction(
        () => document.getElementById('zoom-width-btn').getAttribute('aria-pressed') === 'true',
      );
      const wrap = await page.locator('.pdf-viewer').boundingBox();
      // Every page put on screen, and every page the view turned to (each is remembered as it
      // comes), from now on: a turn made beside the link's own shows in them.
      await page.evaluate(() => {
        window.__shown = [];
        window.__turns = [];
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) {
          if (k.startsWith('pdf')) window.__turns.push(Number(v));
          return setItem.call(this, k, v);
        };
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) window.__shown.push(Number(n.dataset?.pageNumber));
        }).observe(document.querySelector('.pdfViewer'), { childList: true });
      });
      if (target) {
        const el = page.locator(`.pdfViewer .page[data-page-number="${start}"] ${target}`).first();
        await el.waitFor({ timeout: 10_000 });
        const b = await el.boundingBox();
        assert.ok(b.x + b.width / 2 > wrap.x + wrap.width * 0.75, `${what}: lies in the right quarter`);
        await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      } else {
        await page.evaluate(() => {
          const span = document.querySelector('.pdfViewer .page .textLayer span');
          getSelection().selectAllChildren(span);
        });
        await page.mouse.click(wrap.x + wrap.width * 0.9, wrap.y + wrap.height * 0.6);
      }
      await pageDelaysRunOut(page, 500);
      if (want !== start) await waitForPage(page, want);
      assert.equal((await state(page)).page, String(want), what);
      assert.equal(await shownPage(page), String(want), `${what}: the page shown`);
      const seen = await page.evaluate(() => [window.__shown, window.__turns]);
      assert.deepEqual(seen, want === start ? [[], []] : [[want], [want]], `${what}: pages shown, pages turned to`);
      if (extra === 'checked')
        assert.equal(await page.locator('.buttonWidgetAnnotation.checkBox input').isChecked(), true);
      await page.close();
    }
  });

  it('the zoom field is a percentage of the fit of the page shown in the window as it is', async () => {
    const { page } = await site.open(READER);
    await page.setViewportSize({ width: 1100, height: 800 });
    await waitForPage(page, 1);
    const type = async (text) => {
      await page.fill('#zoom-input', text);
      await page.locator('#zoom-input').press('Enter');
      await page.locator('#zoom-input').evaluate((el) => el.blur());
    };
    // The page's width against the width that fits it whole in the box.
    const ratio = () =>
      page.evaluate(() => {
        const box = document.querySelector('.pdf-viewer');
        const p = document.querySelector('.pdfViewer .page').getBoundingClientRect();
        const ps = document.querySelector('.pdfViewer .page');
        const w = parseFloat(getComputedStyle(ps).width);
        const h = parseFloat(getComputedStyle(ps).height);
        return {
          ratio: p.width / (w * Math.min(box.offsetWidth / w, box.offsetHeight / h)),
          field: Number(document.getElementById('zoom-input').value),
        };
      });
    const changes = [
      ['the window made smaller', () => page.setViewportSize({ width: 800, height: 600 })],
      [
        'a turn to a wider page',
        async () => {
          await page.click('#next-btn');
          await page.click('#next-btn');
          await waitForPage(page, 3);
        },
      ],
    ];
    for (const [what, change] of changes) {
      await type('250');
      await pageDelaysRunOut(page, 500);
      assert.ok(Math.abs((await ratio()).ratio - 2.5) < 0.03, `${what}: 250 before`);
      await change();
      await pageDelaysRunOut(page, 800);
      const after = await ratio();
      assert.ok(
        Math.abs(after.field / 100 - after.ratio) < 0.02,
        `${what}: the field says ${after.field}, the page is ${after.ratio}`,
      );
      await type('100');
      await pageDelaysRunOut(page, 500);
      const fitted = await ratio();
      assert.ok(Math.abs(fitted.ratio - 1) < 0.02, `${what}: 100 fits (${fitted.ratio})`);
      assert.equal(fitted.field, 100);
    }
    await page.close();
  });

  it('the − and + steps keep the point in the middle of the view where it was', async () => {
    const { page } = await site.open(READER);
    await waitForPage(page, 1);
    await page.fill('#zoom-input', '300');
    await page.locator('#zoom-input').press('Enter');
    await pageDelaysRunOut(page, 500);
    // The point of the page (as fractions of its size) in the middle of the box.
    const middle = () =>
      page.evaluate(() => {
        const box = document.querySelector('.pdf-viewer');
        const b = box.getBoundingClientRect();
        const p = document.querySelector('.pdfViewer .page').getBoundingClientRect();
        return [(b.left + box.clientWidth / 2 - p.left) / p.width, (b.top + box.clientHeight / 2 - p.top) / p.height];
      });
    // From the bottom right corner, and from a point inside (zooming out at the edge must move
    // the view: the box cannot scroll past the page).
    const scrollTo = (fx, fy) =>
      page.evaluate(
        ([fx, fy]) => {
          const box = document.querySelector('.pdf-viewer');
          box.scrollLeft = (box.scrollWidth - box.clientWidth) * fx;
          box.scrollTop = (box.scrollHeight - box.clientHeight) * fy;
        },
        [fx, fy],
      );
    for (const [at, btn] of [
      [[1, 1], '#zoom-inc-btn'],
      [[0.7, 0.6], '#zoom-dec-btn'],
      [[0.3, 0.8], '#zoom-inc-btn'],
    ]) {
      await scrollTo(...at);
      const before = await middle();
      await page.click(btn);
      await pageDelaysRunOut(page, 300);
      const after = await middle();
      if (at[0] === 1) assert.ok(before[0] > 0.6 && before[1] > 0.6, `the bottom right is in view: ${before}`);
      for (const i of [0, 1]) assert.ok(Math.abs(after[i] - before[i]) < 0.02, `${btn}: ${before} then ${after}`);
    }
    await page.close();
  });

  it('a page that cannot be read says so on the page and in the status line; the total stays', async () => {
    const { page } = await site.open('/brokentree/manifest.json');
    await waitForPage(page, 1);
    assert.equal((await state(page)).total, '/ 5');
    const UNREADABLE = '이 쪽은 손상되어 표시할 수 없습니다.';
    for (const [n, readable] of [
      [2, true],
      [3, false],
      [2, true],
    ]) {
      await page.fill('#page-input', String(n));
      await page.locator('#page-input').press('Enter');
      await pageIs(page, n);
      await page.waitForFunction(
        (n) => document.querySelector('.pdfViewer .page')?.dataset.pageNumber === String(n),
        n,
      );
      if (readable) {
        await waitForPage(page, n);
        await page.waitForFunction(() => document.getElementById('status').textContent === '완료', null, {
          timeout: 10_000,
        });
        assert.match((await state(page)).text, /Page two/);
      } else {
        await page.waitForFunction((t) => document.getElementById('status').textContent === t, UNREADABLE, {
          timeout: 10_000,
        });
        assert.equal(await page.textContent('.pdfViewer .page .pdf-page-unreadable-note'), UNREADABLE);
        assert.equal(await page.locator('.pdfViewer .page .textLayer').count(), 0, 'no page left from before');
        await screenshot(page, 'pdf-unreadable-page');
      }
      assert.equal((await state(page)).total, '/ 5');
    }
    await page.close();
  });

  it('a note being typed when the window closes is kept with its text', async () => {
    const { page } = await site.open(BOOK, {}, holdSaveDelay);
    await waitForPage(page, 1);
    await page.click('#pdf-annot-tools .annot-mode[data-mode="3"]');
    await page.waitForSelector('.annotationEditorLayer.freetextEditing', { timeout: 5000 });
    const box = await page.locator('.pdfViewer .page:not([hidden])').boundingBox();
    await page.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.5);
    await page.waitForSelector('.freeTextEditor .internal', { state: 'attached', timeout: 5000 });
    await page.keyboard.type('Kept words');
    await page.evaluate(() => window.dispatchEvent(new Event('beforeunload')));
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'annots_save'), null, {
      timeout: 10_000,
    });
    const saves = (await invokes(page, 'annots_save')).map((c) => JSON.parse(c.args.json));
    for (const s of saves) for (const o of s) assert.notEqual(o.value, '', 'no empty note written');
    const note = saves.at(-1).find((o) => o.annotationType === 3);
    assert.equal(note?.value, 'Kept words');
    await page.close();
  });

  it('arrow keys move a selected annotation, and turn pages once none is selected', async () => {
    const { page } = await site.open(BOOK, { pick_image: STAMP_URL });
    await waitForPage(page, 1);
    await page.click('#pdf-annot-tools .annot-mode[data-mode="13"]');
    await page.click('#pdf-stamp-add');
    await page.waitForSelector('.stampEditor.selectedEditor canvas', { timeout: 5000 });
    const left = () => page.locator('.stampEditor').evaluate((el) => el.getBoundingClientRect().left);
    const before = await left();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    await pageDelaysRunOut(page, 300);
    assert.equal((await state(page)).page, '1', 'no page turned');
    assert.ok((await left()) > before, 'the stamp moved right');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.selectedEditor'));
    await page.keyboard.press('ArrowRight');
    await pageIs(page, 2);
    await page.close();
  });
});
