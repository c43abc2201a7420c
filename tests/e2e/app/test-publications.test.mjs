// The two publications compiled into the program for testing the reading views, as
// tools/make_test_publications.py writes them: the right-to-left web publication and the PDF
// (read back with pdf.js's legacy build, which runs under Node).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ROOT } from '../harness/app.mjs';

const pdfjsPath = path.join(ROOT, 'viewer/node_modules/pdfjs-dist/legacy/build/pdf.mjs');

describe('embedded test publications', () => {
  let dir;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-pubs-'));
    execFileSync('python3', [path.join(ROOT, 'tools/make_test_publications.py'), dir]);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const read = (p) => fs.readFileSync(path.join(dir, p));
  const json = (p) => JSON.parse(read(p).toString('utf8'));

  it('writes a three-chapter right-to-left publication', () => {
    const m = json('rtl/manifest.json');
    assert.equal(m['@context'], 'https://readium.org/webpub-manifest/context.jsonld');
    assert.deepEqual(m.metadata, {
      conformsTo: 'https://readium.org/webpub-manifest/profiles/epub',
      identifier: 'urn:uuid:rtl-fixture',
      language: 'ar',
      readingProgression: 'rtl',
      title: '오른쪽에서 왼쪽으로',
    });
    assert.deepEqual(
      m.links.map((l) => [l.rel, l.href]),
      [
        ['self', 'manifest.json'],
        ['http://readium.org/position-list', 'positions.json'],
      ],
    );
    assert.deepEqual(
      m.readingOrder,
      [1, 2, 3].map((n) => ({ href: `chapter${n}.xhtml`, type: 'application/xhtml+xml' })),
    );
    assert.deepEqual(m.resources, []);
    assert.deepEqual(
      m.toc.map((t) => t.title),
      ['1장', '2장', '3장'],
    );
    const p = json('rtl/positions.json');
    assert.equal(p.total, 3);
    assert.deepEqual(
      p.positions.map((x) => [x.href, x.locations.position, x.locations.totalProgression]),
      [
        ['chapter1.xhtml', 1, 0],
        ['chapter2.xhtml', 2, 1 / 3],
        ['chapter3.xhtml', 3, 2 / 3],
      ],
    );
    for (const n of [1, 2, 3]) {
      const text = read(`rtl/chapter${n}.xhtml`).toString('utf8');
      assert.match(text, /<html [^>]*dir="rtl"/);
      assert.match(text, new RegExp(`<h1>${n}장</h1>`));
      const paras = [...text.matchAll(/<p>(.*?)<\/p>/g)].map((x) => x[1]);
      assert.equal(paras.length, 8);
      paras.forEach((para, i) => assert.ok(para.startsWith(`${n}장 ${i + 1}번 문단.`), para));
    }
  });

  it('writes a four-page PDF with a two-entry outline', async () => {
    // pdf.js wants a newer Promise than Node 20 has.
    Promise.withResolvers ??= function () {
      let resolve, reject;
      const promise = new Promise((a, b) => {
        resolve = a;
        reject = b;
      });
      return { promise, resolve, reject };
    };
    const pdfjs = await import(pdfjsPath);
    const m = json('pdfbook/manifest.json');
    assert.deepEqual(m.metadata, { identifier: 'urn:fixture:pdfbook', language: 'en', title: 'PDF 픽스처' });
    assert.deepEqual(m.readingOrder, [{ href: 'book.pdf', type: 'application/pdf' }]);
    const doc = await pdfjs.getDocument({ data: new Uint8Array(read('pdfbook/book.pdf')), isEvalSupported: false })
      .promise;
    const pages = [];
    for (let i = 1; i <= doc.numPages; i++) {
      const page = await doc.getPage(i);
      const text = (await page.getTextContent()).items.map((x) => x.str).filter(Boolean);
      pages.push({ size: page.view, text });
    }
    assert.deepEqual(pages, [
      { size: [0, 0, 612, 792], text: ['Chapter One', 'Alpha bravo charlie delta.'] },
      { size: [0, 0, 612, 792], text: ['Second page of chapter one.', 'Echo foxtrot golf hotel.'] },
      { size: [0, 0, 612, 792], text: ['Chapter Two', 'The word xylophone lives on this page.'] },
      { size: [0, 0, 612, 792], text: ['Last page. A xylophone appears again.'] },
    ]);
    const outline = await doc.getOutline();
    const targets = await Promise.all(outline.map(async (o) => [o.title, await doc.getPageIndex(o.dest[0])]));
    assert.deepEqual(targets, [
      ['Chapter One', 0],
      ['Chapter Two', 2],
    ]);
    await doc.loadingTask?.destroy?.();
  });
});
