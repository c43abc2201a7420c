// Where text is, at any font size, in the real program (WebKitGTK, whose boxes of zoomed text
// come unzoomed). Over font sizes, screens of a chapter (first, middle, last), one and two
// columns and the scroll view: a font change keeps the words that began the screen on it, and a
// search hit elsewhere in the chapter lands on the screen. Read aloud at a larger size marks
// sentences that are on the screen, turning with them, within a sentence that runs on past the
// screen as the voice comes to its words on the next. A book of one long document is entered
// into the scroll view and left again on the same text. What is on the screen comes from caret
// positions (caretRangeFromPoint over the screen), never from the boxes under test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, it } from 'node:test';

import { ROOT, describeApp, programForTests, waitUntil } from '../harness/app.mjs';
import { packEpub } from '../page/epub-fixture.mjs';
import { FIRST_WORD, SHOWN } from '../page/on-screen.mjs';

const PARAGRAPHS = 48;
const SIZES = ['100%', '120%', '200%'];
const SCREENS = ['first', 'middle', 'last'];
const VIEWS = ['1col', '2col', 'scroll'];
// A font step that loses its screen is noted and judged once the view's steps are done, so that
// the search checks made along the way still run.

// The read-aloud mark and the screen at one moment: the marked sentence's first and last text
// offsets (characters of the body's text before them) and the screen's span from caret positions
// (SHOWN), with the frame's scroll position and the sentence being read; null while nothing is
// marked.
const MARK_SHOWN = `
  const screen = (function () { ${SHOWN} }).apply(null, [null]);
  for (const f of document.querySelectorAll("#reader-container iframe")) {
    const marks = f.contentWindow?.CSS?.highlights?.get("tts");
    if (!marks?.size || f.getBoundingClientRect().width <= 0 || getComputedStyle(f).visibility === "hidden") continue;
    const r = [...marks][0];
    const doc = f.contentDocument;
    const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    let total = 0, start = -1, end = -1;
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n === r.startContainer) start = total + r.startOffset;
      if (n === r.endContainer) end = total + r.endOffset;
      total += n.data.length;
    }
    const name = doc.baseURI.split("/").pop();
    const id = (text) => /w\\d+x\\d+x\\d+/.exec(text)?.[0] ?? text.slice(0, 40);
    return {
      sentence: id(r.toString()),
      reading: id(window.__tts.position?.text ?? ""),
      start,
      end,
      span: screen.spans.find((s) => s.doc === name) ?? null,
      x: f.contentWindow.scrollX,
    };
  }
  return null;`;

// Every paragraph's words are its own ("w2x17x3"); the digits keep the test voice's sentences short.
const prose = (c, i) =>
  Array.from({ length: 6 }, (_, k) => `Sentence w${c}x${i}x${k} tells 1 2 of the running text in ordinary words.`).join(
    ' ',
  );

