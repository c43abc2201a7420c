// The real program under Xvfb reads a downloaded EPUB: the manifest on a loopback server
// says the book may be read locally, the page downloads it through the program and shows it
// in the EPUB view. Screenshots of two consecutive pages are saved and must differ.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as harness from '../harness/app.mjs';
import { startServer, outDir } from './harness.mjs';
import { makeEpub } from './epub-fixture.mjs';


const runnable = harness.canRunApp();
const skip = runnable === true ? false : runnable;

describe('the real program reading a downloaded EPUB', { skip }, () => {
  let server;
  let app;
  const book = makeEpub({ title: '긴 책', identifier: 'urn:test:long', paragraphs: 160 });
  const sha = createHash('sha256').update(book).digest('hex');

  before(async () => {
    const routes = {
      '/book/manifest.json': {
        headers: { 'x-local-openable': '1', 'x-content-sha256': sha },
        body: { metadata: { title: '긴 책' }, readingOrder: [] },
      },
      '/book/file': (req, res) => {
        res.writeHead(200, { 'Content-Type': 'application/epub+zip', 'Content-Length': book.length });
        res.end(book);
      },
    };
    server = await startServer({ root: null, routes });
    app = await harness.launchApp({ args: ['--size', '1100x760'] });
  });

  after(async () => {
    await app?.close();
    await server?.close();
  });

  const frameScroll = () =>
    app.exec(`
      const f = [...document.querySelectorAll('#reader-container iframe')].find(
        (x) => x.getBoundingClientRect().width > 0 && getComputedStyle(x).visibility !== 'hidden');
      return f ? f.contentDocument.scrollingElement.scrollLeft : null;`);

  it('downloads the book, shows it in pages and turns to the next page', async () => {
    await app.open(`/index.html?manifest=${encodeURIComponent(server.url('/book/manifest.json'))}`);
    await app.waitFor('document.getElementById("status")?.textContent === "완료" && !!document.querySelector("#reader-container iframe")', 30000);
    await harness.sleep(1500);
    assert.ok(server.hits.includes('/book/file'), 'the publication file was downloaded');
    assert.equal(await app.exec('return document.getElementById("book-title").textContent;'), '긴 책');
    const first = await frameScroll();
    assert.equal(first, 0);
    const shot1 = await app.screenshot('app-epub-page1');
    await app.exec('document.getElementById("next-btn").click();');
    await harness.sleep(1500);
    const second = await frameScroll();
    assert.ok(second > first, `the next page is shown: ${first} -> ${second}`);
    const shot2 = await app.screenshot('app-epub-page2');
    const a = readFileSync(shot1 ?? join(outDir, 'app-epub-page1.png'));
    const b = readFileSync(shot2 ?? join(outDir, 'app-epub-page2.png'));
    assert.notDeepEqual(a, b);
  });
});
