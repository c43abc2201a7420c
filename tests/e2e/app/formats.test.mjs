// Every zip format besides EPUB, opened by the real program's page through `open_epub` (the
// page's `epub` query parameter): the page fetches the book's manifest under epub://localhost/
// and shows it in the view its reading order calls for.
import assert from 'node:assert/strict';
import path from 'node:path';
import { before, it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { writeFormatFixtures } from '../../../tools/make_format_fixtures.mjs';

// What each book must look like in the page: its file, the view it opens in, its title, its
// reading order, and a page expression that is truthy once the view shows the book's own content.
const BOOKS = [
  ['package.webpub', 'book', '리디움 묶음', ['c1.xhtml', 'c2.xhtml'], "frameText().includes('리디움 첫 장')"],
  [
    'images.webpub',
    'divina',
    '그림 묶음',
    ['p1.png', 'p2.png', 'p3.png'],
    "document.querySelector('.divina-viewer img')?.naturalWidth === 150",
  ],
  [
    'audiobook.lpf',
    'audio',
    '들리는 책',
    ['audio/one.wav', 'audio/two.wav'],
    "tracks().join('|') === '첫째 트랙 (0:04)|둘째 트랙 (0:03)'",
  ],
  ['talking.daisy', 'book', '말하는 책', ['talking/text.html'], "frameText().includes('데이지 첫 마디')"],
  ['sound.daisy', 'audio', '소리만 있는 책', ['a.wav', 'b.wav'], 'tracks().length === 2'],
  // The clip the book lacks leaves the reading order; the book is still an audiobook.
  ['gap.daisy', 'audio', '빠진 소리가 있는 책', ['a.wav', 'b.wav'], 'tracks().length === 2'],
  [
    'dtbook.daisy',
    'book',
    '데이지 셋',
    ['dtb/book.converted.xhtml'],
    "frameText().includes('변환된 첫 장') && frameText().includes('DTBook에서 옮긴 문단입니다.')",
  ],
].map(([file, kind, title, order, shows]) => ({ file, kind, title, order, shows }));

// Helpers defined in the page before each check.
const HELPERS = `
  window.frameText = () => [...document.querySelectorAll('#reader-container iframe')]
    .map((f) => { try { return f.contentDocument?.body?.textContent ?? ''; } catch { return ''; } }).join('\\n');
  window.tracks = () => [...document.querySelectorAll('.audio-viewer .track-list li')].map((li) => li.textContent.trim());
  return true;`;

const MODES = ['mode-audio', 'mode-divina', 'mode-pdf'];

describeApp('publication formats in the real program', () => {
  const running = programForTests({ args: ['--size', '1000x700'] });
  let files;
  before(() => {
    files = writeFormatFixtures(path.join(running.app.home.HOME, 'formats'));
  });

  for (const book of BOOKS) {
    it(`${book.file}: opens in the ${book.kind} view`, async () => {
      const { app } = running;
      await app.openBook(files[book.file]);

      const manifest = await app.exec(`return (await fetch("epub://localhost/manifest.json")).json();`);
      assert.equal(manifest.metadata.title, book.title);
      assert.deepEqual(
        manifest.readingOrder.map((l) => l.href),
        book.order,
      );

      const shown = await app.exec(`return {
        title: document.getElementById('book-title').textContent,
        modes: [...document.body.classList].filter((c) => ${JSON.stringify(MODES)}.includes(c)),
        frames: document.querySelectorAll('#reader-container iframe').length };`);
      assert.equal(shown.title, book.title);
      assert.deepEqual(shown.modes, book.kind === 'book' ? [] : [`mode-${book.kind}`]);
      if (book.kind === 'book') assert.ok(shown.frames > 0, "the EPUB view holds the navigator's frames");
      await app.exec(HELPERS);
      await app.waitFor(book.shows, 20000);
      await app.screenshot(`app-format-${book.file.replace('.', '-')}`);
    });
  }

  it('gap.daisy: plays every clip it holds, one after the other', async () => {
    const { app } = running;
    await app.openBook(files['gap.daisy']);
    await app.exec(HELPERS);
    await app.waitFor('tracks().length === 2', 20000);
    // Each track ends and hands on to the next; the last one plays to its end.
    await app.exec(`
      window.__played = [];
      const audio = document.querySelector('.audio-viewer audio');
      // A track counts as played once its time runs.
      audio.addEventListener('timeupdate', () => {
        const name = audio.src.split('/').pop();
        if (audio.currentTime > 0 && window.__played.at(-1) !== name) window.__played.push(name);
      });
      // (The view's own listener has already put the next track in by then: the last one played ended.)
      window.__ended = [];
      audio.addEventListener('ended', () => window.__ended.push(window.__played.at(-1)));
      return true;`);
    // A real click: the web view plays media only on a person's gesture.
    await app.click('.audio-viewer .track-list li');
    await app.waitFor("window.__ended.at(-1) === 'b.wav'", 20000).catch(async (e) => {
      console.log(
        JSON.stringify(
          await app.exec(`const a = document.querySelector('.audio-viewer audio');
        return { played: window.__played, ended: window.__ended, src: a.src, t: a.currentTime, d: a.duration, paused: a.paused, err: a.error && a.error.code, rs: a.readyState, ns: a.networkState };`),
        ),
      );
      throw e;
    });
    assert.deepEqual(await app.exec('return [window.__played, window.__ended];'), [
      ['a.wav', 'b.wav'],
      ['a.wav', 'b.wav'],
    ]);
  });
});
