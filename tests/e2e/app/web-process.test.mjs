// The web process in the real program: it has a memory limit of its own, so a book of a few
// kilobytes that would decode or fan out to gigabytes ends at that limit; and when it ends, for
// that reason or killed from outside, the window starts its page again on the library, says that
// the book could not be shown, marks that book as unreadable (nothing opens it again by itself),
// keeps every other book's data, and takes deep links as before.
//
// WebDriver ends its session when the web process ends, so what follows an end is read from the
// program's log (the page's console goes there), the library folder, a loopback server that a
// deep link sends the page to, and a later start of the program in the same home.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import path from 'node:path';
import { after, afterEach, it } from 'node:test';

import { APP_ID, describeApp, launchApp, privateHome, removePrivateHome, sleep, waitUntil } from '../harness/app.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';
import { BOMB_TEXT, memoryBombs } from '../page/bounds-fixture.mjs';
import { descendants } from '../harness/processes.mjs';

const NOT_SHOWN = '책을 보여 주지 못했습니다. 화면을 다시 열었으니 다른 책을 골라 주세요.';
// Far above the program's own limit for the web process (2 GiB) and far below what the books
// would take without it; past it the test ends the process itself, to spare the machine.
const RSS_BOUND_KIB = 4 * 1024 * 1024;
const CONTROL = '남길 책.epub';

// The web processes under `root` (the sandbox's own helper left out), by their command lines.
function webProcesses(root) {
  return descendants(root)
    .filter(({ cmd }) => /WebKitWebProcess/.test(cmd) && !/^\S*bwrap/.test(cmd))
    .map(({ pid }) => pid);
}

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Samples the web processes' memory every 200 ms until stopped; answers the largest sum seen.
function sampleMemory(app) {
  let most = 0;
  const timer = setInterval(() => {
    const pids = webProcesses(app.child.pid);
    const sum = pids.reduce((n, pid) => n + rssKiB(pid), 0);
    most = Math.max(most, sum);
    if (sum > RSS_BOUND_KIB) for (const pid of pids) process.kill(pid, 'SIGKILL');
  }, 200);
  return () => {
    clearInterval(timer);
    return most;
  };
}

// A loopback server that counts every request; `routes` maps a path to [type, body].
async function countingServer(routes = {}) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': '*' };
    const route = routes[req.url];
    if (!route) return res.writeHead(404, cors).end();
    res.writeHead(200, { ...cors, 'Content-Type': route[0] }).end(route[1]);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { seen, origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

const cardOf = (file) => `document.querySelector('#library .lib-card[data-file=${JSON.stringify(file)}]')`;

async function openFromLibrary(app, file) {
  await app.waitFor(`!document.getElementById('library').hidden && !!${cardOf(file)}`, 20000);
  await app.exec(`${cardOf(file)}.querySelector('.lib-open').click();`);
}

const shows = (text) =>
  `[...document.querySelectorAll('#reader-container iframe')]
    .some((f) => (f.contentDocument?.body?.textContent ?? '').includes(${JSON.stringify(text)}))`;

const unreadableRecord = (books, file) => {
  const p = path.join(books, `${file}.unreadable.json`);
  return fs.existsSync(p) ? JSON.parse(fs.readFileSync(p, 'utf8')).error : null;
};

// After the web process ended: the page came back on the library and said so, the program runs,
// and a deep link to it reaches the page, which reads the linked publication.
async function expectBack(app, logAt) {
  await waitUntil(
    'the page to start again',
    () => app.logText().slice(logAt).includes(`[webview] page started again`),
    60000,
  );
  const log = app.logText().slice(logAt);
  assert.match(log, /web process ended \((crashed|memory limit|ended by the program)\)/);
  assert.ok(log.includes(NOT_SHOWN), log.slice(-2000));
  assert.match(log, /\[UX\] library_show/);
  assert.ok(app.programPids().length > 0, 'the program runs');

  const chapter = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>1</title></head><body><p>링크로 연 책</p></body></html>`;
  const server = await countingServer({
    '/web/manifest.json': [
      'application/json',
      JSON.stringify({
        metadata: { identifier: 'urn:test:linked', title: '링크 책', language: 'ko' },
        links: [
          {
            rel: 'http://readium.org/position-list',
            href: 'positions.json',
            type: 'application/vnd.readium.position-list+json',
          },
        ],
        readingOrder: [{ href: 'c1.xhtml', type: 'application/xhtml+xml' }],
      }),
    ],
    '/web/positions.json': [
      'application/json',
      JSON.stringify({
        total: 1,
        positions: [{ href: 'c1.xhtml', type: 'application/xhtml+xml', locations: { position: 1, progression: 0 } }],
      }),
    ],
    '/web/c1.xhtml': ['application/xhtml+xml', chapter],
  });
  try {
    const second = await app.launchAgain([
      `tarvoviewer://open?url=${encodeURIComponent(`${server.origin}/web/manifest.json`)}`,
    ]);
    assert.equal(second.code, 0, second.stderr);
    await waitUntil('the linked chapter to be read', () => server.seen.includes('/web/c1.xhtml'), 30000).catch((e) =>
      assert.fail(`${e.message}: ${JSON.stringify(server.seen)}\n${app.logText().slice(-2000)}`),
    );
    assert.equal(server.seen[0], '/web/manifest.json');
  } finally {
    server.close();
  }
}

