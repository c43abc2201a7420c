// Publications whose reading order names an address outside themselves, on the built page in
// headless Chromium: every view (EPUB, image, audiobook, PDF) opens without a request to that
// address, also when the type is written with blanks and capitals, and the page still answers.
// A reading-order type written loosely (" Image/PNG ") chooses the same view as the plain one,
// and a chapter of such a type is made inert like any other.

import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { wav, pdf } from '../../../tools/make_media_fixtures.mjs';
import { bookSiteForTests, installStandInBridge } from './harness.mjs';
import { solidPng } from './epub-fixture.mjs';
import { countingServer } from './sealed-fixture.mjs';

const XHTML = 'application/xhtml+xml';
const INSIDE_TEXT = '안쪽 장의 글';
const chapter = (body) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="ko"><head><title>장</title></head><body>${body}</body></html>`;

// Each case: [name, the view the page must choose (its body class), the reading order and the
// publication's own files, both for the far server's origin].
const CASES = [
  [
    'an EPUB chapter on a web server',
    null,
    (far) => [
      { href: 'c1.xhtml', type: XHTML },
      { href: `${far}/far.xhtml`, type: XHTML },
    ],
    () => ({ 'c1.xhtml': chapter(`<p>${INSIDE_TEXT}</p>`) }),
  ],
  [
    'an EPUB chapter on a web server, its type in blanks and capitals',
    null,
    (far) => [
      { href: 'c1.xhtml', type: XHTML },
      { href: `${far}/far.xhtml`, type: ' Application/XHTML+xml ' },
    ],
    () => ({ 'c1.xhtml': chapter(`<p>${INSIDE_TEXT}</p>`) }),
  ],
  [
    'an EPUB chapter of a blank-led type that names a far picture and runs a script',
    null,
    // (No ".xhtml" in its name, so that only its type tells what it is.)
    (far) => [{ href: 'chapter-one', type: ` ${XHTML}` }],
    (far) => ({
      'chapter-one': chapter(
        `<p>${INSIDE_TEXT}</p><img src="${far}/pic.png" alt=""/><script>parent.__farRan = true;</script>`,
      ),
    }),
  ],
  [
    'an image book with a picture on a web server, typed loosely',
    'mode-divina',
    (far) => [
      { href: 'p1.png', type: ' Image/PNG ' },
      { href: `${far}/p2.png`, type: 'IMAGE/png' },
    ],
    () => ({ 'p1.png': solidPng(40, 60, [200, 60, 60]) }),
  ],
  [
    'an audiobook with a track on a web server, typed loosely',
    'mode-audio',
    (far) => [
      { href: 'a1.wav', type: 'Audio/Wav ' },
      { href: `${far}/a2.wav`, type: ' AUDIO/wav' },
    ],
    () => ({ 'a1.wav': wav(1, 440) }),
  ],
  ['a PDF on a web server', 'mode-pdf', (far) => [{ href: `${far}/book.pdf`, type: ' application/PDF' }], () => ({})],
];

let far = null;
after(() => far?.close());

const site = bookSiteForTests({
  prefix: 'tarvo-far-order-',
  write: async (dir) => {
    far = await countingServer({ '/book.pdf': pdf([['far']]) });
    const mounts = {};
    CASES.forEach(([, , order, files], i) => {
      const d = join(dir, `b${i}`);
      mkdirSync(d, { recursive: true });
      for (const [name, data] of Object.entries(files(far.origin))) writeFileSync(join(d, name), data);
      const readingOrder = order(far.origin);
      // One position per entry, as the core would list them, for the EPUB view.
      const positions = readingOrder.map(({ href, type }, k) => ({
        href,
        type,
        locations: { position: k + 1, progression: 0, totalProgression: k / readingOrder.length },
      }));
      writeFileSync(join(d, 'positions.json'), JSON.stringify({ total: positions.length, positions }));
      const manifest = {
        metadata: { identifier: `urn:test:far-order:${i}`, title: `먼 주소 ${i}`, language: 'ko' },
        links: [
          {
            rel: 'http://readium.org/position-list',
            href: 'positions.json',
            type: 'application/vnd.readium.position-list+json',
          },
        ],
        readingOrder,
      };
      writeFileSync(join(d, 'manifest.json'), JSON.stringify(manifest));
      mounts[`/b${i}/`] = d;
    });
    return { mounts };
  },
  viewport: { width: 1000, height: 700 },
});

describe('a reading order naming an address outside the publication', () => {
  CASES.forEach(([name, mode], i) => {
    it(`${name}: nothing is requested from outside and the page answers`, async () => {
      const page = await site.browser.newPage();
      far.requests.length = 0;
      try {
        await installStandInBridge(page);
        await page.goto(site.server.url(`/?manifest=/b${i}/manifest.json`));
        await page.waitForFunction(
          () => {
            const s = document.getElementById('status')?.textContent ?? '';
            return s !== '' && s !== '로딩중';
          },
          null,
          { timeout: 30000 },
        );
        const kind = await page.evaluate(() =>
          ['mode-divina', 'mode-audio', 'mode-pdf'].find((c) => document.body.classList.contains(c)),
        );
        assert.equal(kind ?? null, mode, `${name}: the view chosen`);
        if (mode === null) {
          // Through the whole reading order: the far chapter reads as the unreadable part.
          await page.waitForFunction(
            (text) =>
              [...document.querySelectorAll('#reader-container iframe')].some((f) =>
                (f.contentDocument?.body?.textContent ?? '').includes(text),
              ),
            INSIDE_TEXT,
            { timeout: 20000 },
          );
          // The chapter was made inert like any other: it carries the page's frame policy.
          const guarded = await page.evaluate(
            (text) =>
              [...document.querySelectorAll('#reader-container iframe')]
                .filter((f) => (f.contentDocument?.body?.textContent ?? '').includes(text))
                .every((f) =>
                  [...f.contentDocument.querySelectorAll('meta[http-equiv]')].some((m) =>
                    /worker-src 'none'/.test(m.getAttribute('content') ?? ''),
                  ),
                ),
            INSIDE_TEXT,
          );
          assert.equal(guarded, true, `${name}: the chapter carries the frame policy`);
          for (let k = 0; k < 4; k++) {
            await page.click('#next-btn').catch(() => {});
            await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
          }
        } else if (mode !== 'mode-pdf') {
          for (let k = 0; k < 2; k++) {
            await page.click('#next-btn').catch(() => {});
            await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
          }
        }
        await page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
        assert.deepEqual(far.requests, [], `${name}: requests that reached the far server`);
        assert.equal(await page.evaluate(() => window.__farRan ?? null), null, 'no book script ran');
        assert.equal(await page.evaluate(() => 1 + 1), 2);
      } finally {
        await page.close();
      }
    });
  });
});
