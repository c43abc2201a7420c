// The open book as the page of the real program sees it: `open_epub` of a generated EPUB, its
// manifest fetched from the application origin with the book key, resources by byte range, an
// audio element that plays and seeks a WAV of the book through the media mapping, and images
// of the book and of a library cover drawn by <img>.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { png, wav } from '../../../tools/make_media_fixtures.mjs';
import { oneChapterEpub } from '../page/epub-fixture.mjs';

const COVER = [30, 140, 200];
const TONE_SECONDS = 4;

// An EPUB 3 with a cover image, a stored WAV and a compressed chapter.
function soundEpub() {
  return oneChapterEpub({
    identifier: 'urn:test:scheme',
    title: '소리와 그림',
    language: 'ko',
    chapterTitle: '1장',
    body: `<h1>1장</h1>${'<p>소리가 나는 책의 문단입니다.</p>'.repeat(40)}`,
    resources: [
      ['cover', 'images/cover.png', 'image/png', png(120, 180, () => COVER), 'cover-image'],
      ['tone', 'audio/tone.wav', 'audio/wav', wav(TONE_SECONDS, 440)],
    ],
    deflate: ['OEBPS/content.opf', 'OEBPS/chapter1.xhtml'],
  });
}

// The entry bytes as the generator made them (the test's expectation of every served byte).
const TONE = wav(TONE_SECONDS, 440);
const CHAPTER_PATH = 'OEBPS/chapter1.xhtml';

