// The benchmark's generated EPUB: chapters of Korean and English paragraphs, every entry but
// "mimetype" deflated, as a real book would be.

import fs from 'node:fs';

import { EPUB_CONTAINER, zip } from '../../tools/make_format_fixtures.mjs';

const LINES = [
  '햇살이 비치는 오후, 작은 마을의 도서관에서 사람들은 조용히 책장을 넘기며 저마다의 이야기 속으로 들어갔다.',
  'The river ran slow and brown past the mill, and nobody in the village remembered when the wheel last turned.',
  '바람이 불 때마다 창문이 덜컹거렸고, 할머니는 뜨개질을 멈추고 먼 산을 바라보곤 했다.',
  'She folded the letter twice, put it back in its envelope and left it on the table by the door.',
];
const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/** Chapter `n` as the book holds it: XHTML linking "style.css". */
export function chapter(n, paras) {
  const ps = Array.from({ length: paras }, (_, i) => {
    const k = (n * 7 + i) % LINES.length;
    // Numbered, so that no two screens of a chapter look alike to a benchmark reading the screen.
    return `<p>${n}.${i + 1} ${esc(LINES[k])} ${esc(LINES[(k + 1) % LINES.length])}${i % 3 === 0 ? ' ' + esc(LINES[(k + 2) % LINES.length]) : ''}</p>`;
  }).join('\n');
  return `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="ko" xml:lang="ko"><head><title>${n}장</title>
<link rel="stylesheet" type="text/css" href="style.css"/></head>
<body><h1>${n}장</h1>
${ps}
</body></html>`;
}

/** `paras`: paragraphs in every chapter, or one count per chapter. */
export function writeBook(file, { id, chapters, paras }) {
  const names = Array.from({ length: chapters }, (_, i) => `ch${String(i + 1).padStart(3, '0')}.xhtml`);
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">${id}</dc:identifier><dc:title>넘김 측정</dc:title><dc:language>ko</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="css" href="style.css" media-type="text/css"/>
    ${names.map((n, i) => `<item id="c${i}" href="${n}" media-type="application/xhtml+xml"/>`).join('\n    ')}
  </manifest>
  <spine>${names.map((_, i) => `<itemref idref="c${i}"/>`).join('')}</spine>
</package>`;
  const nav = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>차례</title></head>
<body><nav epub:type="toc"><ol>${names.map((n, i) => `<li><a href="${n}">${i + 1}장</a></li>`).join('')}</ol></nav></body></html>`;
  const entries = [
    ...EPUB_CONTAINER,
    ['OEBPS/content.opf', opf],
    ['OEBPS/nav.xhtml', nav],
    ['OEBPS/style.css', 'body { font-family: serif; line-height: 1.6; } h1 { font-size: 1.6em; }\n'],
    ...names.map((n, i) => [`OEBPS/${n}`, chapter(i + 1, Array.isArray(paras) ? paras[i] : paras)]),
  ];
  fs.writeFileSync(file, zip(entries, { deflate: entries.slice(1).map(([n]) => n) }));
}