describeApp('the web process', () => {
  const home = privateHome('tarvo-webproc-');
  const books = path.join(home.XDG_DATA_HOME, APP_ID, 'books');
  const launch = async () => {
    app = await launchApp({ args: ['--size', '1000x700'], home });
    await app.open('/index.html');
    return app;
  };
  let app = null;
  let bookmark = null;
  afterEach(async () => {
    await app?.close({ keepHome: true });
    app = null;
  });
  after(() => removePrivateHome(home));

  it('keeps a bookmark of the control book (set up)', async () => {
    await launch();
    const folder = path.join(app.folder('data'), 'books');
    assert.equal(folder, books);
    fs.mkdirSync(books, { recursive: true });
    fs.writeFileSync(path.join(books, CONTROL), makeEpub({ title: '남길 책', identifier: 'urn:test:keep' }));
    await app.exec(`document.getElementById('library-btn').click();`);
    await openFromLibrary(app, CONTROL);
    await app.expectOpened(CONTROL);
    await app.waitFor(shows('남길 책 1번 문단'));
    await app.exec(`document.getElementById('bookmark-btn').click();`);
    bookmark = await app.waitFor(
      `Object.keys(localStorage).filter((k) => /scraps/.test(k) && localStorage.getItem(k) !== '[]')
        .map((k) => [k, localStorage.getItem(k)])[0]`,
    );
  });

  it('comes back on the library when the web process is killed, and marks the book it showed', async () => {
    fs.writeFileSync(path.join(books, '보일 책.epub'), makeEpub({ title: '보일 책', identifier: 'urn:test:shown' }));
    await launch();
    await openFromLibrary(app, '보일 책.epub');
    await app.expectOpened('보일 책');
    await app.waitFor(shows('보일 책 1번 문단'));
    const logAt = app.logText().length;
    const before = webProcesses(app.child.pid);
    assert.ok(before.length > 0);
    for (const pid of before) process.kill(pid, 'SIGKILL');

    await expectBack(app, logAt);
    assert.match(app.logText().slice(logAt), /web process ended \(crashed\)/);
    assert.ok(unreadableRecord(books, '보일 책.epub'), 'the book shown is recorded as unreadable');
    assert.equal(unreadableRecord(books, CONTROL), null);
    assert.ok(webProcesses(app.child.pid).every((pid) => !before.includes(pid)));
  });

  for (const [name, epub] of memoryBombs()) {
    it(`ends ${name} at the web process's memory limit, not at the machine's, and stays usable`, async () => {
      const file = `${name}.epub`;
      fs.writeFileSync(path.join(books, file), epub);
      await launch();
      const stop = sampleMemory(app);
      const logAt = app.logText().length;
      let most;
      let outcome;
      try {
        await openFromLibrary(app, file);
        // Either the process ends at its limit and the page comes back, or the book shows
        // within bounds (its picture refused); then it is watched a while longer.
        outcome = await waitUntil(
          `${name} to end or show`,
          async () => {
            if (app.logText().slice(logAt).includes('web process ended')) return 'ended';
            const shown = await app
              .exec(`return document.getElementById('status')?.textContent === '완료' && ${shows(BOMB_TEXT)};`)
              .catch(() => false);
            return shown ? 'shown' : '';
          },
          120000,
          500,
        );
        if (outcome === 'shown') await sleep(10000);
      } catch (e) {
        assert.fail(
          `${e.message}; the web process at most ${Math.round(stop() / 1024)} MiB\n${app.logText().slice(-2000)}`,
        );
      } finally {
        most = stop();
      }
      console.log(`${name}: ${outcome}; the web process at most ${Math.round(most / 1024)} MiB`);
      assert.ok(most < RSS_BOUND_KIB, `${name}: the web process reached ${Math.round(most / 1024)} MiB`);
      // The page answers, or ended (perhaps while it was watched) and came back.
      const ended = () => app.logText().slice(logAt).includes('web process ended');
      const answers = ended() ? false : await app.exec('return 1 + 1;').catch(() => null);
      if (answers !== 2) {
        await waitUntil(`${name}: the page to answer or end`, ended, 20000);
        await expectBack(app, logAt);
        assert.ok(unreadableRecord(books, file), `${file} is recorded as unreadable`);
      }
      assert.equal(unreadableRecord(books, CONTROL), null);
    });
  }

  it('starts again with the library as it was left: the books that ended marked, the bookmark kept', async () => {
    await launch();
    await app.waitFor(`!document.getElementById('library').hidden && !!${cardOf(CONTROL)}`, 20000);
    assert.equal(await app.exec(`return ${cardOf('보일 책.epub')}.classList.contains('lib-card--dead');`), true);
    assert.equal(await app.exec(`return ${cardOf(CONTROL)}.classList.contains('lib-card--dead');`), false);
    assert.equal(await app.exec('return localStorage.getItem(arguments[0]);', bookmark[0]), bookmark[1]);
    await openFromLibrary(app, CONTROL);
    await app.expectOpened(CONTROL);
    await app.waitFor(shows('남길 책 1번 문단'));
  });
});