describeApp('epub scheme in the real program', () => {
  // Each test has a program of its own, with no book open until the test opens one.
  const running = programForTests({}, { eachTest: true });
  let app;
  let file;
  beforeEach(async () => {
    ({ app } = running);
    file = path.join(app.home.HOME, '소리 책.epub');
    fs.writeFileSync(file, soundEpub());
    await app.open('/index.html');
    await app.waitFor('!!window.__TARVO__');
  });

  const openBook = async () =>
    assert.deepEqual(await app.invoke('open_epub', { path: file }), { ok: true, value: 'epub://localhost/' });

  it('serves the manifest of the book open_epub opened to the application origin, with the book key', async () => {
    const none = await app.exec(
      `const r = await fetch("epub://localhost/manifest.json"); return [r.status, await r.text()];`,
    );
    assert.deepEqual(none, [404, 'no book open']);
    const opened = await app.invoke('open_epub', { path: file });
    assert.deepEqual(opened, { ok: true, value: 'epub://localhost/' });
    const got = await app.exec(`
      const r = await fetch("epub://localhost/manifest.json");
      return { origin: location.origin, status: r.status, type: r.headers.get("content-type"),
               key: r.headers.get("x-book-key"), manifest: await r.json() };`);
    assert.equal(got.origin, 'app://localhost');
    assert.equal(got.status, 200);
    assert.equal(got.type, 'application/webpub+json');
    const st = fs.statSync(file);
    const expected = crypto
      .createHash('sha256')
      .update(`${file}|${st.size}|${Math.floor(st.mtimeMs / 1000)}`, 'utf8')
      .digest('hex')
      .slice(0, 16);
    assert.equal(got.key, expected);
    assert.equal(got.manifest.metadata.title, '소리와 그림');
    assert.deepEqual(
      got.manifest.readingOrder.map((l) => l.href),
      [CHAPTER_PATH],
    );
  });

  it('answers byte ranges of stored and compressed entries with 206 and the right bytes', async () => {
    await openBook();
    const chapter = Buffer.from(
      await app.exec(
        `return Array.from(new Uint8Array(await (await fetch("epub://localhost/${CHAPTER_PATH}")).arrayBuffer()));`,
      ),
    );
    assert.match(chapter.toString('utf8'), /소리가 나는 책의 문단입니다/);
    const cases = [
      // [resource, Range header, status, expected bytes]
      ['OEBPS/audio/tone.wav', 'bytes=0-43', 206, TONE.subarray(0, 44)],
      ['OEBPS/audio/tone.wav', 'bytes=1000-4999', 206, TONE.subarray(1000, 5000)],
      ['OEBPS/audio/tone.wav', 'bytes=-100', 206, TONE.subarray(TONE.length - 100)],
      ['OEBPS/audio/tone.wav', `bytes=${TONE.length - 10}-`, 206, TONE.subarray(TONE.length - 10)],
      ['OEBPS/audio/tone.wav', `bytes=${TONE.length}-`, 200, TONE],
      [CHAPTER_PATH, 'bytes=10-29', 206, chapter.subarray(10, 30)],
      [CHAPTER_PATH, 'bytes=0-', 206, chapter],
    ];
    for (const [res, range, status, bytes] of cases) {
      const got = await app.exec(
        `
        const r = await fetch("epub://localhost/" + arguments[0], { headers: { Range: arguments[1] } });
        const body = new Uint8Array(await r.arrayBuffer());
        let bin = "";
        for (let i = 0; i < body.length; i += 8192) bin += String.fromCharCode.apply(null, body.subarray(i, i + 8192));
        return { status: r.status, length: r.headers.get("content-length"), body: btoa(bin) };`,
        res,
        range,
      );
      const what = `${res} ${range}`;
      assert.equal(got.status, status, what);
      const body = Buffer.from(got.body, 'base64');
      assert.equal(body.length, bytes.length, what);
      assert.ok(body.equals(bytes), `${what}: other bytes`);
      if (got.length !== null) assert.equal(Number(got.length), bytes.length, what);
    }
  });

  it("serves the same bytes to loopback HTTP only with the launch's token", async () => {
    await openBook();
    const base = await app.exec('return window.__TARVO__.mediaBase;');
    const m = /^http:\/\/127\.0\.0\.1:(\d+)\/([^/]+)\/$/.exec(base);
    assert.ok(m, base);
    const part = await fetch(`${base}OEBPS/audio/tone.wav`, { headers: { Range: 'bytes=1000-1999' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get('content-range'), `bytes 1000-1999/${TONE.length}`);
    assert.ok(Buffer.from(await part.arrayBuffer()).equals(TONE.subarray(1000, 2000)));
    const wrong = m[2].slice(0, -1) + (m[2].endsWith('0') ? '1' : '0');
    for (const url of [
      `http://127.0.0.1:${m[1]}/OEBPS/audio/tone.wav`,
      `http://127.0.0.1:${m[1]}/${wrong}/OEBPS/audio/tone.wav`,
    ]) {
      const r = await fetch(url);
      assert.equal(r.status, 404, url);
      await r.arrayBuffer();
    }
  });

  it('plays a WAV of the book in an audio element and seeks within it', async () => {
    await openBook();
    // The web view lets sound start only from a user's action: a real click on a button starts it.
    const url = await app.exec(`
      const a = document.createElement("audio");
      a.id = "e2e-audio";
      a.preload = "auto";
      a.src = window.__TARVO__.mediaUrl("epub://localhost/OEBPS/audio/tone.wav");
      const b = document.createElement("button");
      b.id = "e2e-play";
      b.textContent = "재생";
      b.style.cssText = "position:fixed;left:10px;top:10px;z-index:99999;width:80px;height:40px";
      b.onclick = () => { window.__e2ePlay = a.play().then(() => "playing", (e) => String(e)); };
      document.body.append(a, b);
      return a.src;`);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/OEBPS\/audio\/tone\.wav$/);
    await app.click('#e2e-play');
    assert.equal(await app.exec('return window.__e2ePlay;'), 'playing');
    const audio = "document.getElementById('e2e-audio')";
    await app.waitFor(`!${audio}.paused && ${audio}.currentTime > 0.3`);
    assert.ok(Math.abs((await app.exec(`return ${audio}.duration;`)) - TONE_SECONDS) < 0.05);
    const afterSeek = await app.exec(`
      const a = ${audio};
      const done = new Promise((resolve) => a.addEventListener("seeked", () => resolve(a.currentTime), { once: true }));
      a.currentTime = 2.5;
      return done;`);
    assert.ok(afterSeek >= 2.45 && afterSeek < 3.2, `after the seek: ${afterSeek}`);
    await app.waitFor(`!${audio}.paused && ${audio}.currentTime > ${afterSeek + 0.3}`);
    await app.exec(`${audio}.pause(); ${audio}.remove(); document.getElementById("e2e-play").remove();`);
  });

  it('shows an image of the book and the cover of a library book in <img>', async () => {
    await openBook();
    assert.deepEqual(await app.drawnImage('epub://localhost/OEBPS/images/cover.png'), { size: [120, 180], rgb: COVER });

    // The same book in the library folder: the scan writes its cover beside it and lists the URL.
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    fs.copyFileSync(file, path.join(books, '표지 책.epub'));
    const listed = await app.invoke('library_list');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    const entry = listed.value.find((e) => e.file === '표지 책.epub');
    assert.ok(entry, JSON.stringify(listed.value));
    assert.equal(entry.cover, 'epub://localhost/~cover/%ED%91%9C%EC%A7%80%20%EC%B1%85%2Eepub');
    assert.deepEqual(await app.drawnImage(entry.cover), { size: [120, 180], rgb: COVER });
    // A cover name that is not a plain library name is refused; the open book is untouched.
    const bad = await app.exec(
      `const r = await fetch("epub://localhost/~cover/..%2Fx.epub"); return [r.status, await r.text()];`,
    );
    assert.deepEqual(bad, [400, 'bad name']);
  });

  it('a file that is no publication leaves the open book in place', async () => {
    await openBook();
    const junk = path.join(app.home.HOME, 'not a book.epub');
    fs.writeFileSync(junk, 'just some text, neither zip nor PDF');
    const failed = await app.invoke('open_epub', { path: junk });
    assert.deepEqual(failed, { ok: false, error: '지원하지 않는 형식 (zip 컨테이너도 PDF도 아님)' });
    const title = await app.exec(
      `return (await (await fetch("epub://localhost/manifest.json")).json()).metadata.title;`,
    );
    assert.equal(title, '소리와 그림');
  });
});
