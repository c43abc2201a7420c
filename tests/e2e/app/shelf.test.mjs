// The shelf of books shaped like real publications (tests/e2e/page/epub-fixture.mjs), opened
// one after the other in one session of the real program, in a 1100x800 window (two-column
// spreads): each shows its text, gets a page total, turns a page forwards and back, finds a
// word, and is photographed. On books of chapters of many lengths the last-page button shows
// the last page and paging back from it goes down one spread at every step, across chapter
// ends; in every theme the book's own background fills the spread and links are readable.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, it } from 'node:test';

import { decodePng } from '../png.mjs';

import { describeApp, programForTests } from '../harness/app.mjs';
import { writeShelf } from '../page/epub-fixture.mjs';

// The page-count benchmark (bench/page-count: 300 chapters, 13.6 MB of chapter text, 3,000
// screens) counted its book in 82 s on a loaded machine of this kind: about 6 s per megabyte.
// The real program is given ten times that for a book's text, and never less than half a
// minute, as a bound loose enough for a busier machine and a slower web view.
const COUNT_MS_PER_MB = 6000;
const boundMs = (textBytes) => Math.max(30_000, 10 * COUNT_MS_PER_MB * (textBytes / 1e6));

const HELPERS = `
  // The frames the navigator shows (it keeps the neighbouring chapters loaded, hidden).
  window.shownFrames = () => [...document.querySelectorAll('#nav-host iframe')]
    .filter((f) => (window.__pages.reading.nav?.frames() ?? []).includes(f.contentWindow));
  window.frameText = () => shownFrames()
    .map((f) => { try { return f.contentDocument?.documentElement?.textContent ?? ''; } catch { return ''; } }).join('\\n');
  window.framePicture = () => shownFrames()
    .some((f) => { try { return !!f.contentDocument?.querySelector('svg, img'); } catch { return false; } });
  window.pageField = () => document.getElementById('page-input').value;
  window.pageTotal = () => { const m = /^\\/ (\\d+)$/.exec(document.getElementById('page-total')?.textContent ?? ''); return m ? Number(m[1]) : 0; };
  return true;`;

/**
 * The colours of a screenshot (saved as `shotName`) 12 px above the bottom of the element the
 * page expression `element` names, at each of `fractions` of its width: [fraction, [r, g, b]].
 */
async function bottomColours(app, shotName, element, fractions) {
  const box = await app.exec(`const r = ${element}.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };`);
  const shot = decodePng(fs.readFileSync(await app.screenshot(shotName)));
  const scale = shot.width / (await app.exec('return window.innerWidth;'));
  return fractions.map((fx) => [
    fx,
    shot.at(Math.round((box.x + box.w * fx) * scale), Math.round((box.y + box.h - 12) * scale)),
  ]);
}

/** Colours equal within a step or two of rounding (a frame can still be fading in). */
function assertColour(got, want, what) {
  assert.ok(
    got.every((v, i) => Math.abs(v - want[i]) <= 3),
    `${what}: ${JSON.stringify(got)} instead of ${JSON.stringify(want)}`,
  );
}