function xhtml(title, body) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>${title}</title></head>
<body>${body}</body></html>`;
}

// Sentences of nearly three lines, eight to a paragraph: a screen mostly ends inside one.
const longProse = (c, i) =>
  Array.from(
    { length: 8 },
    (_, k) =>
      `Sentence w${c}x${i}x${k} tells 1 2 of the running text in ordinary words and goes on for a while longer so that it fills more than two lines of the page.`,
  ).join(' ');

const chapterBody = (c, paragraphs = PARAGRAPHS, text = prose) =>
  `<h1>Chapter ${c}</h1>\n` +
  Array.from({ length: paragraphs }, (_, i) => `<p id="c${c}p${i + 1}">${text(c, i + 1)}</p>`).join('\n');

function book({ identifier, chapters, paragraphs, text = prose }) {
  const nav = xhtml(
    'Contents',
    `<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>${Array.from(
      { length: chapters },
      (_, i) => `<li><a href="c${i + 1}.xhtml">Chapter ${i + 1}</a></li>`,
    ).join('')}</ol></nav>`,
  );
  return packEpub({
    identifier,
    title: identifier,
    items: Array.from({ length: chapters }, (_, i) => [
      `c${i + 1}`,
      `c${i + 1}.xhtml`,
      'application/xhtml+xml',
      xhtml(`Chapter ${i + 1}`, chapterBody(i + 1, paragraphs, text)),
    ]),
    spine: Array.from({ length: chapters }, (_, i) => `c${i + 1}`),
    nav,
  });
}

describeApp('text on the screen at any font size in the real program', () => {
  const running = programForTests({ args: ['--size=1100x800'] });
  let chapters;
  let single;
  let long;
  before(() => {
    const { app } = running;
    chapters = path.join(app.home.HOME, 'chapters.epub');
    fs.writeFileSync(chapters, book({ identifier: 'urn:test:on-screen', chapters: 3, paragraphs: PARAGRAPHS }));
    single = path.join(app.home.HOME, 'single.epub');
    fs.writeFileSync(single, book({ identifier: 'urn:test:one-document', chapters: 1, paragraphs: 160 }));
    long = path.join(app.home.HOME, 'long-sentences.epub');
    fs.writeFileSync(
      long,
      book({ identifier: 'urn:test:long-sentences', chapters: 3, paragraphs: 16, text: longProse }),
    );
    execFileSync('/usr/bin/python3', [
      path.join(ROOT, 'tools/make_tiny_voice.py'),
      path.join(app.folder('data'), 'voices', 'supertonic-3'),
    ]);
  });

  const shown = (word) => running.app.exec(SHOWN, word ?? null);

  /** A word [paragraph id, text] that begins the screen now. */
  async function firstWord() {
    const at = await shown();
    assert.ok(at.spans.length, 'text on the screen');
    // The screen may begin inside a sentence: the first word after it that names its paragraph.
    const found = await running.app.exec(FIRST_WORD);
    assert.ok(found, `a word begins the screen (${at.begins}; ${JSON.stringify(at.spans)})`);

    return found;
  }

  /** Waits until `word` is on the screen over a few looks with the view at rest. */
  async function stillShown(word, what) {
    const { app } = running;
    let streak = 0;
    let last = '';
    let took = 0;
    await waitUntil(
      `${word.at(-1)} on the screen after ${what}`,
      async () => {
        const t0 = Date.now();
        const s = await shown(word);
        took = Date.now() - t0;
        // At rest: the same text shown, and no layout change or scroll view relayout still to come.
        const busy = await app.exec(
          `const r = window.__pages.reading; return window.__pages.epubView.pending > 0 || !!r.scrollView?.busy;`,
        );
        const rest = JSON.stringify(s.spans);
        streak = s.shown && !busy && rest === last ? streak + 1 : 0;
        last = rest;
        return streak >= 3;
      },
      25000,
      200,
    ).catch(async (e) => {
      e.message += `\nscreen now (a look took ${took} ms): ${JSON.stringify(await shown(word))} begins ${(await shown()).begins}`;
      await app.screenshot(`app-text-on-screen-failed-${what.replace(/\W+/g, '-')}`);
      throw e;
    });
  }

  async function openAt(file, view) {
    const { app } = running;
    await app.driver.setWindowRect({ width: 1100, height: 800 });
    await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
    await app.waitFor(
      `document.getElementById("status").textContent === "완료" && !!document.querySelector("#reader-container iframe")?.contentDocument?.getElementById("c1p3")`,
      30000,
    );
    await app.exec(
      `document.getElementById("view-btn").click(); document.querySelector('.vs-opt[data-view="${view}"]').click();`,
    );
    if (view === 'scroll')
      await app.waitFor(
        `!!window.__pages.reading.scrollView && !window.__pages.reading.scrollView.busy && document.getElementById("status").textContent === "완료"`,
        60000,
      );
    else
      await app.waitFor(
        `document.getElementById("status").textContent === "완료" && window.__pages.reading.nav?.settings.columnCount === ${view === '1col' ? 1 : 2}`,
        20000,
      );
  }

  /**
   * Steps the font size with its buttons to `size`, each step taken before the next is asked for;
   * with `word`, that word must be on the screen after every step.
   */
  async function setSize(size, start = null, what = '', misses = []) {
    let word = start;
    const { app } = running;
    const want = parseInt(size, 10);
    for (let k = 0; k < 40; k++) {
      const now = await app.exec(`return Math.round((window.__pages.reading.nav.settings.fontSize ?? 1) * 100);`);
      if (now === want) return;
      const next = now < want ? now + 10 : now - 10;
      await app.exec(
        `document.getElementById(${JSON.stringify(now < want ? 'font-inc-btn' : 'font-dec-btn')}).click();`,
      );
      await app.waitFor(
        `Math.round((window.__pages.reading.nav.settings.fontSize ?? 1) * 100) === ${next} && window.__pages.epubView.pending === 0`,
        10000,
      );
      if (!word) continue;
      const held = await stillShown(word, `${what}, to ${next}%`).then(
        () => true,
        // With where the screen was instead: the message's first two lines.
        (e) => misses.push(e.message.split('\n').slice(0, 2).join(' ')) < 0,
      );
      // Each step is judged from the screen it starts on.
      if (!held) word = await firstWord();
    }
    assert.fail(`the font size did not reach ${size}`);
  }

  /** Goes to the first, middle or last screen of the second chapter. */
  async function goToScreen(view, screen) {
    const { app } = running;
    if (view === 'scroll') {
      const progression = { first: 0, middle: 0.5, last: 0.97 }[screen];
      await app.exec(`const href = window.__pages.reading.pub.readingOrder.items.find((l) => l.href.endsWith("c2.xhtml")).href;
        window.__pages.currentScrollView().goToLocator(href, ${progression});`);
      // A move asked for while the view lays out again is made once it is done: judged at rest.
      await app.waitFor(
        `!window.__pages.reading.scrollView.busy && window.__pages.epubView.pending === 0 && (() => { ${SHOWN} })().spans.some((s) => s.doc === "c2.xhtml")`,
        20000,
      );
      return;
    }
    await app.exec(`document.getElementById("toc-btn").click();
      [...document.querySelectorAll("#toc-list li")].find((li) => li.textContent === "Chapter 2").click();`);
    const frame = `[...document.querySelectorAll("#reader-container iframe")].find((f) => f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== "hidden" && f.contentDocument?.baseURI.endsWith("c2.xhtml"))`;
    await app.waitFor(`(() => { const f = ${frame}; return !!f && f.contentWindow.scrollX === 0; })()`, 20000);
    const screens = await app.exec(
      `const f = ${frame}; return Math.round(f.contentDocument.scrollingElement.scrollWidth / f.contentWindow.innerWidth);`,
    );
    const target = { first: 0, middle: Math.floor(screens / 2), last: screens - 1 }[screen];
    for (let i = 0; i < target; i++) {
      const before = await app.exec(`return ${frame}?.contentWindow.scrollX ?? -1;`);
      await app.exec(`document.getElementById("next-btn").click();`);
      await app.waitFor(`(${frame})?.contentWindow.scrollX !== ${before}`, 10000);
    }
  }

  /** Searches a word of the chapter far from the screen and goes to its hit; it must be on the screen. */
  async function searchLands(what) {
    const { app } = running;
    const firstPara = Number(/c\d+p(\d+)/.exec((await firstWord())[0])?.[1] ?? 1);
    const para = ((firstPara + PARAGRAPHS / 2 - 1) % PARAGRAPHS) + 1;
    const word = [`c2p${para}`, `w2x${para}x3`];
    await app.exec(`const input = document.getElementById("search-input"); input.value = ${JSON.stringify(word[1])};
      document.getElementById("search-btn").click();`);
    await app.waitFor(
      `[...document.querySelectorAll("#search-list li .snippet")].map((e) => e.textContent).join("|").includes(${JSON.stringify(word[1])})
      && document.querySelectorAll("#search-list li").length === 1`,
      20000,
    );
    await app.exec(`document.querySelector("#search-list li").click();`);
    await stillShown(word, `going to the search hit ${word[1]} (${what})`).catch(async (e) => {
      e.message +=
        '\n' +
        JSON.stringify(
          await app.exec(
            `
        const f = [...document.querySelectorAll("#reader-container iframe")].find((f) => f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== "hidden");
        const w = f.contentWindow; const p = f.contentDocument.getElementById(arguments[0]);
        const r = p?.getBoundingClientRect();
        const walk = f.contentDocument.createTreeWalker(f.contentDocument.body, NodeFilter.SHOW_TEXT); let joined = ''; for (let n = walk.nextNode(); n; n = walk.nextNode()) joined += n.data;
        return { at: joined.toLowerCase().indexOf(arguments[1]), len: joined.length, x: w.scrollX, sw: f.contentDocument.scrollingElement.scrollWidth, iw: w.innerWidth, zoom: w.getComputedStyle(f.contentDocument.body).zoom, left: r?.left, pending: window.__pages.epubView.pending, doc: f.contentDocument.baseURI.split("/").pop() };`,
            word[0],
            word[1],
          ),
        );
      throw e;
    });
    await app.exec(`document.getElementById("search-close")?.click();`);
  }

  for (const view of VIEWS) {
    it(`${view}: at ${SIZES.join(', ')} on a chapter's ${SCREENS.join(', ')} screens, a search hit lands on the screen and a font change keeps the text`, async (t) => {
      const { app } = running;
      const misses = [];
      await openAt(chapters, view);
      for (const screen of SCREENS) {
        await setSize(SIZES[0]);
        await goToScreen(view, screen);
        for (const size of SIZES.slice(1)) {
          const word = await firstWord();
          await setSize(size, word, `${view}, ${screen} screen`, misses);
          await searchLands(`${view}, ${screen} screen, ${size}`);
        }
        await app.screenshot(`app-text-on-screen-${view}-${screen}`);
      }
      await t.test('the text that began the screen stayed on it at every font step', () =>
        assert.deepEqual(misses, []),
      );
    });
  }

  it('one column at 120% and 200%: read aloud, every sentence marked is on the screen, and the page turns with them, within a sentence that runs on to the next screen', async () => {
    const { app } = running;
    await openAt(long, '1col');
    await app.exec(`
      const Ctx = window.AudioContext || window.webkitAudioContext;
      // No sound device under the display server: a source ends after its buffer's length.
      Ctx.prototype.createBufferSource = function () {
        const src = { buffer: null, onended: null, connect() {}, disconnect() {}, timer: 0 };
        src.start = () => { src.timer = setTimeout(() => src.onended?.(), (src.buffer?.duration ?? 0) * 1000); };
        src.stop = () => { clearTimeout(src.timer); };
        return src;
      };`);
    await app.waitFor(`document.querySelectorAll("#tts-voice-list li").length === 1`, 30000);
    for (const size of ['120%', '200%']) {
      await setSize(size);
      await goToScreen('1col', 'middle');
      await app.exec(`document.getElementById("tts-btn").click(); document.getElementById("tts-play").click();`);
      // Each look takes the mark and the screen at one moment, so that a look never falls between
      // the mark moving on and the page turning to it. A sentence marked must have some of its
      // words on the screen: one running on past the screen's end is read there from its start,
      // and the page turns as the voice comes to its words on the next screen, where it is
      // marked on.
      const sentences = new Map();
      const screens = new Set();
      const off = [];
      let looks = 0;
      await waitUntil(
        `read-aloud at ${size} marks on the screen through two page turns`,
        async () => {
          const look = await app.exec(MARK_SHOWN);
          if (!look) return false;
          looks += 1;
          sentences.set(look.sentence, (sentences.get(look.sentence) ?? new Set()).add(look.x));
          screens.add(look.x);
          const { span, start, end } = look;
          // The mark is on the sentence being read (not left on one read before), and on the screen.
          if (look.reading !== look.sentence || !span || !(start < span.last && end > span.first))
            off.push(JSON.stringify(look));
          return screens.size >= 3 && [...sentences.values()].some((on) => on.size > 1);
        },
        180000,
        50,
      ).catch((e) => {
        e.message += `\nsentences and the screens they were marked on: ${JSON.stringify([...sentences].map(([k, v]) => [k, [...v]]))}`;
        throw e;
      });
      await app.exec(`document.getElementById("tts-stop").click();`);
      assert.deepEqual(
        off,
        [],
        `looks at ${size} with the mark off the screen or not on the sentence read (${off.length} of ${looks}; ${sentences.size} sentences)`,
      );
      const turns = [...screens];
      assert.ok(
        turns.every((x, i) => i === 0 || x > turns[i - 1]),
        `the page turned forward with the reading at ${size}: ${turns}`,
      );
    }
  });

  it('a book of one long document: entering the scroll view and leaving it keeps the text on the screen', async () => {
    const { app } = running;
    await openAt(single, '1col');
    await setSize('120%');
    for (let i = 0; i < 6; i++) await app.exec(`document.getElementById("next-btn").click();`);
    await new Promise((r) => setTimeout(r, 1500));
    let word = await firstWord();
    await app.exec(
      `document.getElementById("view-btn").click(); document.querySelector('.vs-opt[data-view="scroll"]').click();`,
    );
    await stillShown(word, 'entering the scroll view');
    await app.exec(`document.querySelector("#reader-container .cont-scroll").scrollTop += 2300;`);
    await new Promise((r) => setTimeout(r, 800));
    word = await firstWord();
    await app.exec(`document.querySelector('.vs-opt[data-view="1col"]').click();`);
    await stillShown(word, 'leaving the scroll view');
    await app.screenshot('app-text-on-screen-one-document');
  });
});
