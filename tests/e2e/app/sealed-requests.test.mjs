// A book that names resources on a web server, in the real program: from the moment it is
// opened, read in the paged view (its page counting, a search and read-aloud included) and in
// the scroll view, and an LPF audiobook whose second track is on that server, played: the server
// sees no request. The outside track is shown as unavailable. A publication opened from that
// server still loads.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import {
  OUTSIDE_SPINE,
  SEALED_WORD,
  XSLT_TEXT,
  countingServer,
  linksEpub,
  outsideAudiobook,
  outsideEpub,
  xsltEpub,
} from '../page/sealed-fixture.mjs';

describeApp('a book naming outside resources in the real program', () => {
  const running = programForTests({ args: ['--size', '1100x760'] });
  let far = null;
  before(async () => {
    far = await countingServer({ '/pub/from-server.epub': linksEpub() });
  });
  after(() => far?.close());

  it("makes no request outside itself in any view, nor does an audiobook's outside track", async () => {
    const { app } = running;
    const book = path.join(app.home.HOME, 'outside.epub');
    const audio = path.join(app.home.HOME, 'outside.lpf');
    fs.writeFileSync(book, outsideEpub(far.origin));
    fs.writeFileSync(audio, outsideAudiobook(far.origin));
    far.requests.length = 0;

    await app.openBook(book);
    // Page counting lays every document out in hidden frames.
    await app.waitFor("/^\\/ \\d+$/.test(document.getElementById('page-total').textContent)", 30000);
    const seen = new Set();
    for (let step = 0; step < 40 && seen.size < OUTSIDE_SPINE.length; step++) {
      const shown = await app.exec(`for (const f of document.querySelectorAll('#reader-container iframe')) {
          if (f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== 'hidden') return f.contentDocument?.querySelector('h1')?.textContent ?? null;
        }
        return null;`);
      if (shown) seen.add(shown);
      const before = await app.exec("return document.getElementById('page-input').value;");
      await app.click('#next-btn');
      await app
        .waitFor(`document.getElementById('page-input').value !== ${JSON.stringify(before)}`, 5000)
        .catch(() => {});
    }
    assert.equal(seen.size, OUTSIDE_SPINE.length, `documents shown: ${[...seen]}`);

    await app.exec(
      `document.getElementById('search-input').value = arguments[0];
      document.getElementById('search-btn').click();`,
      SEALED_WORD,
    );
    await app.waitFor("document.querySelectorAll('#search-list li').length >= 4", 20000);

    await app.exec(`document.getElementById("tts-btn").click(); document.getElementById("tts-play").click();`);
    await app
      .waitFor(
        `window.__tts && window.__tts.state !== 'idle' || /읽어주기/.test(document.getElementById('status').textContent)`,
        20000,
      )
      .catch(async (e) => {
        e.message += `\n${JSON.stringify(await app.exec(`return { status: document.getElementById("status").textContent, state: window.__tts?.state, panel: document.getElementById("tts-panel").hidden };`))}\n${app.logText().slice(-3000)}`;
        throw e;
      });
    await app.exec(`window.__tts?.stop?.();`);

    await app.exec(`if (document.getElementById('view-panel').hidden) document.getElementById('view-btn').click();
      document.querySelector('.vs-opt[data-view="scroll"]').click();`);
    await app.waitFor(
      "!!window.__pages.reading.scrollView && document.getElementById('status').textContent === '완료'",
      30000,
    );
    await app.exec('window.__pages.currentScrollView().last();');
    await app.waitFor(
      `[...document.querySelectorAll('.cont-item iframe')].some((f) => f.contentDocument?.querySelector('h1')?.textContent === '4장')`,
      15000,
    );
    await app.screenshot('app-sealed-outside-scroll');

    // The audiobook: the inside track plays; the outside one never reaches the list (the core
    // leaves it out of the reading order) and is never asked for. The page's own refusal of an
    // outside track, for manifests read from a server, is pinned by the page tests.
    await app.openBook(audio);
    await app.waitFor("document.querySelectorAll('.track-list li').length >= 1");
    assert.equal(await app.exec("return document.querySelectorAll('.track-list li').length;"), 1);
    await app.exec("document.querySelectorAll('.track-list li')[0].click();");
    await app.waitFor(
      "(() => { const a = document.querySelector('.audio-viewer audio'); return a.currentTime > 0 || a.readyState >= 2; })()",
      15000,
    );
    await app.exec("document.getElementById('next-btn')?.click();");
    await app.screenshot('app-sealed-audiobook');

    assert.deepEqual(far.requests, [], 'requests that reached the outside server');

    // A publication opened from that server is fetched from it and opens.
    await app.openBook(`${far.origin}/pub/from-server.epub`);
    assert.ok(far.requests.includes('GET /pub/from-server.epub'), JSON.stringify(far.requests));
    await app.waitFor(
      "!!document.querySelector('#reader-container iframe')?.contentDocument?.querySelector('.far')",
      15000,
    );
  });
  it('opens a book whose chapter asks for an XSLT transform, with its own text and no uncaught error', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'xslt.epub');
    fs.writeFileSync(file, xsltEpub());
    const logStart = app.logText().length;
    await app.openBook(file);
    await app.waitFor(
      `[...document.querySelectorAll('#reader-container iframe')].some((f) =>
      (f.contentDocument?.body?.textContent ?? '').includes(${JSON.stringify(XSLT_TEXT)}) && !f.contentDocument.documentElement.textContent.includes('XSLT-RAN'))`,
      15000,
    );
    assert.doesNotMatch(app.logText().slice(logStart), /uncaught|TypeError|초 초과/);
  });
});
