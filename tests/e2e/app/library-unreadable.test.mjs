// A library holding books that cannot be opened: the program starts, lists every book, shows the
// bad ones as unreadable, and at its next start does not read them again (their failure is
// recorded beside them), while a good book is opened as usual.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_ID, ROOT, canRunApp, launchApp, privateHome } from '../harness/app.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';

const runnable = canRunApp();

describe('library with unreadable books', { skip: runnable === true ? false : runnable }, () => {
  let home;
  let books;
  let app;
  const bad = ['not-a-book.epub', 'cut-short.epub'];
  before(() => {
    home = privateHome('tarvo-unreadable-');
    books = path.join(home.XDG_DATA_HOME, APP_ID, 'books');
    fs.mkdirSync(books, { recursive: true });
    execFileSync('python3', [path.join(ROOT, 'tools/make_sample_epub.py'), path.join(books, 'sample.epub')]);
    fs.writeFileSync(path.join(books, 'second.epub'), makeEpub({ title: '둘째 책', identifier: 'urn:test:second' }));
    fs.writeFileSync(path.join(books, 'not-a-book.epub'), "<html>an error page saved under a book's name</html>");
    const whole = fs.readFileSync(path.join(books, 'sample.epub'));
    fs.writeFileSync(path.join(books, 'cut-short.epub'), whole.subarray(0, Math.floor(whole.length / 2)));
  });
  after(async () => {
    await app?.close();
    if (home && !process.env.TARVO_E2E_KEEP) fs.rmSync(home.HOME, { recursive: true, force: true });
  });

  async function cards() {
    return app.exec(`return [...document.querySelectorAll("#library-grid .lib-card")].map((c) => ({
      file: c.dataset.file, dead: c.classList.contains("lib-card--dead"),
      title: c.querySelector(".lib-title")?.textContent }))
      .sort((a, b) => a.file < b.file ? -1 : 1);`);
  }

  const parseFailures = (log, file) => log.split('\n').filter((l) => l.includes(`서재: ${file} 파싱 실패`)).length;

  it('starts, lists every book and shows the bad ones as unreadable', async () => {
    app = await launchApp({ args: ['--size=1000x700'], home });
    await app.open('/index.html');
    await app.waitFor(
      `document.querySelectorAll("#library-grid .lib-card").length === 4 &&
      !document.getElementById("library").hidden`,
      30000,
    );
    assert.deepEqual(await cards(), [
      { file: 'cut-short.epub', dead: true, title: 'cut-short' },
      { file: 'not-a-book.epub', dead: true, title: 'not-a-book' },
      { file: 'sample.epub', dead: false, title: '작은 도서관 이야기' },
      { file: 'second.epub', dead: false, title: '둘째 책' },
    ]);
    await app.screenshot('library-unreadable');
    for (const file of bad) {
      const record = JSON.parse(fs.readFileSync(path.join(books, `${file}.unreadable.json`), 'utf8'));
      assert.equal(typeof record.error, 'string');
      assert.equal(record.size, fs.statSync(path.join(books, file)).size);
      assert.equal(parseFailures(app.logText(), file), 1, file);
    }
    // Opening an unreadable entry tells the reader so, and opens nothing.
    await app.click('#library-grid .lib-card[data-file="not-a-book.epub"] .lib-open');
    await app.waitFor(`document.getElementById("status").textContent.includes("이 책 파일을 읽을 수 없습니다")`);
    await app.close({ keepHome: true });
    app = null;
  });

  it('the next start lists them again without reading them, and a good book still opens', async () => {
    app = await launchApp({ args: ['--size=1000x700'], home });
    await app.open('/index.html');
    await app.waitFor(`document.querySelectorAll("#library-grid .lib-card").length === 4`, 30000);
    assert.deepEqual(
      (await cards()).map((c) => c.dead),
      [true, true, false, false],
    );
    for (const file of bad) assert.equal(parseFailures(app.logText(), file), 1, `${file} was read again`);
    await app.click('#library-grid .lib-card[data-file="second.epub"] .lib-open');
    await app.waitFor(
      `fetch("epub://localhost/manifest.json").then((r) => r.ok ? r.json() : null)
      .then((m) => m && m.metadata && m.metadata.title === "둘째 책").catch(() => false)`,
      30000,
    );
  });
});
