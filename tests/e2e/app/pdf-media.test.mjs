// The PDF and audiobook views of the real program: a PDF opened through `open_epub` is drawn
// (screenshot in tests/e2e/out/), an ink stroke drawn with the view's own editor lands in the
// ".annots.json" sidecar beside the file and comes back when the book is opened again, and an
// LPF audiobook plays, seeks, advances and resumes through the media mapping of the epub scheme.
// A stroke in progress is saved beside its own PDF when the library opens another book, and a
// track that cannot load never overwrites the stored listening position.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests, waitUntil } from '../harness/app.mjs';
import { pdfBook, wav } from '../../../tools/make_media_fixtures.mjs';
import { LPF_TRACKS, lpfAudiobook, zip } from '../../../tools/make_format_fixtures.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';

// A page expression for the web-storage key of one kind of the open book's data: the program
// keys it with the identifier and the fingerprint of the book's content.
const STORED_KEY = (kind, identifier) =>
  `Object.keys(localStorage).find((k) => k.startsWith(${JSON.stringify(kind + '@')}) && k.endsWith(${JSON.stringify(':' + identifier)}))`;

// Draws a wavy stroke across page 1 with the pointer (the ink tool must be active), `dy` of the
// page's height below its middle.
async function drawStroke(app, dy = 0) {
  const box =
    await app.exec(`const r = document.querySelector('.pdfViewer .page[data-page-number="1"]').getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };`);
  const at = (fx, fy) => ({
    type: 'pointerMove',
    duration: 30,
    origin: 'viewport',
    x: Math.round(box.x + box.w * fx),
    y: Math.round(box.y + box.h * fy),
  });
  await app.driver.performActions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        at(0.3, 0.5 + dy),
        { type: 'pointerDown', button: 0 },
        ...Array.from({ length: 10 }, (_, i) => at(0.3 + (i + 1) * 0.04, 0.5 + dy + (i % 2 ? 0.03 : -0.03))),
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
  await app.driver.releaseActions();
}

