// The real program under Xvfb: three books downloaded from a loopback server
// are listed on the library screen (screenshot in tests/e2e/out/app-library.png).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import * as harness from '../harness/app.mjs';
import { startServer } from './harness.mjs';
import { makeEpub } from './epub-fixture.mjs';

const BOOKS = [
  {
    name: 'little-prince',
    title: '어린 왕자',
    author: '앙투안 드 생텍쥐페리',
    identifier: 'urn:test:prince',
    cover: [233, 196, 106],
  },
  { name: 'stars', title: '별 헤는 밤', author: '윤동주', identifier: 'urn:test:stars', cover: [88, 110, 190] },
  { name: 'no-cover', title: 'A Book Without a Cover', author: null, identifier: 'urn:test:plain', cover: null },
];

const runnable = harness.canRunApp();
const skip = runnable === true ? false : runnable;

describe('library screen in the real program', { skip }, () => {
  let server;
  let app;
  before(async () => {
    const routes = {};
    for (const b of BOOKS) {
      const data = makeEpub(b);
      routes[`/dl/${b.name}.epub`] = (req, res) => {
        res.writeHead(200, { 'Content-Type': 'application/epub+zip', 'Content-Length': data.length });
        res.end(data);
      };
    }
    server = await startServer({ root: null, routes });
    app = await harness.launchApp({ args: ['--size', '1100x760'] });
    // The books both tests read: downloaded through the program once.
    await app.open('/index.html');
    await app.waitFor('!!window.__TARVO__ && document.readyState === "complete"');
    for (const b of BOOKS) {
      const r = await app.invoke('open_epub_url', { url: server.url(`/dl/${b.name}.epub`) });
      assert.equal(r.ok, true, `download of ${b.name}: ${r.error}`);
      assert.equal(r.value, 'epub://localhost/');
    }
  });

  /** The library screen, loaded afresh. */
  async function openLibrary() {
    await app.open('/index.html');
    await app.waitFor(
      'document.querySelectorAll("#library:not([hidden]) #library-grid .lib-card").length === 3',
      20000,
    );
  }
  after(async () => {
    await app?.close();
    await server?.close();
  });

  it('lists the three downloaded books', async () => {
    await openLibrary();
    const titles = await app.exec(
      'return [...document.querySelectorAll("#library-grid .lib-title")].map((e) => e.textContent);',
    );
    assert.deepEqual([...titles].sort(), BOOKS.map((b) => b.title).sort());
    const current = await app.exec(
      'return document.querySelector(".lib-card--current .lib-title")?.textContent ?? null;',
    );
    assert.equal(current, BOOKS.at(-1).title);
    await app.screenshot('app-library');
  });

  it('shows the covers of the two books that have one', async () => {
    await openLibrary();
    // A cover that fails to load is replaced by the title placeholder, so count loaded images.
    await app
      .waitFor('[...document.querySelectorAll("img.lib-cover")].every((i) => i.complete)', 10000)
      .catch(() => {});
    const loaded = await app.exec(
      'return [...document.querySelectorAll("img.lib-cover")].filter((i) => i.naturalWidth > 0).length;',
    );
    const list = await app.invoke('library_list');
    const withCover = (list.value ?? []).filter((e) => e.cover).length;
    assert.equal(withCover, 2, 'library_list names two covers');
    assert.equal(loaded, 2, 'both covers load through the book scheme');
  });
});
