// The orderly exit of the real program: closing the window while a book is still downloading
// cancels the transfer, waits for the work to end and closes the log last; nothing of the
// download is left behind.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { APP_ID, canRunApp, launchApp, waitUntil } from '../harness/app.mjs';

const runnable = canRunApp();

describe('orderly exit', { skip: runnable === true ? false : runnable }, () => {
  let server;
  let base;
  let app;
  before(async () => {
    // A book that never finishes arriving.
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'application/epub+zip', 'content-length': String(1 << 30) });
      const piece = Buffer.alloc(64 * 1024, 1);
      const timer = setInterval(() => res.write(piece), 50);
      req.on('close', () => clearInterval(timer));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(async () => {
    await app?.close();
    server?.closeAllConnections();
    server?.close();
  });

  it('closing the window during a download ends it and leaves nothing behind', async () => {
    app = await launchApp({ args: ['--size=800x600'] });
    const home = app.home;
    const books = path.join(home.XDG_DATA_HOME, APP_ID, 'books');
    await app.open('/index.html');
    await app.waitFor('!!window.__TARVO__');
    await app.exec(
      `window.__TARVO__.invoke("open_epub_url", { url: arguments[0] }).catch(() => {}); return true;`,
      `${base}/slow.epub`,
    );
    await waitUntil(
      'the download to start',
      () => fs.existsSync(books) && fs.readdirSync(books).some((n) => n.endsWith('.part')),
      20000,
    );
    await app.close({ keepHome: true });
    app = null;
    const log = fs.readFileSync(path.join(home.XDG_DATA_HOME, APP_ID, 'logs', 'tarvoviewer.log'), 'utf8');
    const last = log.trim().split('\n').at(-1);
    assert.match(last, /exiting with code 0$/, last);
    assert.deepEqual(fs.readdirSync(books), []);
    fs.rmSync(home.HOME, { recursive: true, force: true });
  });
});
