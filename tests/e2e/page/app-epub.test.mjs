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

  /** The shown frame's scroll offset (with its width when `withWidth`). */
  const frameScroll = (withWidth = false) =>
    app.exec(
      `
      const f = [...document.querySelectorAll('#reader-container iframe')].find(
        (x) => x.getBoundingClientRect().width > 0 && getComputedStyle(x).visibility !== 'hidden');
      const x = f ? f.contentDocument.scrollingElement.scrollLeft : null;
      return arguments[0] ? [x, f ? f.contentWindow.innerWidth : 1] : x;`,
      withWidth,
    );

  it('downloads the book, shows it in pages and turns to the next page', async () => {
    await app.open(`/index.html?manifest=${encodeURIComponent(server.url('/book/manifest.json'))}`);
    await app.waitFor(
      'document.getElementById("status")?.textContent === "완료" && !!document.querySelector("#reader-container iframe")',
      30000,
    );
    // Every chapter counted (no relayout to come) and the frame showing its first screen.
    await app.waitFor('/^\\/ \\d+$/.test(document.getElementById("page-total")?.textContent ?? "")', 30000);
    assert.ok(server.hits.includes('/book/file'), 'the publication file was downloaded');
    assert.equal(await app.exec('return document.getElementById("book-title").textContent;'), '긴 책');
    await harness.waitUntil('the first screen', async () => (await frameScroll()) === 0, 10000).catch(() => {});
    const first = await frameScroll();
    assert.equal(first, 0);
    const shot1 = await app.screenshot('app-epub-page1');
    await app.exec('document.getElementById("next-btn").click();');
    // The turn ends on a whole screen past the first.
    await harness
      .waitUntil(
        'the next screen',
        async () => {
          const [x, w] = await frameScroll(true);
          return x > first && Math.abs(x / w - Math.round(x / w)) < 0.01;
        },
        15000,
      )
      .catch(() => {});
    const second = await frameScroll();
    assert.ok(second > first, `the next page is shown: ${first} -> ${second}`);
    const shot2 = await app.screenshot('app-epub-page2');
    const a = readFileSync(shot1 ?? join(outDir, 'app-epub-page1.png'));
    const b = readFileSync(shot2 ?? join(outDir, 'app-epub-page2.png'));
    assert.notDeepEqual(a, b);
  });
});
