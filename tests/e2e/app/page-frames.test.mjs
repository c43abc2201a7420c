// Every screen of the paged view in the real program shows whole lines inside the reading area
// and each character of a chapter once. A book built like documentation books (note boxes with
// long addresses, scrolling code blocks, a text box with a minimum width, a book background, a
// Korean history with a bordered body) is paged through, chapter by chapter, in layouts that
// between them take each font size, column count, window size and theme twice; each layout is
// reached by changing the one before it while reading, so the screen shown right after a font
// change, a resize or a theme change is checked too. Where the text lies comes from the page:
// the boxes of its characters, converted to the window (see ../harness/screen-text.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, it } from 'node:test';

import { describeApp, programForTests, waitUntil } from '../harness/app.mjs';
import { SCREEN_TEXT } from '../harness/screen-text.mjs';
import { framesBook } from '../page/frames-fixture.mjs';

/** ReadiumCSS's page gutter: the least room between a line and its column's sides, and above and below. */
const GUTTER = 20;

const LAYOUTS = [
  { window: [1100, 800], cols: 1, font: 1, theme: 'light' },
  { window: [1100, 800], cols: 2, font: 1.2, theme: 'dark' },
  { window: [1600, 1000], cols: 2, font: 1, theme: 'dark' },
  { window: [1600, 1000], cols: 1, font: 1.2, theme: 'light' },
];

const name = (l) => `${l.window.join('x')}, ${l.cols} column(s), ${Math.round(l.font * 100)}%, ${l.theme}`;

// What must not change while a screen is looked at: the frame shown, its document, its offset
// and width, and the navigator's place.
const LOOK = `
  const nav = window.__pages.reading.nav;
  const win = nav?.frames()[0];
  if (!win?.document?.body) return '';
  return JSON.stringify([win.document.title, win.scrollX, win.innerWidth, win.document.scrollingElement.scrollWidth,
    nav.currentLocator?.href, nav.settings.columnCount, nav.settings.fontSize]);`;

/** Faults of one screen: lines outside the reading area or across a column's edge, a part offset. */
function screenFaults(probe, cols) {
  const faults = [];
  if (probe.scrollX % probe.width !== 0) faults.push(`offset ${probe.scrollX} is no whole number of screens`);
  for (const c of probe.cut.slice(0, 5)) faults.push(`"${c.ch ?? '?'}" (${c.i}) cut at ${JSON.stringify(c.box)}`);
  return faults.concat(columnFaults(probe, cols));
}

/** Characters shown whole but off their column: across its edge or inside its margins. */
function columnFaults(probe, cols) {
  const { area } = probe;
  const column = (area.right - area.left) / cols;
  const faults = [];
  for (const b of probe.boxes) {
    const [i, left, right, top, bottom] = b;
    const k = Math.floor((left - area.left) / column);
    const start = area.left + k * column;
    const inside = left >= start + GUTTER - 1 && right <= start + column - GUTTER + 1;
    // A heading's letters may reach a little past its line, never past half the margin.
    if (!inside || top < area.top + GUTTER / 2 || bottom > area.bottom - GUTTER / 2) {
      const at = [left, top, right, bottom].map(Math.round).join(', ');
      faults.push(`"${probe.text[i]}" (${i}) at ${at} leaves column ${k}'s margins`);
      if (faults.length >= 5) break;
    }
  }
  return faults;
}

