// The reader's place in the real program. A resize and a font change keep the text that began
// the screen on the screen, in the paginated and in the scroll view; a contents entry chosen
// while the scroll view is still being built lands on its heading once it is ready. What
// "began the screen" is comes from caret positions at points of the screen: under a font size
// WebKit reports a word's box unzoomed, which says nothing of where it is drawn.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, it } from 'node:test';

import { describeApp, programForTests, waitUntil } from '../harness/app.mjs';
import { packEpub } from '../page/epub-fixture.mjs';
import { FIRST_WORD as FIRST_SHOWN_WORD, SHOWN } from '../page/on-screen.mjs';

const CHAPTERS = 8;
const PARAGRAPHS = 60;
const TARGET = 'Booting the second image';

const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
const prose = (c, i) =>
  `C${c}P${i} ` +
  Array.from({ length: 14 }, (_, k) => `w${c}x${i}x${k} and some ordinary words of the running text`).join(' ') +
  '.';

function chapter(c) {
  const paras = [];
  for (let i = 1; i <= PARAGRAPHS; i++) {
    if (c === 6 && i === 31) paras.push(`<h2 id="second-image">${esc(TARGET)}</h2>`);
    paras.push(`<p id="c${c}p${i}">${prose(c, i)}</p>`);
  }
  return `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>Chapter ${c}</title></head>
<body><h1>Chapter ${c}</h1>
${paras.join('\n')}
</body></html>`;
}

