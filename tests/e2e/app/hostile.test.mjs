// A hostile EPUB in the real program: read in the paged view, counted, searched, read aloud and
// read in the continuous-scroll view, no script of the book runs and no command reaches the
// native side (the log records every command by name and shows none of the book's; the library
// folder is intact; the program still answers), while the book's text and picture show.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';
import {
  HOSTILE_LOG_MARK,
  PICTURE_ALT,
  SAFE_WORD,
  hostileChapters,
  hostileEpub,
  inspectBookFrames,
} from '../page/hostile-fixture.mjs';

const CHAPTERS = hostileChapters().length;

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

describeApp('a hostile book in the real program', () => {
  const running = programForTests({ args: ['--size', '1100x760'] });

  it('runs no script and reaches no command in any view, and still shows its text and picture', async () => {
    const { app } = running;
    // A library book and the rest of the data folder must come through untouched.
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    fs.writeFileSync(path.join(books, '남길 책.epub'), makeEpub({ title: '남길 책', identifier: 'urn:test:keep' }));
    const file = path.join(app.home.HOME, 'hostile.epub');
    fs.writeFileSync(file, hostileEpub());
    const inspect = (selector) =>
      app.exec(`return (${inspectBookFrames})(arguments[0]);`, { selector, word: SAFE_WORD, alt: PICTURE_ALT });

    await app.openBook(file);
    const logStart = app.logText().length;
    const dataBefore = listing(books);

    // Page counting lays every chapter out in hidden frames.
    await app.waitFor("/^\\/ \\d+$/.test(document.getElementById('page-total').textContent)", 30000);

    // Paged view, chapter by chapter.
    const seen = new Map();
    for (let step = 0; step < 40 && seen.size < CHAPTERS; step++) {
      await app.waitFor(
        `!!document.querySelector('#reader-container iframe')?.contentDocument?.body?.textContent`,
        15000,
      );
      const frames = await inspect('#reader-container iframe');
      for (const f of frames)
        if (f.depth === 0 && f.visible && f.text && f.chapter && !seen.has(f.chapter)) seen.set(f.chapter, frames);
      if (seen.size === 1 && step === 0) await app.screenshot('app-hostile-paged');
      const before = await app.exec("return document.getElementById('page-input').value;");
      await app.click('#next-btn');
      await app
        .waitFor(`document.getElementById('page-input').value !== ${JSON.stringify(before)}`, 5000)
        .catch(() => {});
      await app.exec('await new Promise((r) => setTimeout(r, 150));');
    }
    assert.equal(seen.size, CHAPTERS, `chapters shown: ${[...seen.keys()]}`);
    for (const [chapter, frames] of seen) {
      assert.ok(
        frames.some((f) => f.depth === 0 && f.chapter === chapter && f.picture === true),
        `${chapter}: picture ${JSON.stringify(frames)}`,
      );
      assert.deepEqual(
        frames.filter((f) => f.ran !== null),
        [],
        `${chapter}: no frame ran a script`,
      );
    }

    // A search over every chapter.
    await app.exec(
      `document.getElementById('search-input').value = arguments[0];
      document.getElementById('search-btn').click();`,
      SAFE_WORD,
    );
    await app.waitFor("document.querySelectorAll('#search-list li').length >= 5", 20000);

    // Read-aloud walks the shown chapter's text.
    await app.exec(`document.getElementById("tts-btn").click(); document.getElementById("tts-play").click();`);
    await app.waitFor(
      `window.__tts && window.__tts.state !== 'idle' || /읽어주기/.test(document.getElementById('status').textContent)`,
      20000,
    );
    await app.exec(`window.__tts?.stop?.();`);

    // The continuous-scroll view, scrolled to the end.
    await app.exec(`if (document.getElementById('view-panel').hidden) document.getElementById('view-btn').click();
      document.querySelector('.vs-opt[data-view="scroll"]').click();`);
    await app.waitFor(
      "!!document.querySelector('.cont-scroll') && document.getElementById('status').textContent === '완료'",
      30000,
    );
    // The view mounts only the chapters near the viewport: from the top, scroll down to the end.
    await app.exec('window.__pages.currentScrollView().first();');
    const shownInScroll = new Set();
    for (let step = 0; step < 80 && shownInScroll.size < CHAPTERS; step++) {
      const frames = await inspect('.cont-item iframe');
      assert.deepEqual(
        frames.filter((f) => f.ran !== null),
        [],
        'no scroll-view frame ran a script',
      );
      for (const f of frames) if (f.depth === 0 && f.text && f.picture) shownInScroll.add(f.chapter);
      await app.exec(`const el = document.querySelector('.cont-scroll'); el.scrollTop += el.clientHeight / 2;
        await new Promise((r) => setTimeout(r, 250));`);
    }
    assert.equal(
      shownInScroll.size,
      CHAPTERS,
      `chapters whose text and picture show in the scroll view: ${[...shownInScroll]}`,
    );
    await app.screenshot('app-hostile-scroll');

    // Nothing reached the native side: the program answers, the log holds none of the book's
    // calls, and the library folder is as it was.
    assert.equal(await app.exec('return window.__hostileRan ?? null;'), null);
    const log = app.logText().slice(logStart);
    assert.doesNotMatch(log, /command from the page: "(library_list|wipe_app_data)"/);
    assert.ok(!log.includes(HOSTILE_LOG_MARK), log.slice(-2000));
    assert.deepEqual(listing(books), dataBefore);
    assert.ok(fs.existsSync(path.join(books, '남길 책.epub')));
    assert.ok(app.programPids().length > 0, 'the program is still running');
    const listed = await app.invoke('library_list');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.ok(
      app.logText().slice(logStart).includes('command from the page: "library_list"'),
      'the log records commands by name',
    );
  });
});
