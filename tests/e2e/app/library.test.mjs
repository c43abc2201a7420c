// The main road in the real program: a deep link names a manifest on the loopback publication
// server; the book is downloaded into the library folder, opened and served under epub://; a
// second run finds the copy and makes no request; the library lists the book.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';

import { APP_ID, ROOT, canRunApp, launchApp, waitUntil } from '../harness/app.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';

const link = (url) => `tarvoviewer://open?url=${encodeURIComponent(url)}`;
const runnable = canRunApp();
const DOWNLOAD_FAIL = '책을 내려받지 못했습니다. 서버가 켜져 있는지 확인해 주세요.';

// A publication server of our own over a folder with one sample book.
async function startPubServer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-pub-'));
  execFileSync('python3', [path.join(ROOT, 'tools/make_sample_epub.py'), path.join(dir, 'sample.epub')]);
  const portFile = path.join(dir, 'port');
  const child = spawn('python3', [path.join(ROOT, 'tools/pubserver.py'), dir, '--port-file', portFile], {
    stdio: 'ignore',
  });
  const port = await waitUntil('the publication server', () =>
    fs.existsSync(portFile) ? Number(fs.readFileSync(portFile, 'utf8').trim()) : null,
  );
  const base = `http://127.0.0.1:${port}`;
  return {
    dir,
    base,
    manifest: `${base}/pub/sample/manifest.json`,
    sha: crypto
      .createHash('sha256')
      .update(fs.readFileSync(path.join(dir, 'sample.epub')))
      .digest('hex'),
    async requests(p) {
      const r = await fetch(`${base}/__requests`);
      return (await r.json())[p] ?? 0;
    },
    stop() {
      child.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// One home for the runs of a test, so that a later run finds what an earlier one downloaded.
function sharedHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-lib-home-'));
  const env = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
  };
  for (const d of Object.values(env)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return { env, books: path.join(env.XDG_DATA_HOME, APP_ID, 'books') };
}

describe('library: books by deep link', { skip: runnable === true ? false : runnable }, () => {
  let pub;
  let home;
  let app;
  // Each test starts with an empty library and a server that has answered nothing yet.
  beforeEach(async () => {
    pub = await startPubServer();
    home = sharedHome();
  });
  afterEach(async () => {
    await app?.close();
    app = null;
    pub?.stop();
    if (home && !process.env.TARVO_E2E_KEEP) fs.rmSync(home.env.HOME, { recursive: true, force: true });
  });

  const fileName = () => `${pub.sha.slice(0, 16)}-sample.epub`;

  // The page takes the launch link, fetches the manifest, sees "x-local-openable" and asks the
  // native side to download the file beside it.
  async function openByDeepLink() {
    app = await launchApp({ args: ['--size=1000x700', link(pub.manifest)], env: home.env });
    await app.open('/index.html');
    await waitUntil('the downloaded book', () => fs.existsSync(path.join(home.books, fileName())), 30000);
    await app.waitFor(
      `fetch("epub://localhost/manifest.json").then((r) => r.ok ? r.json() : null)
      .then((m) => m && m.metadata && m.metadata.title === "작은 도서관 이야기").catch(() => false)`,
      30000,
    );
  }

  it('downloads the book into the library folder, opens it and serves its manifest', async () => {
    await openByDeepLink();
    assert.equal(await pub.requests('/pub/sample/file'), 1);
    const names = fs.readdirSync(home.books).sort();
    assert.deepEqual(names, [fileName(), `${fileName()}.cover`, `${fileName()}.meta.json`]);
    assert.equal(
      crypto
        .createHash('sha256')
        .update(fs.readFileSync(path.join(home.books, fileName())))
        .digest('hex'),
      pub.sha,
    );
    const manifest = await app.exec(`return (await fetch("epub://localhost/manifest.json")).json();`);
    assert.ok(manifest.readingOrder.length >= 3);
    await app.close();
    app = null;
  });

  it('a second run reuses the downloaded copy without a request', async () => {
    await openByDeepLink();
    await app.close();
    await openByDeepLink();
    assert.equal(await pub.requests('/pub/sample/file'), 1);
    await app.close();
    app = null;
  });

  it('the library lists the downloaded book and serves its cover', async () => {
    await openByDeepLink();
    await app.close();
    app = await launchApp({ args: ['--size=1000x700'], env: home.env });
    await app.open('/index.html');
    await app.waitFor('!!window.__TARVO__');
    const listed = await app.invoke('library_list');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.equal(listed.value.length, 1);
    const entry = listed.value[0];
    const cover = `epub://localhost/~cover/${fileName().replace(
      /[^A-Za-z0-9]/g,
      (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'),
    )}`;
    // The record reaches the page with its keys in their order (read in the page: the driver's
    // own transport does not keep the order of object keys).
    const keys = await app.exec(
      `return JSON.stringify(Object.keys((await window.__TARVO__.invoke("library_list"))[0]));`,
    );
    assert.deepEqual(JSON.parse(keys), [
      'file',
      'kind',
      'title',
      'author',
      'identifier',
      'fingerprint',
      'cover',
      'size',
      'openedAt',
      'readable',
      'current',
    ]);
    assert.deepEqual(
      { ...entry, openedAt: 0 },
      {
        file: fileName(),
        kind: 'plain',
        title: '작은 도서관 이야기',
        author: '타르보 편집부',
        identifier: 'urn:uuid:7a1d0e52-tarvo-sample',
        fingerprint: entry.fingerprint,
        cover,
        size: fs.statSync(path.join(home.books, fileName())).size,
        openedAt: 0,
        readable: true,
        current: false,
      },
    );
    assert.ok(entry.openedAt > 0);
    const coverType = await app.exec(`return (await fetch(arguments[0])).headers.get("content-type");`, entry.cover);
    assert.equal(coverType, 'image/png');
    // The fingerprint is the one the book's stored data is keyed with when it is open.
    assert.match(entry.fingerprint, /^[0-9a-f]{16}$/);
    assert.equal((await app.invoke('library_open', { file: entry.file })).ok, true);
    assert.equal(
      await app.exec(`return (await fetch("epub://localhost/manifest.json")).headers.get("x-book-fingerprint");`),
      entry.fingerprint,
    );
  });
});

// A server whose downloads fail after the manifest said the file may be taken: a file that is no
// publication, fewer bytes than announced, and bytes that do not match the announced hash.
async function startFailingServer() {
  const book = makeEpub({ title: '받을 책', identifier: 'urn:test:fetched' });
  const notBook = Buffer.from('<html>' + 'an error page, not a book. '.repeat(40) + '</html>');
  const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
  const cases = {
    'not-a-book': { body: notBook, sha: sha(notBook) },
    'cut-short': { body: book, sha: sha(book), cut: 1000 },
    'wrong-hash': { body: book, sha: '0'.repeat(64) },
  };
  const server = http.createServer((req, res) => {
    const [, name, part] = req.url.split('/');
    const c = cases[name];
    const cors = {
      'access-control-allow-origin': '*',
      'access-control-expose-headers': '*',
      'access-control-allow-headers': '*',
    };
    if (!c || req.method === 'OPTIONS') {
      res.writeHead(c ? 204 : 404, cors).end();
      return;
    }
    if (part === 'manifest.json') {
      const body = JSON.stringify({ metadata: { title: name }, links: [], readingOrder: [] });
      res.writeHead(200, {
        ...cors,
        'content-type': 'application/webpub+json',
        'x-local-openable': '1',
        'x-content-sha256': c.sha,
      });
      res.end(body);
      return;
    }
    res.writeHead(200, { ...cors, 'content-type': 'application/epub+zip', 'content-length': String(c.body.length) });
    if (c.cut) {
      res.write(c.body.subarray(0, c.cut));
      res.socket.destroy();
    } else {
      res.end(c.body);
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    server,
    names: Object.keys(cases),
    url: (name) => `http://127.0.0.1:${server.address().port}/${name}/manifest.json`,
  };
}

// Every file under the folder with its bytes' digest.
function folderState(dir) {
  return fs
    .readdirSync(dir, { recursive: true })
    .sort()
    .map((f) => {
      const full = path.join(dir, f);
      return fs.statSync(full).isFile()
        ? `${f} ${crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex')}`
        : f;
    });
}

describe('library: downloads that fail', { skip: runnable === true ? false : runnable }, () => {
  let app;
  let failing;
  before(async () => {
    failing = await startFailingServer();
  });
  after(async () => {
    await app?.close();
    failing?.server.closeAllConnections();
    failing?.server.close();
  });

  it('leave the library folder as it was, whatever step failed', async () => {
    app = await launchApp({ args: ['--size=1000x700'] });
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    fs.writeFileSync(path.join(books, 'kept.epub'), makeEpub({ title: '있던 책', identifier: 'urn:test:kept' }));
    await app.open('/index.html');
    await app.waitFor(`!!document.querySelector('#library-grid .lib-card[data-file="kept.epub"]')`, 20000);
    const before = folderState(books);
    for (const name of failing.names) {
      await app.exec("document.getElementById('status').textContent = '';");
      const second = await app.launchAgain([link(failing.url(name))]);
      assert.equal(second.code, 0, second.stderr);
      await app
        .waitFor(`document.getElementById('status').textContent === ${JSON.stringify(DOWNLOAD_FAIL)}`, 30000)
        .catch((e) => assert.fail(`${name}: ${e.message}\n${app.logText().slice(-2000)}`));
      assert.deepEqual(folderState(books), before, name);
    }
  });
});