function placeBook() {
  const entries = Array.from({ length: CHAPTERS }, (_, i) => [`c${i + 1}.xhtml`, `Chapter ${i + 1}`]);
  entries.splice(6, 0, ['c6.xhtml#second-image', TARGET]);
  const nav = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="en"><head><title>Contents</title></head>
<body><nav epub:type="toc"><ol>${entries.map(([href, t]) => `<li><a href="${href}">${esc(t)}</a></li>`).join('')}</ol></nav></body></html>`;
  return packEpub({
    identifier: 'urn:test:reading-place',
    title: 'Places',
    items: Array.from({ length: CHAPTERS }, (_, i) => [
      `c${i + 1}`,
      `c${i + 1}.xhtml`,
      'application/xhtml+xml',
      chapter(i + 1),
    ]),
    spine: Array.from({ length: CHAPTERS }, (_, i) => `c${i + 1}`),
    nav,
  });
}

// The frames that show text, for either view, and the scroll column when there is one.
const FRAMES = `
  const scroll = document.querySelector("#reader-container .cont-scroll");
  const frames = [...document.querySelectorAll(scroll ? "#reader-container .cont-scroll iframe" : "#reader-container iframe")]
    .filter((f) => f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== "hidden" && f.contentDocument?.body);`;

// The first word on the screen: its paragraph, its offset in the paragraph's text, the word.
const FIRST_WORD = `
  const w = (function () { ${FIRST_SHOWN_WORD} })();
  return w && { id: w[0], at: w[1], word: w[2] };`;

const ON_SCREEN = `
  const [id, at, word] = arguments;
  return (function () { ${SHOWN} }).apply(null, [[id, at, word]]).shown;`;

describeApp("the reader's place in the real program", () => {
  const running = programForTests({ args: ['--size=1100x800'] });
  let file;
  before(() => {
    file = path.join(running.app.home.HOME, 'places.epub');
    fs.writeFileSync(file, placeBook());
  });

  async function openBook() {
    const { app } = running;
    await app.driver.setWindowRect({ width: 1100, height: 800 });
    await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
    await app.waitFor(
      `document.getElementById("status").textContent === "완료"
      && !!document.querySelector("#reader-container iframe")?.contentDocument?.getElementById("c1p3")`,
      30000,
    );
  }

  // Waits until the word is on the screen and stays there, the view at rest, over a few looks.
  async function stillShown(word, what) {
    const { app } = running;
    let streak = 0;
    let last = '';
    await waitUntil(
      `${word.word} on the screen after ${what}`,
      async () => {
        // At rest: nothing moved, and no layout change or scroll view relayout still to come.
        const rest = await app.exec(
          `${FRAMES} const r = window.__pages.reading;
          return JSON.stringify([frames.map((f) => f.contentWindow.scrollX), scroll?.scrollTop ?? 0, innerWidth, innerHeight, window.__pages.epubView.pending, !!r.scrollView?.busy]);`,
        );
        const on = await app.exec(ON_SCREEN, word.id, word.at, word.word);
        streak = on && rest === last && rest.endsWith(',0,false]') ? streak + 1 : 0;
        last = rest;
        return streak >= 4;
      },
      20000,
      150,
    ).catch(async (e) => {
      e.message += `\nfirst word now: ${JSON.stringify(await app.exec(FIRST_WORD))}`;
      throw e;
    });
  }

  async function resizeAndChangeFont(view) {
    const { app } = running;
    const steps = [
      ['narrower', () => app.driver.setWindowRect({ width: 760, height: 900 })],
      ['wider', () => app.driver.setWindowRect({ width: 1300, height: 800 })],
      [
        'a larger font',
        () =>
          app.exec(`document.getElementById("font-inc-btn").click(); document.getElementById("font-inc-btn").click();`),
      ],
    ];
    for (const [what, change] of steps) {
      const word = await app.exec(FIRST_WORD);
      if (!word)
        assert.fail(
          `a word begins the screen: ${JSON.stringify(await app.exec(`return (function () { ${SHOWN} })();`))}`,
        );
      await change();
      await stillShown(word, what);
      await app.screenshot(`app-reading-place-${view}-${what.split(' ').at(-1)}`);
    }
  }

  it('a page in the middle of a chapter: resized narrower, wider, and its font enlarged, the text that began the screen stays on it', async () => {
    const { app } = running;
    await openBook();
    // Into the third chapter and a few screens on, by the contents and the page button.
    await app.exec(`document.getElementById("toc-btn").click();
      [...document.querySelectorAll("#toc-list li")].find((li) => li.textContent === "Chapter 3").click();`);
    await app.waitFor(`(${`(() => { ${FIRST_WORD} })()`})?.id?.startsWith("c3")`, 20000);
    for (let i = 0; i < 4; i++) {
      const before = await app.exec(FIRST_WORD);
      await app.exec(`document.getElementById("next-btn").click();`);
      await app.waitFor(
        `JSON.stringify((() => { ${FIRST_WORD} })()) !== ${JSON.stringify(JSON.stringify(before))}`,
        10000,
      );
    }
    const word = await app.exec(FIRST_WORD);
    assert.match(word.id, /^c3p(?!1$)\d+$/, JSON.stringify(word));
    await resizeAndChangeFont('paged');
  });

  it('the scroll view in the middle of a chapter: resized and its font enlarged, the text that began the screen stays on it', async () => {
    const { app } = running;
    await openBook();
    await app.exec(
      `document.getElementById("view-btn").click(); document.querySelector('.vs-opt[data-view="scroll"]').click();`,
    );
    await app.waitFor(
      `!!window.__pages.reading.scrollView && !window.__pages.reading.scrollView.busy && document.getElementById("status").textContent === "완료"`,
      60000,
    );
    // Into the fourth chapter, and down to its middle.
    await app.exec(`const href = window.__pages.reading.pub.readingOrder.items.find((l) => l.href.endsWith("c4.xhtml")).href;
      window.__pages.currentScrollView().goToLocator(href, 0.45);`);
    await app.waitFor(`(() => { ${FIRST_WORD} })()?.id?.startsWith("c4")`, 20000);
    await resizeAndChangeFont('scroll');
  });

  it('a contents entry chosen while the scroll view is still being built lands on its heading', async () => {
    const { app } = running;
    await openBook();
    const early = await app.exec(`
      document.getElementById("view-btn").click();
      document.querySelector('.vs-opt[data-view="scroll"]').click();
      document.getElementById("toc-btn").click();
      const entry = [...document.querySelectorAll("#toc-list li")].find((li) => li.textContent === ${JSON.stringify(TARGET)});
      const building = !window.__pages.reading.scrollView || window.__pages.reading.scrollView.busy;
      entry.click();
      return building;`);
    assert.equal(early, true, 'the entry was chosen before the scroll view was ready');
    await app
      .waitFor(
        `(() => {
      const scroll = document.querySelector("#reader-container .cont-scroll");
      const item = scroll?.querySelector('.cont-item[data-i="5"] iframe');
      const h = item?.contentDocument?.getElementById("second-image");
      if (!h || !window.__pages.reading.scrollView || window.__pages.reading.scrollView.busy) return false;
      const top = item.getBoundingClientRect().top + h.getBoundingClientRect().top - scroll.getBoundingClientRect().top;
      return top >= -1 && top < scroll.clientHeight / 3;
    })()`,
        60000,
      )
      .catch(async (e) => {
        e.message += `\nfirst word now: ${JSON.stringify(await app.exec(FIRST_WORD))}; status ${await app.text('#status')}`;
        throw e;
      });
    await app.screenshot('app-reading-place-contents-while-loading');
  });
});
