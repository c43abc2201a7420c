// Large PDFs in the real program. A page whose one picture would take more memory than a page
// may (20000×20000 pixels) says so in words in place of the picture, the book still opens
// ("완료", no spinner left), and the next page is drawn as usual. A document of many thousand
// pages shows its total and reaches its last page; the window answers while it opens and zooms,
// and a link on a page goes to the page it names.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { pdfLargeImage, pdfManyPages } from '../../../tools/make_media_fixtures.mjs';

const TOO_LARGE = '그림이 너무 커서 표시하지 않습니다.';
const page = (n) => `.pdfViewer .page[data-page-number="${n}"]`;

describeApp('large PDFs in the real program', () => {
  const running = programForTests({ args: ['--size', '1000x760'] }, { eachTest: true });

  it('a page with a picture too large to decode says so, and the next page opens', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'big picture.pdf');
    fs.writeFileSync(file, pdfLargeImage(20000));
    await app.openBook(file);
    await app.waitFor(
      `document.body.classList.contains('mode-pdf')
      && document.getElementById('page-total').textContent === '/ 2'
      && (() => { const n = document.querySelector('.pdf-page-note'); return !!n && !n.hidden; })()`,
      30000,
    );
    assert.equal(await app.exec("return document.querySelector('.pdf-page-note').textContent;"), TOO_LARGE);
    assert.equal(await app.exec("return document.getElementById('status').textContent;"), '완료');
    // Page 1 is done drawing (without its picture): no loading spinner stays on it.
    await app.waitFor(
      `!!document.querySelector('${page(1)} canvas') && !document.querySelector('${page(1)} .loadingIcon:not(.notVisible)')`,
      30000,
    );
    await app.screenshot('app-pdf-too-large');

    await app.click('#next-btn');
    await app.waitFor(
      `document.getElementById('page-input').value === '2'
      && (document.querySelector('${page(2)} .textLayer')?.textContent ?? '').includes('After the picture')
      && !!document.querySelector('${page(2)} canvas')
      && document.querySelector('.pdf-page-note').hidden`,
      30000,
    );
    await app.click('#prev-btn');
    await app.waitFor(
      `document.getElementById('page-input').value === '1' && !document.querySelector('.pdf-page-note').hidden`,
      20000,
    );
  });

  it('a document of 12,000 pages shows its total and opens its last page', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'twelve thousand.pdf');
    fs.writeFileSync(file, pdfManyPages(12000));
    await app.openBook(file);
    await app.waitFor(
      `document.getElementById('page-total').textContent === '/ 12000'
      && (document.querySelector('${page(1)} .textLayer')?.textContent ?? '').includes('Page 1')`,
      60000,
    );
    await app.exec(`const input = document.getElementById('page-input');
      input.value = '12000';
      input.dispatchEvent(new Event('change', { bubbles: true }));`);
    await app.waitFor(
      `document.getElementById('page-input').value === '12000'
      && (document.querySelector('${page(12000)} .textLayer')?.textContent ?? '').includes('Page 12000')`,
      30000,
    );
  });

  it('a document of 20,000 pages answers the bridge while it opens, turns to its end and back, zooms and follows a link', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'twenty thousand.pdf');
    fs.writeFileSync(file, pdfManyPages(20000, 64, { linkToLast: true }));
    const pageText = (n) => `(document.querySelector('${page(n)} .textLayer')?.textContent ?? '')`;
    // A round trip asked for right as the book starts opening, and one while the page is zoomed:
    // each is answered (with the annotations, or an error text before the book is open).
    const roundTrip = `return window.__TARVO__.invoke('annots_load').then(() => 'answered', () => 'answered');`;
    await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
    assert.equal(await app.exec(roundTrip), 'answered');
    await app.expectOpened('twenty thousand.pdf', 60000);
    await app.waitFor(
      `document.getElementById('page-total').textContent === '/ 20000' && ${pageText(1)}.includes('Page 1')`,
      60000,
    );
    // One page of the document is in the window at a time.
    assert.equal(await app.exec("return document.querySelectorAll('.pdfViewer .page').length;"), 1);

    const goTo = (n) =>
      app.exec(
        `const input = document.getElementById('page-input');
        input.value = arguments[0];
        input.dispatchEvent(new Event('change', { bubbles: true }));`,
        String(n),
      );
    for (const n of [20000, 1]) {
      await goTo(n);
      await app.waitFor(
        `document.getElementById('page-input').value === '${n}' && ${pageText(n)}.includes('Page ${n}')`,
        30000,
      );
    }

    const width = `document.querySelector('${page(1)}').getBoundingClientRect().width`;
    const fitted = await app.exec(`return ${width};`);
    const zoomed = await app.exec(
      `document.getElementById('zoom-inc-btn').click();
      ${roundTrip}`,
    );
    assert.equal(zoomed, 'answered');
    await app.waitFor(
      `Number(document.getElementById('zoom-input').value) > 100 && ${width} > ${fitted} * 1.05
      && ${pageText(1)}.includes('Page 1')`,
      30000,
    );
    await app.screenshot('app-pdf-many-pages-zoomed');

    await app.click(`${page(1)} .annotationLayer .linkAnnotation a`);
    await app.waitFor(
      `document.getElementById('page-input').value === '20000' && ${pageText(20000)}.includes('Page 20000')`,
      30000,
    );
  });
});