describeApp('PDF and audiobook views in the real program', () => {
  // Each test has a program of its own: an empty library, empty web storage, no book open.
  const running = programForTests({ args: ['--size', '1000x760'] }, { eachTest: true });

  it('draws a PDF, saves an ink stroke beside it and restores it on the next opening', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, '문서 모음', 'four pages.pdf');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, pdfBook());
    const sidecar = `${file}.annots.json`;
    const openPdf = async () => {
      await app.openBook(file);
      await app.waitFor(
        `document.body.classList.contains('mode-pdf')
        && document.getElementById('page-input').value === '1'
        && document.getElementById('page-total').textContent === '/ 4'
        && !!document.querySelector('.pdfViewer .page[data-page-number="1"] canvas')
        && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .textLayer span')`,
        30000,
      );
    };
    await openPdf();
    assert.equal(await app.exec("return document.getElementById('book-title').textContent;"), 'four pages');
    assert.match(
      await app.exec(
        'return document.querySelector(\'.pdfViewer .page[data-page-number="1"] .textLayer\').textContent;',
      ),
      /Chapter One/,
    );
    // The page's canvas holds drawn text: a good share of it is neither white nor transparent.
    const inked = await app.waitFor(
      `(() => {
      const c = document.querySelector('.pdfViewer .page[data-page-number="1"] canvas');
      if (!c || !c.width) return 0;
      const d = c.getContext('2d').getImageData(0, 0, c.width, Math.floor(c.height / 4)).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i] < 128) dark++;
      return dark;
    })()`,
      15000,
    );
    assert.ok(inked > 200, `dark pixels in the top of page 1: ${inked}`);
    const shot = await app.screenshot('app-pdf-page1');
    assert.ok(fs.statSync(shot).size > 5000);

    // An ink stroke drawn with the pointer through the view's own tool; saves under way are
    // counted, so that the sidecar is read once they are done.
    await app.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await app.waitFor("!!document.querySelector('.annotationEditorLayer.inkEditing')");
    await app.exec(`const T = window.__TARVO__;
      const invoke = T.invoke.bind(T);
      window.__saving = 0;
      T.invoke = (cmd, args) => {
        if (cmd !== "annots_save") return invoke(cmd, args);
        window.__saving++;
        return Promise.resolve(invoke(cmd, args)).finally(() => window.__saving--);
      };`);
    await drawStroke(app);
    // The stroke becomes an annotation when the reader leaves the drawing tool.
    await app.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await app.waitFor(`!document.querySelector('.annotationEditorLayer.inkEditing')
      && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .inkEditor')`);
    await waitUntil(
      'the annotation sidecar',
      () => fs.existsSync(sidecar) && JSON.parse(fs.readFileSync(sidecar, 'utf8')).length > 0,
      15000,
    );
    // A save the view still has in hand (its delay is shorter than this page timer) is sent
    // before the timer fires; then wait for the sends to finish.
    await app.exec('await new Promise((r) => setTimeout(r, 1500));');
    await app.waitFor('window.__saving === 0', 15000);
    const saved = JSON.parse(fs.readFileSync(sidecar, 'utf8'));
    assert.deepEqual(
      saved.map((o) => [o.annotationType, o.pageIndex]),
      [[15, 0]],
    );
    assert.ok(Array.isArray(saved[0].paths) || Array.isArray(saved[0].rect), JSON.stringify(saved[0]).slice(0, 300));
    assert.equal(fs.existsSync(`${sidecar}.part`), false);
    const loaded = await app.invoke('annots_load');
    assert.equal(loaded.ok, true, JSON.stringify(loaded));
    assert.deepEqual(JSON.parse(loaded.value), saved);
    await app.screenshot('app-pdf-ink');

    // Opening the file again restores the stroke on its page and leaves the sidecar as it was.
    const before = fs.readFileSync(sidecar, 'utf8');
    await openPdf();
    await app.waitFor(`!!document.querySelector('.pdfViewer .page[data-page-number="1"] .inkEditor')`, 15000);
    assert.equal(fs.readFileSync(sidecar, 'utf8'), before);
  });

  it('a stroke still being drawn is saved to its own PDF when another library book is opened', async () => {
    const { app } = running;
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    // Library files all end in ".epub"; the first one holds a PDF, which is told by its bytes.
    const pdfFile = path.join(books, '문서.epub');
    const epubFile = path.join(books, '다른 책.epub');
    fs.writeFileSync(pdfFile, pdfBook());
    fs.writeFileSync(epubFile, makeEpub({ title: '다른 책', identifier: 'urn:test:other' }));
    const card = (file) => `.lib-card[data-file="${file}"] .lib-open`;

    await app.open('/index.html');
    await app.waitFor(
      `!document.getElementById('library').hidden && !!document.querySelector(${JSON.stringify(card('문서.epub'))})`,
      20000,
    );
    await app.click(card('문서.epub'));
    await app.waitFor(
      `document.body.classList.contains('mode-pdf')
      && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .textLayer span')`,
      30000,
    );
    await app.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
    await app.waitFor("!!document.querySelector('.annotationEditorLayer.inkEditing')");
    await drawStroke(app);

    // Straight to the library and the other book, the drawing tool still in hand (clicks made by
    // the page itself: nothing else happens in between that could finish the stroke).
    await app.exec(
      `
      document.getElementById("library-btn").click();
      const end = Date.now() + 10000;
      let open;
      while (!(open = document.querySelector(arguments[0])) && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
      open.click();`,
      card('다른 책.epub'),
    );
    await app.expectOpened('다른 책.epub');
    await app.waitFor(
      "!document.body.classList.contains('mode-pdf') && !!document.querySelector('#reader-container iframe')",
      20000,
    );

    const sidecar = `${pdfFile}.annots.json`;
    assert.ok(fs.existsSync(sidecar), `no sidecar beside the PDF: ${fs.readdirSync(books).join(', ')}`);
    assert.deepEqual(
      JSON.parse(fs.readFileSync(sidecar, 'utf8')).map((o) => [o.annotationType, o.pageIndex]),
      [[15, 0]],
    );
    assert.equal(fs.existsSync(`${epubFile}.annots.json`), false, 'the stroke landed beside the other book');
  });

  it('an annotated PDF opened and closed again keeps its sidecar byte for byte; a new stroke leaves the earlier one as it was', async () => {
    const { app } = running;
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    const pdfFile = path.join(books, '문서.epub');
    fs.writeFileSync(pdfFile, pdfBook());
    fs.writeFileSync(path.join(books, '다른 책.epub'), makeEpub({ title: '다른 책', identifier: 'urn:test:other' }));
    const sidecar = `${pdfFile}.annots.json`;
    const strokes = () => (fs.existsSync(sidecar) ? JSON.parse(fs.readFileSync(sidecar, 'utf8')) : []);
    // From the library screen; the view is replaced without reloading the page, so a book that
    // goes is closed the way a reader closes it.
    const openFromLibrary = async (file) => {
      await app.exec(
        `document.getElementById("library-btn").click();
        const end = Date.now() + 10000;
        let open;
        while (!(open = document.querySelector(arguments[0])) && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
        open.click();`,
        `.lib-card[data-file="${file}"] .lib-open`,
      );
      await app.expectOpened(file);
    };
    const openPdf = async (restored) => {
      await openFromLibrary('문서.epub');
      await app.waitFor(
        `document.body.classList.contains('mode-pdf')
        && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .textLayer span')
        && document.querySelectorAll('.pdfViewer .page[data-page-number="1"] .inkEditor').length === ${restored}`,
        30000,
      );
    };
    const drawOne = async (count) => {
      await app.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
      await app.waitFor("!!document.querySelector('.annotationEditorLayer.inkEditing')");
      await drawStroke(app, (count - 1) * 0.2);
      await app.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
      await waitUntil('the stroke in the sidecar', () => strokes().length === count, 15000);
    };

    await app.open('/index.html');
    await app.waitFor("!document.getElementById('library').hidden", 20000);
    await openPdf(0);
    await drawOne(1);
    // Leaving the book sends what the view still holds; from then on the sidecar is as drawn.
    await openFromLibrary('다른 책.epub');
    const drawn = fs.readFileSync(sidecar);
    const logAt = app.logText().length;
    for (let round = 1; round <= 3; round++) {
      await openPdf(1);
      // A page turn there and back saves at once, were anything to save.
      await app.exec("document.getElementById('next-btn').click();");
      await app.waitFor("document.getElementById('page-input').value === '2'");
      await app.exec("document.getElementById('prev-btn').click();");
      await app.waitFor("document.getElementById('page-input').value === '1'");
      await openFromLibrary('다른 책.epub');
      assert.equal(
        fs.readFileSync(sidecar, 'utf8'),
        drawn.toString('utf8'),
        `round ${round}: the sidecar changed without an edit`,
      );
    }
    assert.doesNotMatch(app.logText().slice(logAt), /command from the page: "annots_save"/);

    await openPdf(1);
    await drawOne(2);
    await openFromLibrary('다른 책.epub');
    const [earlier] = JSON.parse(drawn.toString('utf8'));
    const now = strokes();
    assert.equal(now.length, 2);
    assert.deepEqual(
      now.filter((o) => JSON.stringify(o) === JSON.stringify(earlier)),
      [earlier],
      `the earlier stroke moved: ${JSON.stringify(now[0].rect)} vs ${JSON.stringify(earlier.rect)}`,
    );
  });

  it("a PDF read from a web server while another book is open keeps that book's sidecar as it was", async () => {
    const { app } = running;
    // The book the native side has open: a local PDF with one stored stroke.
    const local = path.join(app.home.HOME, '열린 책.pdf');
    fs.writeFileSync(local, pdfBook());
    const sidecar = `${local}.annots.json`;
    const stored = JSON.stringify([
      {
        annotationType: 15,
        pageIndex: 2,
        color: [0, 0, 0],
        thickness: 1,
        opacity: 1,
        paths: { lines: [[10, 10, 20, 20, 30, 30, 40, 40]], points: [[10, 10, 40, 40]] },
        rect: [10, 10, 40, 40],
        rotation: 0,
      },
    ]);
    fs.writeFileSync(sidecar, stored);
    await app.openBook(local);
    // The status line reads "완료" before the native side has taken the page's last messages of
    // that opening (the annotations asked for, then the opening reported): the log is read on
    // from the report, so that the local book's own loading is not counted against the web one.
    await waitUntil("the local book's opening in the log", () =>
      /\[UX\] book_open_ok \{"kind":"pdf"/.test(app.logText()),
    );

    // The same kind of book read from a loopback web server: no "x-local-openable", so it is
    // read from there rather than downloaded, and the native side keeps the local book open.
    const pdf = pdfBook();
    const server = http.createServer((req, res) => {
      const cors = {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': '*',
        'Access-Control-Expose-Headers': '*',
      };
      if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
      if (req.url === '/web/manifest.json') {
        return res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(
          JSON.stringify({
            metadata: { identifier: 'urn:test:web-pdf', title: '웹 PDF', language: 'en' },
            readingOrder: [{ href: 'book.pdf', type: 'application/pdf' }],
          }),
        );
      }
      if (req.url === '/web/book.pdf')
        return res.writeHead(200, { ...cors, 'Content-Type': 'application/pdf' }).end(pdf);
      res.writeHead(404, cors).end();
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    try {
      const manifest = `http://127.0.0.1:${server.address().port}/web/manifest.json`;
      const logAt = app.logText().length;
      await app.open(`/index.html?manifest=${encodeURIComponent(manifest)}`);
      await app.expectOpened(manifest);
      await app.waitFor(
        `document.body.classList.contains('mode-pdf')
        && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .textLayer span')`,
        30000,
      );
      // The local book's stroke (page 3) is not shown on this PDF: nothing was loaded for it.
      await app.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
      await app.waitFor("!!document.querySelector('.annotationEditorLayer.inkEditing')");
      await app.waitFor(
        `document.getElementById('status').textContent === '웹에서 읽는 PDF의 주석은 저장되지 않습니다.'`,
      );
      await drawStroke(app);
      await app.click('#pdf-annot-tools .annot-mode[data-mode="15"]');
      await app.waitFor(`!!document.querySelector('.pdfViewer .page[data-page-number="1"] .inkEditor')`);
      // Past the save delay and a page change, which saves at once when saving is on.
      await app.click('#next-btn');
      await app.waitFor("document.getElementById('page-input').value === '2'");
      await app.exec('await new Promise((r) => setTimeout(r, 1500));');
      assert.equal(fs.readFileSync(sidecar, 'utf8'), stored, "the open book's sidecar is unchanged");
      assert.doesNotMatch(app.logText().slice(logAt), /command from the page: "annots_(save|load)"/);
      // The drawing stays for the session: back on page 1 it is still there.
      await app.click('#prev-btn');
      await app.waitFor(`!!document.querySelector('.pdfViewer .page[data-page-number="1"] .inkEditor')`, 10000);
    } finally {
      server.close();
    }
  });

  it('plays an LPF audiobook through the media mapping, seeks and advances to the next track', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, '들리는 책.lpf');
    fs.writeFileSync(file, lpfAudiobook());
    await app.openBook(file);
    await app.waitFor(
      "document.body.classList.contains('mode-audio') && document.querySelectorAll('.audio-viewer .track-list li').length === 2",
    );
    const audio = "document.querySelector('.audio-viewer audio')";
    const src = await app.exec(`return ${audio}.src;`);
    const mediaBase = await app.exec('return window.__TARVO__.mediaBase;');
    assert.ok(mediaBase && src === `${mediaBase}${LPF_TRACKS[0][0]}`, `${src} under ${mediaBase}`);

    // A click on the first track plays it from the start.
    await app.click('.audio-viewer .track-list li:nth-child(1)');
    await app.waitFor(`!${audio}.paused && ${audio}.currentTime > 0.3`, 15000);
    assert.ok(Math.abs((await app.exec(`return ${audio}.duration;`)) - LPF_TRACKS[0][2]) < 0.05);
    const seeked = await app.exec(`
      const a = ${audio};
      const done = new Promise((resolve) => a.addEventListener("seeked", () => resolve(a.currentTime), { once: true }));
      a.currentTime = ${LPF_TRACKS[0][2] - 1.2};
      return done;`);
    assert.ok(Math.abs(seeked - (LPF_TRACKS[0][2] - 1.2)) < 0.3, `after the seek: ${seeked}`);
    // The end of the first track starts the second.
    await app.waitFor(
      `${audio}.src.endsWith(${JSON.stringify(LPF_TRACKS[1][0])}) && !${audio}.paused && ${audio}.currentTime > 0.2`,
      15000,
    );
    const shown = await app.exec(`return {
      active: [...document.querySelectorAll('.audio-viewer .track-list li')].map((li) => li.classList.contains('active')),
      playing: document.querySelector('.audio-viewer .now-playing').textContent,
      page: document.getElementById('page-input').value,
      stored: JSON.parse(localStorage.getItem(${STORED_KEY('audiobook', 'urn:fixture:lpf')})) };`);
    assert.deepEqual(shown.active, [false, true]);
    assert.equal(shown.playing, LPF_TRACKS[1][1]);
    assert.equal(shown.page, '2');
    assert.equal(shown.stored.i, 1);

    // Opening the book again resumes the stored track and time, paused.
    // (More than 2 s into the second track, so a time update has stored its time.)
    await app.waitFor(`${audio}.currentTime > 2.2`, 15000);
    const stored = await app.exec(`const a = ${audio};
      if (!a.paused) await new Promise((resolve) => { a.addEventListener("pause", resolve, { once: true }); a.pause(); });
      return JSON.parse(localStorage.getItem(${STORED_KEY('audiobook', 'urn:fixture:lpf')}));`);
    assert.equal(stored.i, 1);
    assert.ok(stored.t > 0, JSON.stringify(stored));
    await app.openBook(file);
    await app.waitFor(
      `!!${audio} && ${audio}.src.endsWith(${JSON.stringify(LPF_TRACKS[1][0])}) && ${audio}.readyState >= 1
      && Math.abs(${audio}.currentTime - ${stored.t}) < 0.3`,
      15000,
    );
    assert.equal(await app.exec(`return ${audio}.paused;`), true);
    assert.equal(
      await app.exec("return document.querySelector('.audio-viewer .now-playing').textContent;"),
      LPF_TRACKS[1][1],
    );
  });

  it('an audiobook track that cannot load leaves the stored position as it was', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, '깨진 트랙.lpf');
    fs.writeFileSync(
      file,
      zip([
        [
          'publication.json',
          JSON.stringify({
            id: 'urn:fixture:broken-track',
            name: '깨진 트랙',
            readingOrder: [
              { url: 'one.wav', encodingFormat: 'audio/wav' },
              { url: 'two.wav', encodingFormat: 'audio/wav' },
            ],
          }),
        ],
        ['one.wav', wav(1, 440)],
        ['two.wav', 'these bytes are not a sound'],
      ]),
    );
    const key = 'audiobook:urn:fixture:broken-track';
    const position = JSON.stringify({ i: 1, t: 2.5 });
    await app.open('/index.html?debug=1');
    await app.exec('localStorage.setItem(arguments[0], arguments[1]); return true;', key, position);
    await app.openBook(file);
    const audio = "document.querySelector('.audio-viewer audio')";
    await app.waitFor(`!!${audio} && ${audio}.src.endsWith('/two.wav') && !!${audio}.error`, 15000);
    // What was stored under the identifier alone is now the book's own, and unchanged.
    assert.deepEqual(
      await app.exec(`return Object.keys(localStorage)
      .filter((k) => /^audiobook(@[0-9a-f]{16})?:urn:fixture:broken-track$/.test(k))
      .map((k) => [k.includes("@"), localStorage.getItem(k)]);`),
      [[true, position]],
    );
  });
});
