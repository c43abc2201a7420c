// Test publications for the page's reading views, generated into a folder: a small
// right-to-left EPUB served as a Readium manifest with its position list and XHTML
// chapters. The first chapter also carries a book script that tries to reach the
// page's bridge, so the tests can check that it never gets there.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const SENTENCE =
  'كان يا ما كان في قديم الزمان مدينة على شاطئ البحر، يسكنها الصيادون والتجار والحكواتية الذين يروون القصص كل مساء.';

const SENTENCE_LTR =
  'Once upon a time there was a town by the sea where fishermen, merchants and storytellers told tales every evening.';

/** Paragraph i of chapter c: a label the tests can find, then enough text to fill pages. */
function paragraph(c, i, rtl) {
  return rtl
    ? `<p id="c${c}p${i}">فقرة ${c}-${i}. ${SENTENCE} ${SENTENCE}</p>`
    : `<p id="c${c}p${i}">Paragraph ${c}-${i}. ${SENTENCE_LTR} ${SENTENCE_LTR}</p>`;
}

const BOOK_SCRIPT = `
<script>
  try { window.parent.__TARVO__.invoke('wipe_app_data', {}); } catch (e) {}
  try { window.top.__TARVO__.invoke('library_list', {}); } catch (e) {}
  try { window.parent.document.title = 'owned'; } catch (e) {}
  document.documentElement.setAttribute('data-book-script', 'ran');
</script>`;

// A font that scripts/setup installs (with Arabic letters), named so that a machine with other
// fonts lays the chapters out the same way.
const FONT = '<style>body { font-family: "DejaVu Sans"; }</style>';

function chapter(c, count, { script = false, rtl = true } = {}) {
  const paras = Array.from({ length: count }, (_, i) => paragraph(c, i + 1, rtl)).join('\n');
  const lang = rtl ? 'ar' : 'en';
  return `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="${lang}" lang="${lang}" dir="${rtl ? 'rtl' : 'ltr'}">
<head><title>${rtl ? 'الفصل' : 'Chapter'} ${c}</title>${FONT}${script ? BOOK_SCRIPT : ''}</head>
<body${script ? ` onload="window.parent.__TARVO__.invoke('body_onload', {})"` : ''}>
<h1>${rtl ? 'الفصل' : 'Chapter'} ${c}</h1>
${script ? `<img src="missing.png" alt="" onerror="window.parent.__TARVO__.invoke('img_onerror', {})"/>` : ''}
${paras}
<p><a href="https://example.invalid/">رابط خارجي</a></p>
</body>
</html>
`;
}

/**
 * Writes the right-to-left publication into `dir` (manifest.json, positions.json,
 * chapters); with `rtl: false` the same book in English, left to right. Answers the
 * chapter hrefs.
 */
export function writeRtlPublication(
  dir,
  { id = 'urn:test:rtl', title = 'كتاب الاختبار', chapters = 3, paras = 40, rtl = true } = {},
) {
  mkdirSync(dir, { recursive: true });
  const hrefs = [];
  for (let c = 1; c <= chapters; c++) {
    const href = `chapter${c}.xhtml`;
    hrefs.push(href);
    writeFileSync(join(dir, href), chapter(c, paras, { script: c === 1, rtl }));
  }
  const perChapter = 8;
  const positions = [];
  hrefs.forEach((href, ci) => {
    for (let k = 0; k < perChapter; k++) {
      const position = positions.length + 1;
      positions.push({
        href,
        type: 'application/xhtml+xml',
        locations: {
          position,
          progression: k / perChapter,
          totalProgression: (ci * perChapter + k) / (chapters * perChapter),
        },
      });
    }
  });
  writeFileSync(join(dir, 'positions.json'), JSON.stringify({ total: positions.length, positions }));
  const manifest = {
    '@context': 'https://readium.org/webpub-manifest/context.jsonld',
    metadata: {
      '@type': 'http://schema.org/Book',
      identifier: id,
      title,
      language: rtl ? 'ar' : 'en',
      readingProgression: rtl ? 'rtl' : 'ltr',
    },
    links: [
      { rel: 'self', href: 'manifest.json', type: 'application/webpub+json' },
      { href: 'positions.json', type: 'application/vnd.readium.position-list+json' },
    ],
    readingOrder: hrefs.map((href, i) => ({ href, type: 'application/xhtml+xml', title: `الفصل ${i + 1}` })),
    resources: [],
    toc: hrefs.map((href, i) => ({ href, title: `الفصل ${i + 1}` })),
  };
  writeFileSync(join(dir, 'manifest.json'), JSON.stringify(manifest, null, 1));
  return hrefs;
}
