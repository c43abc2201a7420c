// Links of every kind in a book, in the real program: HTML `a` with each target, an image map's
// `area`, SVG `a` with `xlink:href` and `href`, absolute `epub://` and `app://` addresses and a
// web address, each activated in the paged view and in the scroll view by a real click (pointer
// actions through the driver), by a click a script made and by Enter on the focused link. None
// runs the script of the document it names, the window's page stays where it was, the library
// folder is untouched, and a link to a place in the book still moves there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests, waitUntil } from '../harness/app.mjs';
import { GOAL_TEXT, LINKS, linksEpub } from '../page/sealed-fixture.mjs';

const FAR = LINKS.filter(([name]) => !name.startsWith('near')).map(([name]) => name);
const FOCUSABLE = new Set(FAR.filter((n) => n.startsWith('a-') || n === 'web' || n.endsWith('-abs')));

// Every file under a folder with its size, for comparing before and after.
function listing(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(`${path.relative(dir, p)} ${fs.statSync(p).size}`);
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out.sort();
}

// Page helpers: the shown frame holding the links chapter, and what a link must not change.
const HELPERS = `
  window.linksFrame = () => [...document.querySelectorAll('#reader-container iframe')].find((f) => {
    const r = f.getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.left < innerWidth && getComputedStyle(f).visibility !== 'hidden'
      && !!f.contentDocument?.querySelector('.far');
  });
  // A scroll-view frame still being mounted (chapters are measured in the background) reads
  // about:blank; no link of the book names it, so only other addresses count as leaving.
  window.sealedState = () => {
    const frames = [...document.querySelectorAll('#reader-container iframe')];
    return {
      page: location.href,
      ran: window.__sealedRan ?? null,
      marked: frames.filter((f) => f.contentDocument?.documentElement?.hasAttribute('data-ran')).length,
      notBook: frames.map((f) => { try { return f.contentWindow.location.href; } catch { return 'unreadable'; } }).filter((u) => !u.startsWith('blob:') && u !== 'about:blank'),
    };
  };
  // The centre of a link (an area: of its picture) in the page's coordinates.
  window.linkCentre = (name) => {
    const f = linksFrame();
    const d = f.contentDocument;
    const el = name === 'area' ? d.querySelector('img[usemap]') : d.querySelector('.' + name);
    el.scrollIntoView?.({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    const fr = f.getBoundingClientRect();
    return { x: Math.round(fr.left + r.left + Math.min(r.width / 2, 8)), y: Math.round(fr.top + r.top + r.height / 2) };
  };
`;

describeApp("links in a book's frames in the real program", () => {
  const running = programForTests({ args: ['--size', '1100x760'] });

  it('go nowhere but to places in the book, in the paged and the scroll view', async () => {
    const { app } = running;
    const books = path.join(app.folder('data'), 'books');
    const file = path.join(app.home.HOME, 'links.epub');
    fs.writeFileSync(file, linksEpub());
    await app.openBook(file);
    const dataBefore = listing(books);
    const pageBefore = await app.driver.currentUrl();
    const handlesBefore = (await app.driver.windowHandles()).length;
    await app.exec(HELPERS);
    const notFollowed = () => (app.logText().match(/link not followed/g) ?? []).length;

    const ways = {
      real: async (name) => {
        const { x, y } = await app.exec('return linkCentre(arguments[0]);', name);
        await app.driver.performActions([
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', x, y, origin: 'viewport', duration: 0 },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ]);
        await app.driver.releaseActions();
      },
      script: (name) =>
        app.exec(
          `linksFrame().contentDocument.querySelector('.' + arguments[0])
        .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));`,
          name,
        ),
      keyboard: async (name) => {
        await app.exec("linksFrame().contentDocument.querySelector('.' + arguments[0]).focus();", name);
        await app.driver.performActions([
          {
            type: 'key',
            id: 'keys',
            actions: [
              { type: 'keyDown', value: '\uE007' },
              { type: 'keyUp', value: '\uE007' },
            ],
          },
        ]);
        await app.driver.releaseActions();
      },
    };

    for (const view of ['paged', 'scroll']) {
      if (view === 'scroll') {
        await app.exec(`if (document.getElementById('view-panel').hidden) document.getElementById('view-btn').click();
          document.querySelector('.vs-opt[data-view="scroll"]').click();`);
        await app.waitFor(
          "!!window.__pages.reading.scrollView && document.getElementById('status').textContent === '완료'",
          30000,
        );
        await app.exec(HELPERS);
      }
      await app.waitFor('!!linksFrame()', 15000);
      const start = await app.exec('return sealedState();');
      for (const [how, act] of Object.entries(ways)) {
        for (const name of FAR) {
          if (how === 'keyboard' && !FOCUSABLE.has(name)) continue;
          await app.waitFor('!!linksFrame()', 15000);
          const seen = notFollowed();
          await act(name);
          // The view's link handling logs each address it does not follow.
          await waitUntil(`${view}, ${how} ${name}: handled by the view`, () => notFollowed() > seen, 10000);
          assert.deepEqual(
            await app.exec('return sealedState();'),
            { ...start, notBook: [] },
            `${view}, ${how} ${name}`,
          );
        }
      }

      // A place in the book: the goal paragraph of the next chapter comes into view.
      await ways.real('near');
      await app
        .waitFor(
          `[...document.querySelectorAll('#reader-container iframe')].some((f) => {
        const el = [...(f.contentDocument?.querySelectorAll('p') ?? [])].find((p) => p.textContent === ${JSON.stringify(GOAL_TEXT)});
        if (!el || getComputedStyle(f).visibility === 'hidden') return false;
        const r = el.getBoundingClientRect(), fr = f.getBoundingClientRect();
        const x = fr.left + r.left, y = fr.top + r.top;
        return fr.width > 0 && x >= 0 && x < innerWidth && y >= 0 && y < innerHeight;
      })`,
          15000,
        )
        .catch(async (e) => {
          await app.screenshot(`app-sealed-links-${view}-failed`);
          e.message += `\n${app.logText().slice(-3000)}`;
          throw e;
        });
      await app.screenshot(`app-sealed-links-${view}`);
      assert.deepEqual(await app.exec('return sealedState();'), { ...start, notBook: [] });
      if (view === 'paged') {
        await app.exec('window.__pages?.currentScrollView?.()?.first?.();');
        await app.click('#first-btn');
        await app.waitFor('!!linksFrame()', 15000);
      }
    }

    assert.equal(await app.driver.currentUrl(), pageBefore, "the window's page is the one it was");
    assert.equal((await app.driver.windowHandles()).length, handlesBefore, 'no window was opened');
    assert.deepEqual(listing(books), dataBefore, 'the library folder is unchanged');
    assert.ok(app.programPids().length > 0, 'the program is still running');
  });
});