describeApp('a shelf of real-world-shaped books in the real program', () => {
  const running = programForTests({ args: ['--size', '1100x800'] });
  let app;
  let shelf;
  before(() => {
    ({ app } = running);
    shelf = writeShelf(path.join(app.home.HOME, 'shelf'));
  });

  const book = (file) => shelf.find((b) => b.file === file);

  async function open(b) {
    const started = Date.now();
    await app.openBook(b.path, 60000);
    await app.exec(HELPERS);
    return started;
  }

  /** Waits until the page field shows something else than `before` and holds still. */
  async function fieldAfter(before, timeoutMs = 10000) {
    await app.waitFor(`pageField() !== ${JSON.stringify(before)} && pageField() !== ''`, timeoutMs);
    let last = await app.exec('return pageField();');
    for (;;) {
      await app.exec('await new Promise((r) => setTimeout(r, 250));');
      const now = await app.exec('return pageField();');
      if (now === last) return Number(now);
      last = now;
    }
  }

  const files = [
    'fragments.epub',
    'no-contents.epub',
    'broken.epub',
    'wide.epub',
    'vertical.epub',
    'arabic.epub',
    'pictures.epub',
    'long.epub',
  ];
  for (const file of files) {
    it(`${file}: text, page total, turning, search`, async () => {
      const b = book(file);
      const started = await open(b);
      if (b.shows) await app.waitFor(`frameText().includes(${JSON.stringify(b.shows)})`, 20000);
      else await app.waitFor('framePicture()', 20000);

      const bound = boundMs(b.textBytes ?? b.size);
      await app.waitFor('pageTotal() > 0', bound);
      const took = Date.now() - started;
      const shown = await app.exec(`const c = window.__pages.pageCounter;
        return { total: pageTotal(), field: pageField(), chapters: c.hrefs.length, counts: c.counts };`);
      assert.equal(shown.chapters, b.chapters, `${file}: every document once (${JSON.stringify(shown)})`);
      assert.ok(
        shown.counts.every((c) => c >= 1),
        `${file}: every chapter counted (${JSON.stringify(shown.counts)})`,
      );
      assert.equal(shown.total, shown.counts.reduce((a, c) => a + c, 0) * 2, `${file}: two pages a spread`);
      assert.equal(shown.field, '1');
      console.log(
        `${file}: ${shown.total} pages in ${took} ms (bound ${Math.round(bound)} ms), counts ${JSON.stringify(shown.counts)}`,
      );

      await app.click('#next-btn');
      assert.equal(await fieldAfter('1'), 3, `${file}: the next spread`);
      await app.click('#prev-btn');
      assert.equal(await fieldAfter('3'), 1, `${file}: back to the first spread`);

      await app.exec(
        `document.getElementById('search-input').value = arguments[0];
        document.getElementById('search-btn').click();`,
        b.word,
      );
      await app.waitFor(
        `document.getElementById('status').textContent === '완료'
        && document.querySelectorAll('#search-list li .snippet').length > 0`,
        30000,
      );
      const snippet = await app.exec("return document.querySelector('#search-list li .snippet').textContent;");
      assert.ok(snippet.toLowerCase().includes(b.word.toLowerCase()), `${file}: ${snippet}`);
      await app.click('#search-close');
      await app.screenshot(`app-shelf-${file.replace('.epub', '')}`);
    });
  }

  for (const file of ['wide.epub', 'no-contents.epub', 'fragments.epub']) {
    it(`${file}: the last page, then back one spread at a time to the first`, async () => {
      await open(book(file));
      await app.waitFor('pageTotal() > 0', 60000);
      const total = await app.exec('return pageTotal();');
      const before = await app.exec('return pageField();');
      await app.click('#last-btn');
      const last = before === String(total - 1) ? total - 1 : await fieldAfter(before);
      assert.equal(last, total - 1, `${file}: the last spread of ${total} pages`);
      await app.screenshot(`app-shelf-${file.replace('.epub', '')}-last`);
      const seen = [last];
      while (seen[seen.length - 1] > 1 && seen.length <= total) {
        await app.click('#prev-btn');
        seen.push(await fieldAfter(String(seen[seen.length - 1])));
      }
      const expected = Array.from({ length: total / 2 }, (_, i) => total - 1 - 2 * i);
      assert.deepEqual(seen, expected, `${file}: every spread once, going back`);
      assert.equal(await app.exec('return pageTotal();'), total, 'the total held while paging');
    });
  }

  it("fills the screen with the book's background and colours its links in every theme, paginated and scrolling", async () => {
    const b = book('wide.epub');
    await open(b);
    await app.waitFor('pageTotal() > 0', 60000);
    // This book was read earlier in the session, so its resume offer may come up over the bottom
    // of the page at any moment: keep it out of the pictures.
    await app.exec(`const st = document.createElement('style');
      st.textContent = '#resume-ask { display: none !important; }';
      document.head.append(st);`);
    const themes = {
      light: { bg: [208, 208, 208] },
      sepia: { bg: [250, 244, 232], link: 'rgb(154, 74, 18)' },
      dark: { bg: [18, 18, 18], link: 'rgb(138, 180, 248)' },
    };
    for (const [name, want] of Object.entries(themes)) {
      await app.exec(`if (document.getElementById('view-panel').hidden) document.getElementById('view-btn').click();
        document.querySelector('.vs-opt[data-theme="${name}"]').click();`);
      await app.waitFor(
        `(() => { const d = shownFrames()[0]?.contentDocument;
        return !!d && (d.documentElement.getAttribute('style') ?? '').includes('--USER__backgroundColor') === ${name !== 'light'}; })()`,
        10000,
      );
      await app.exec("document.getElementById('view-panel').hidden = true;");
      const link = await app.exec(`const f = shownFrames()[0];
        const a = f.contentDocument.querySelector('a[href]'); return f.contentWindow.getComputedStyle(a).color;`);
      if (want.link) assert.equal(link, want.link, `${name}: links in the theme's colour`);
      else assert.equal(link, 'rgb(0, 0, 238)', "without a theme, the web view's own link colour");
      // Within the frame, low in the first and in the second column (below the text there).
      for (const [fx, got] of await bottomColours(
        app,
        `app-shelf-theme-${name}`,
        'shownFrames()[0]',
        [0.25, 0.75, 0.97],
      ))
        assertColour(got, want.bg, `${name}: the page colour at ${fx} of the width, at the bottom`);
    }

    // The scroll view, in the last theme (dark) and then without one.
    await app.exec(`if (document.getElementById('view-panel').hidden) document.getElementById('view-btn').click();
      document.querySelector('.vs-opt[data-view="scroll"]').click();`);
    for (const [name, bg] of [
      ['dark', themes.dark.bg],
      ['light', themes.light.bg],
    ]) {
      if (name === 'light') await app.exec(`document.querySelector('.vs-opt[data-theme="light"]').click();`);
      // Mounted chapter frames carry the navigator's layout variables, the theme's among them.
      await app.waitFor(
        `(() => { const fs = [...document.querySelectorAll('.cont-scroll iframe')];
        return document.getElementById('status').textContent === '완료' && fs.length > 0 && fs.every((f) => {
          const d = f.contentDocument; return d?.readyState === 'complete' && d.body
            && (d.documentElement.getAttribute('style') ?? '').includes('--USER__backgroundColor') === ${name !== 'light'}; }); })()`,
        30000,
      );
      await app.exec("document.getElementById('view-panel').hidden = true;");
      for (const [fx, got] of await bottomColours(
        app,
        `app-shelf-scroll-${name}`,
        "document.querySelector('.cont-scroll')",
        [0.05, 0.5, 0.95],
      ))
        assertColour(got, bg, `scroll view, ${name}: the page colour at ${fx} of the width, at the bottom`);
    }
  });
});
