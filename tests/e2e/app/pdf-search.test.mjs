// Search in a PDF in the real program: pdf.js reads each page's text through a stream that the
// web view cannot iterate by itself. A word that only a later page of a generated many-page PDF
// holds is found, typed into the search box, and its result goes to that page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { pdf } from '../../../tools/make_media_fixtures.mjs';

const PAGES = 12;
const WORD = 'quetzalcoatl';
const WORD_PAGE = 9;

describeApp('PDF search in the real program', () => {
  const running = programForTests({ args: ['--size', '1000x700'] });

  it('finds a word of a later page and goes to that page', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'many pages.pdf');
    fs.writeFileSync(
      file,
      pdf(
        Array.from({ length: PAGES }, (_, i) => [
          `Page ${i + 1} of the long file.`,
          i + 1 === WORD_PAGE ? `A ${WORD} rests here.` : 'Nothing to find here.',
        ]),
      ),
    );
    await app.open(`/index.html?epub=${encodeURIComponent(file)}`);
    await app.waitFor(
      `document.body.classList.contains('mode-pdf')
      && document.getElementById('status').textContent === '완료'
      && document.getElementById('page-total').textContent === '/ ${PAGES}'
      && !!document.querySelector('.pdfViewer .page[data-page-number="1"] .textLayer span')`,
      30000,
    );

    await app.exec(`const input = document.getElementById('search-input');
      input.value = ${JSON.stringify(WORD.toUpperCase())};
      document.getElementById('search-btn').click();`);
    const rows = await app.waitFor(
      `(() => {
      const p = document.getElementById('search-panel');
      const rows = [...document.querySelectorAll('#search-list li')].map((li) => li.textContent);
      return !p.hidden && rows.length && document.getElementById('status').textContent !== '로딩중' ? rows : null;
    })()`,
      30000,
    );
    const pdfErrors = app
      .logText()
      .split('\n')
      .filter((l) => /pdf text/.test(l));
    assert.deepEqual(rows.length, 1, `${JSON.stringify(rows)}\n${pdfErrors.join('\n')}`);
    assert.match(rows[0], new RegExp(`^${WORD_PAGE}쪽.*${WORD}`, 'i'));
    await app.click('#search-list li');
    await app.waitFor(
      `document.getElementById('page-input').value === '${WORD_PAGE}'
      && (document.querySelector('.pdfViewer .page[data-page-number="${WORD_PAGE}"] .textLayer')?.textContent ?? '').includes(${JSON.stringify(WORD)})`,
      20000,
    );
    await app.screenshot('app-pdf-search');
  });
});