describeApp('every screen of the paged view, framed whole and once', () => {
  const running = programForTests({ args: ['--size=1100x800'] });
  let file;
  let book;
  before(() => {
    book = framesBook();
    file = path.join(running.app.home.HOME, 'frames.epub');
    fs.writeFileSync(file, book.bytes);
  });

  const titleOf = (href) => book.chapters.find((c) => href.endsWith(c.href))?.title;

  // Waits until the screen has stayed the same over a few looks, the frame showing the chapter
  // the navigator names; `changedFrom` first waits for a change from that look (at most 5 s).
  async function screenAtRest(what, changedFrom = null) {
    const { app } = running;
    if (changedFrom !== null) {
      await waitUntil(`a change after ${what}`, async () => (await app.exec(LOOK)) !== changedFrom, 5000, 50).catch(
        () => {},
      );
    }
    let last = '';
    let same = 0;
    await waitUntil(
      `the screen at rest after ${what}`,
      async () => {
        const look = await app.exec(LOOK);
        const [title, , , , href] = look ? JSON.parse(look) : [];
        same = look && look === last && title === titleOf(href ?? '') ? same + 1 : 0;
        last = look;
        return same >= 4;
      },
      30000,
      150,
    ).catch((e) => {
      e.message += `\nlast look: ${last}`;
      throw e;
    });
    return last;
  }

  async function setLayout(l) {
    const { app } = running;
    const [width, height] = l.window;
    await app.driver.setWindowRect({ width, height });
    await screenAtRest(`the window made ${width}x${height}`);
    await app.exec(`
      document.getElementById("view-btn").click();
      document.querySelector('.vs-opt[data-view="${l.cols === 2 ? '2col' : '1col'}"]').click();
      document.querySelector('.vs-opt[data-theme="${l.theme}"]').click();
      document.getElementById("view-btn").click();`);
    for (let tries = 0; tries < 10; tries++) {
      const size = await app.exec(`return window.__pages.reading.nav.settings.fontSize ?? 1;`);
      if (Math.abs(size - l.font) < 0.01) break;
      await app.exec(`document.getElementById("${size < l.font ? 'font-inc-btn' : 'font-dec-btn'}").click();`);
      await app.waitFor(`Math.abs((window.__pages.reading.nav.settings.fontSize ?? 1) - ${size}) > 0.01`);
    }
    await app.waitFor(
      `window.__pages.reading.nav.settings.columnCount === ${l.cols} && Math.abs((window.__pages.reading.nav.settings.fontSize ?? 1) - ${l.font}) < 0.01`,
      20000,
    );
    await screenAtRest(name(l));
  }

  // Every screen of every chapter, from the book's start: the faults of each screen, and the
  // characters of each chapter shown twice or never.
  async function pageThrough(l) {
    const { app } = running;
    // The first page: the button again while a layout change still holds the reader's place.
    const first = JSON.stringify(book.chapters[0].title);
    await waitUntil(
      'the first page',
      async () => {
        await app.exec(`document.getElementById("first-btn").click();`);
        await new Promise((r) => setTimeout(r, 1000));
        return app.exec(
          `const w = window.__pages.reading.nav.frames()[0]; return w.document.title === ${first} && w.scrollX === 0;`,
        );
      },
      30000,
      500,
    );
    let look = await screenAtRest('the first page');
    const faults = [];
    const chapters = [];
    for (let turn = 0; turn < 200; turn++) {
      const p = await app.exec(SCREEN_TEXT);
      assert.ok(p, 'the paged view shows a frame');
      const where = `${p.href} at ${p.scrollX}`;
      for (const f of screenFaults(p, l.cols)) faults.push(`${where}: ${f}`);
      let chapter = chapters.at(-1);
      if (chapter?.href !== p.href) {
        chapters.push((chapter = { href: p.href, count: p.count, text: p.text, seen: [] }));
        await app.screenshot(`app-page-frames-${name(l).replace(/[^a-z0-9]+/gi, '-')}-${chapters.length}`);
      }
      chapter.seen.push({ at: p.scrollX, shown: p.shown });
      await app.exec(`document.getElementById("next-btn").click();`);
      const before = look;
      look = await screenAtRest(`a turn from ${where}`, before);
      if (look === before) break;
    }
    return { faults, chapters };
  }

  it('pages through each chapter in every layout: whole lines in the reading area, each character once', async () => {
    const { app } = running;
    await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
    await app.waitFor(
      `document.getElementById("status").textContent === "완료" && !!window.__pages?.reading?.nav`,
      30000,
    );
    await screenAtRest('opening');
    // Into the second chapter and a few screens on, so that each change below lands mid-chapter.
    for (let i = 0; i < 4; i++) {
      const look = await app.exec(LOOK);
      await app.exec(`document.getElementById("next-btn").click();`);
      await screenAtRest('a turn', look);
    }
    for (const l of LAYOUTS) {
      await setLayout(l);
      const after = await app.exec(SCREEN_TEXT);
      assert.deepEqual(screenFaults(after, l.cols), [], `${name(l)}: the screen right after the change`);
      const { faults, chapters } = await pageThrough(l);
      assert.deepEqual(faults, [], name(l));
      assert.deepEqual(
        chapters.map((c) => titleOf(c.href)),
        book.chapters.map((c) => c.title),
        `${name(l)}: every chapter, in order`,
      );
      for (const c of chapters) {
        const times = new Array(c.count).fill(0);
        for (const s of c.seen) for (const [a, b] of s.shown) for (let i = a; i < b; i++) times[i]++;
        const twice = times.findIndex((n) => n > 1);
        const never = times.findIndex((n) => n === 0);
        const screens = c.seen.map((s) => s.at).join(', ');
        assert.equal(
          twice,
          -1,
          `${name(l)}, ${c.href} (screens ${screens}): shown twice from "${c.text.slice(twice, twice + 40)}"`,
        );
        assert.equal(
          never,
          -1,
          `${name(l)}, ${c.href} (screens ${screens}): never shown from "${c.text.slice(never, never + 40)}"`,
        );
        assert.ok(c.seen.length >= 2, `${name(l)}, ${c.href}: more than one screen`);
      }
    }
  });
});
