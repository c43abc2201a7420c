// The whole program by keyboard alone, in the real window with real key presses and no pointer:
// a book opened from the library, a contents entry, a search result, a bookmark, a highlight
// colour, the theme, read-aloud, and back to the library. After each step the focus is where a
// keyboard reader expects it: in what opened, back on its button once closed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';

import { APP_ID, ROOT, describeApp, launchApp, privateHome } from '../harness/app.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';
import { decodePng } from '../png.mjs';
import { contrast, luminance } from '../contrast.mjs';

const TITLE = 'Keyboard Walk';

describeApp('the whole program by keyboard', () => {
  let home;
  let app;
  let win;
  before(async () => {
    home = privateHome('tarvo-keyboard-');
    const data = path.join(home.XDG_DATA_HOME, APP_ID);
    fs.mkdirSync(path.join(data, 'books'), { recursive: true });
    fs.writeFileSync(
      path.join(data, 'books', 'walk.epub'),
      makeEpub({ title: TITLE, identifier: 'urn:test:keyboard', paragraphs: 60 }),
    );
    execFileSync('/usr/bin/python3', [
      path.join(ROOT, 'tools/make_tiny_voice.py'),
      path.join(data, 'voices', 'supertonic-3'),
    ]);
    app = await launchApp({ args: ['--size=1100x700'], home });
    await app.open('/index.html');
    await app.waitFor(
      `document.querySelectorAll("#library-grid .lib-card").length === 1 && !document.getElementById("library").hidden`,
      30000,
    );
    [win] = await app.windowsNamed('');
    assert.ok(win, 'the program has a window');
  });
  after(async () => {
    await app?.close();
    if (home && !process.env.TARVO_E2E_KEEP) fs.rmSync(home.HOME, { recursive: true, force: true });
  });

  const keys = (...k) => app.pressKeys(win, ...k);
  /** What has the focus: "#id", else ".class", with its accessible name or text. */
  const focused = () =>
    app.exec(`const a = document.activeElement;
      if (!a || a === document.body) return "";
      return (a.id ? "#" + a.id : "." + a.classList[0]) + " " + (a.getAttribute("aria-label") ?? a.textContent.trim());`);
  const focusedMatches = (css) => app.exec('return !!document.activeElement?.matches(arguments[0]);', css);
  const waitFocus = (css, timeoutMs = 15000) =>
    app.waitFor(`!!document.activeElement?.matches(${JSON.stringify(css)})`, timeoutMs).catch(async (e) => {
      e.message += ` (focus on ${await focused()})`;
      throw e;
    });
  /** Presses Tab (or Shift+Tab) until `css` has the focus. */
  async function tabTo(css, back = false) {
    for (let i = 0; i < 40; i++) {
      if (await focusedMatches(css)) return;
      await keys(back ? 'shift+Tab' : 'Tab');
    }
    assert.fail(`Tab never reached ${css} (focus on ${await focused()})`);
  }
  const status = () => app.text('#status');
  const hidden = (id) => app.exec('return document.getElementById(arguments[0]).hidden;', id);

  it('walks from the library through every reading aid and back with keys alone', async () => {
    // The library: its first card has the focus; the reader behind it is out of reach.
    await waitFocus('.lib-open');
    assert.equal(await focused(), `.lib-open ${TITLE} 열기`);
    assert.ok(await app.exec('return document.getElementById("toolbar").inert;'));
    await keys('Return');
    await app.waitFor(
      `document.getElementById("library").hidden && document.getElementById("status").textContent === "완료" &&
       [...document.querySelectorAll("#reader-container iframe")].some((f) => (f.contentDocument?.body?.textContent ?? "").includes("1번 문단"))`,
      30000,
    );
    await app.waitFor(`/^\\/ \\d+$/.test(document.getElementById("page-total").textContent)`, 30000);

    // A contents entry: the panel takes the focus, Enter on the entry goes and gives it back.
    await tabTo('#toc-btn', true);
    await keys('Return');
    await waitFocus('#toc-list .row-go');
    assert.equal(await app.exec('return document.getElementById("toc-btn").getAttribute("aria-expanded");'), 'true');
    await keys('Return');
    await waitFocus('#toc-btn');
    assert.ok(await hidden('toc-panel'));

    // A search result, chosen with Enter; Escape closes the results back to the search field.
    await tabTo('#search-input');
    await app.typeKeys('Walk');
    await keys('Return');
    await waitFocus('#search-list .row-go', 20000);
    await keys('Tab', 'Tab', 'Return');
    await keys('Escape');
    await waitFocus('#search-input');
    assert.ok(await hidden('search-panel'));

    // A bookmark set with the toggle, then reached in its panel.
    await tabTo('#bookmark-btn');
    await keys('Return');
    await app.waitFor(`document.getElementById("bookmark-btn").getAttribute("aria-pressed") === "true"`);
    await tabTo('#scrap-btn', true);
    await keys('Return');
    await waitFocus('#scrap-list .row-go');
    await keys('Return');
    await keys('Escape');
    await waitFocus('#scrap-btn');

    // A highlight colour: the arrow moves the choice and the focus with it, not the page.
    const pageBefore = await app.exec('return document.getElementById("page-input").value;');
    await tabTo('#highlight-btn');
    await keys('Return');
    await waitFocus('#highlight-colors .swatch[aria-checked="true"]');
    await keys('Right');
    await app.waitFor(`document.activeElement?.getAttribute("aria-label") === "색 2" &&
      document.activeElement.getAttribute("aria-checked") === "true"`);
    assert.equal(await app.exec('return localStorage.getItem("highlight-color");'), '#a8e6a1');
    assert.equal(await app.exec('return document.getElementById("page-input").value;'), pageBefore);
    await keys('Escape');
    await waitFocus('#highlight-btn');
    await keys('Return');
    await app.waitFor(`document.getElementById("highlight-btn").getAttribute("aria-pressed") === "false"`);

    // The theme, in the settings panel.
    await tabTo('#view-btn');
    await keys('Return');
    await waitFocus('#view-panel .vs-opt');
    await tabTo('.vs-opt[data-theme="dark"]');
    await keys('Return');
    await app.waitFor(`document.querySelector('.vs-opt[data-theme="dark"]').getAttribute("aria-pressed") === "true"`);
    await keys('Escape');
    await waitFocus('#view-btn');

    // In the dark theme the search marks still give their text 4.5:1, measured on the screen.
    await tabTo('#search-input', true);
    await keys('Return');
    await waitFocus('#search-list .row-go', 20000);
    const box = await app.waitFor(
      `(() => {
        const panel = document.getElementById("search-panel").getBoundingClientRect();
        for (const f of document.querySelectorAll("#reader-container iframe")) {
          if (f.getBoundingClientRect().width <= 0 || getComputedStyle(f).visibility === "hidden") continue;
          const fr = f.getBoundingClientRect();
          for (const range of f.contentWindow.CSS?.highlights?.get("search") ?? []) {
            const r = range.getClientRects()[0];
            if (!r || r.width < 10) continue;
            const x = fr.left + r.left, y = fr.top + r.top;
            const beside = x > panel.right || y > panel.bottom;
            if (beside && x >= 0 && y >= 0 && x + r.width <= innerWidth && y + r.height <= innerHeight)
              return { x, y, w: r.width, h: r.height, width: innerWidth };
          }
        }
        return false;
      })()`,
      15000,
    );
    const png = decodePng(fs.readFileSync(await app.screenshot('keyboard-walk-dark-marks')));
    const scale = png.width / box.width;
    // The mark's colour is the commonest pixel of its box; the text's is the one most unlike it.
    const pixels = [];
    for (let py = Math.ceil(box.y * scale) + 1; py < Math.floor((box.y + box.h) * scale) - 1; py++)
      for (let px = Math.ceil(box.x * scale) + 1; px < Math.floor((box.x + box.w) * scale) - 1; px++)
        pixels.push(png.at(px, py));
    const counts = new Map();
    for (const p of pixels) counts.set(p.join(), (counts.get(p.join()) ?? 0) + 1);
    const tint = [...counts]
      .sort((a, b) => b[1] - a[1])[0][0]
      .split(',')
      .map(Number);
    assert.ok(luminance(tint) > 0.5, `the mark is a light tint: ${tint}`);
    const best = Math.max(...pixels.map((p) => contrast(p, tint)));
    assert.ok(best >= 4.5, `the search mark's text reads at ${best.toFixed(2)}:1`);
    await keys('Escape');
    await waitFocus('#search-input');

    // Read-aloud started and stopped from its panel.
    await app.waitFor(`document.querySelectorAll("#tts-voice-list li").length === 1`, 30000);
    await tabTo('#tts-btn', true);
    await keys('Return');
    await waitFocus('#tts-play');
    await keys('Return');
    await app.waitFor(`!document.getElementById("tts-stop").disabled`, 30000).catch(async (e) => {
      e.message += ` (status ${await status()})`;
      throw e;
    });
    await tabTo('#tts-stop');
    await keys('Return');
    await app.waitFor(`document.getElementById("tts-stop").disabled`, 15000);
    await keys('Escape');
    await waitFocus('#tts-btn');

    // Back to the library: its first card has the focus again.
    await tabTo('#library-btn');
    await keys('Return');
    await waitFocus('.lib-open');
    assert.ok(await app.exec('return document.getElementById("reader-container").inert;'));
    await app.screenshot('keyboard-walk-library');
  });
});
