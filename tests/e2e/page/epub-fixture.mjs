// EPUB files made in memory for tests: small EPUB 3 books (a zip with "mimetype" first, one
// chapter, a navigation document and an optional cover) and a shelf of books shaped like real
// publications.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { EPUB_CONTAINER, zip } from '../../../tools/make_format_fixtures.mjs';
import { png, writeWhole } from '../../../tools/make_media_fixtures.mjs';

/** A zip of stored entries, in the given order. */
export function storedZip(entries) {
  return zip(entries);
}

/** The entries of a zip of stored entries, [name, bytes] in order. */
export function storedEntries(zipBytes) {
  const out = [];
  let p = 0;
  while (zipBytes.readUInt32LE(p) === 0x04034b50) {
    const size = zipBytes.readUInt32LE(p + 18);
    const nameLen = zipBytes.readUInt16LE(p + 26);
    const extra = zipBytes.readUInt16LE(p + 28);
    const name = zipBytes.subarray(p + 30, p + 30 + nameLen).toString('utf8');
    const start = p + 30 + nameLen + extra;
    out.push([name, Buffer.from(zipBytes.subarray(start, start + size))]);
    p = start + size;
  }
  return out;
}

/** A PNG of one colour. */
export const solidPng = (width, height, rgb) => png(width, height, () => rgb);

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/**
 * A book of one chapter and a navigation document pointing at it. `body`: the chapter's body
 * markup; `head`: more of its head; `resources`: more files of the package, as packEpub items;
 * `unlisted` and `deflate` as for packEpub.
 */
export function oneChapterEpub({
  identifier,
  title,
  author = null,
  language = 'en',
  chapterHref = 'chapter1.xhtml',
  chapterTitle = '1',
  head = '',
  body,
  resources = [],
  unlisted = [],
  deflate = [],
}) {
  const chapter = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="${esc(language)}"><head><title>${esc(chapterTitle)}</title>${head}</head>
<body>${body}</body></html>`;
  return packEpub({
    identifier,
    title,
    author,
    language,
    items: [['c1', chapterHref, 'application/xhtml+xml', chapter], ...resources],
    spine: ['c1'],
    nav: navDoc([[chapterHref, chapterTitle]]),
    unlisted,
    deflate,
  });
}

/**
 * A book of one chapter holding a heading and paragraphs, in order (the chunks read-aloud
 * speaks); the rest as for oneChapterEpub.
 */
export function paragraphsEpub({ heading, paragraphs, ...rest }) {
  return oneChapterEpub({
    ...rest,
    body: `<h1>${esc(heading)}</h1>\n${paragraphs.map((p) => `<p>${esc(p)}</p>`).join('\n')}\n`,
  });
}

/** A small Korean book: `paragraphs` paragraphs under a heading; `cover` is an [r, g, b] colour or null. */
export function makeEpub({
  title,
  author = null,
  identifier,
  language = 'ko',
  cover = null,
  paragraphs = 6,
  unlisted = [],
}) {
  return paragraphsEpub({
    identifier,
    title,
    author,
    language,
    chapterTitle: '1장',
    heading: '1장',
    paragraphs: Array.from({ length: paragraphs }, (_, i) => `${title} ${i + 1}번 문단입니다.`),
    resources: cover ? [['cover', 'cover.png', 'image/png', solidPng(120, 180, cover), 'cover-image']] : [],
    unlisted,
  });
}

// ---------------------------------------------------------------------------------------
// A shelf of books with the shapes real publications have and the small books above lack.
// Every text is our own. Each book says what a reader must find in it: `shows` (text on
// the first screen), `word` (a word the search finds) and `chapters` (the documents the
// reading view pages through, each once).

const XHTML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n';

function page(title, body, { lang = 'en', dir = null, css = null, bodyAttrs = '' } = {}) {
  return `${XHTML_HEAD}<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="${lang}" xml:lang="${lang}"${dir ? ` dir="${dir}"` : ''}>
<head><title>${esc(title)}</title>${css ? `<link rel="stylesheet" type="text/css" href="${css}"/>` : ''}</head>
<body${bodyAttrs}>
${body}
</body></html>`;
}

const PROSE = [
  'The harbour lights came on one by one while the ferry crossed the grey water',
  'and the passengers gathered their coats, counting the minutes to the pier.',
  'Somebody laughed at the stern; a gull answered from the mast and flew off.',
].join(' ');

const paras = (tag, n, extra = '') =>
  Array.from({ length: n }, (_, i) => `<p id="${tag}${i + 1}">${tag} ${i + 1}. ${PROSE}${extra}</p>`).join('\n');

/**
 * An EPUB from its parts. `items`: [id, href, media type, content, properties?]; `spine`:
 * idrefs in reading order; `nav`: navigation document text or null; `ncx`: NCX text or
 * null; `version`: "3.0" or "2.0"; `rtl`: page progression right to left. Entries named in
 * `missing` are listed in the package but left out of the zip; `unlisted` entries, [path in the
 * zip, content], are in the zip but not in the package. Zip entries named in `deflate` are
 * compressed, and so is any text over 100 kB.
 */
export function packEpub({
  identifier,
  title,
  author = null,
  language = 'en',
  version = '3.0',
  items,
  spine,
  nav = null,
  ncx = null,
  rtl = false,
  missing = [],
  unlisted = [],
  deflate = [],
}) {
  const manifestItems = [
    ...(nav ? ['<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'] : []),
    ...(ncx ? ['<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>'] : []),
    ...items.map(
      ([id, href, type, , props]) =>
        `<item id="${id}" href="${esc(href)}" media-type="${type}"${props ? ` properties="${props}"` : ''}/>`,
    ),
  ];
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="${version}" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    ${identifier === null ? '' : `<dc:identifier id="bookid">${esc(identifier)}</dc:identifier>`}
    <dc:title>${esc(title)}</dc:title>${author ? `\n    <dc:creator>${esc(author)}</dc:creator>` : ''}
    <dc:language>${esc(language)}</dc:language>
    ${version.startsWith('3') ? '<meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>' : ''}
  </metadata>
  <manifest>
    ${manifestItems.join('\n    ')}
  </manifest>
  <spine${ncx ? ' toc="ncx"' : ''}${rtl ? ' page-progression-direction="rtl"' : ''}>
    ${spine.map((id) => `<itemref idref="${id}"/>`).join('\n    ')}
  </spine>
</package>`;
  const entries = [...EPUB_CONTAINER, ['OEBPS/content.opf', opf]];
  if (nav) entries.push(['OEBPS/nav.xhtml', nav]);
  if (ncx) entries.push(['OEBPS/toc.ncx', ncx]);
  const seen = new Set();
  for (const [, href, , content] of items) {
    const file = href.split('#')[0];
    if (content === null || seen.has(file) || missing.includes(file)) continue;
    seen.add(file);
    entries.push([`OEBPS/${file}`, content]);
  }
  entries.push(...unlisted);
  const big = entries.filter(([, c]) => typeof c === 'string' && c.length > 100_000).map(([n]) => n);
  return zip(entries, { deflate: [...deflate, ...big] });
}

/** A navigation document listing `entries`, [href, title] each. */
export function navDoc(entries) {
  return page(
    'Contents',
    `<nav epub:type="toc"><ol>${entries.map(([href, t]) => `<li><a href="${esc(href)}">${esc(t)}</a></li>`).join('')}</ol></nav>`,
  );
}

function ncxDoc(identifier, entries) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <head><meta name="dtb:uid" content="${esc(identifier)}"/></head>
  <docTitle><text>contents</text></docTitle>
  <navMap>${entries.map(([href, t], i) => `<navPoint id="p${i}" playOrder="${i + 1}"><navLabel><text>${esc(t)}</text></navLabel><content src="${esc(href)}"/></navPoint>`).join('')}</navMap>
</ncx>`;
}

/** A PNG of one colour, `w` x `h`, made small by compression. */
const plate = (w, h, rgb) => solidPng(w, h, rgb);

/** An SVG document with a coloured field and a caption (no other text). */
function svgDoc(caption) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 600 800" width="600" height="800">
  <rect x="0" y="0" width="600" height="800" fill="#3a6ea5"/>
  <circle cx="300" cy="360" r="180" fill="#f2c14e"/>
  <text x="300" y="700" font-size="48" text-anchor="middle" fill="#ffffff">${esc(caption)}</text>
</svg>`;
}

/** Paragraphs of about `bytes` bytes of text in one chapter (for very long chapters). */
function longChapter(tag, bytes) {
  const one = `<p>${tag} ${PROSE}</p>\n`;
  return page(`${tag} long`, `<h1>${tag}</h1>\n${one.repeat(Math.ceil(bytes / one.length))}`);
}

/** The books of the shelf: { file, title, bytes, shows, word, chapters, rtl?, lang? }. */
export function shelfBooks() {
  const books = [];
  const add = (file, spec, bytes) => books.push({ file, bytes, ...spec });

  // One document listed five times: plain, with fragments, and the same itemref twice.
  {
    const id = 'urn:shelf:fragments';
    const about = page('About', `<h1>About this manual</h1>\n${paras('o', 30, ' Gazetteer.')}`);
    const other = page('Other', `<h1>Other notes</h1>\n${paras('n', 8)}`);
    add(
      'fragments.epub',
      { title: 'Fragments', shows: 'About this manual', word: 'gazetteer', chapters: 2 },
      packEpub({
        identifier: id,
        title: 'Fragments',
        items: [
          ['about', 'about.xhtml', 'application/xhtml+xml', about],
          ['about8', 'about.xhtml#o8', 'application/xhtml+xml', about],
          ['about12', 'about.xhtml#o12', 'application/xhtml+xml', about],
          ['other', 'other.xhtml', 'application/xhtml+xml', other],
        ],
        spine: ['about', 'about8', 'about12', 'other', 'about', 'about8'],
        nav: navDoc([
          ['about.xhtml', 'About'],
          ['about.xhtml#o8', 'Part 8'],
          ['about.xhtml#o12', 'Part 12'],
          ['other.xhtml', 'Other'],
        ]),
      }),
    );
  }

  // EPUB 2 with neither a navigation document nor an NCX.
  {
    const chapters = [1, 2, 3].map((n) =>
      page(
        `Chapter ${n}`,
        `<h1>Untitled chapter ${n}</h1>\n${paras(`u${n}-`, 10, n === 3 ? ' Lighthouse keeper.' : '')}`,
      ),
    );
    add(
      'no-contents.epub',
      { title: 'No contents', shows: 'Untitled chapter 1', word: 'lighthouse keeper', chapters: 3 },
      packEpub({
        identifier: 'urn:shelf:no-contents',
        title: 'No contents',
        version: '2.0',
        items: chapters.map((c, i) => [`c${i + 1}`, `c${i + 1}.xhtml`, 'application/xhtml+xml', c]),
        spine: ['c1', 'c2', 'c3'],
      }),
    );
  }

  // An NCX pointing at targets that do not exist; a spine document missing from the zip and
  // one that is not well-formed.
  {
    const id = 'urn:shelf:broken';
    const first = page('Start', `<h1>Start of the broken book</h1>\n${paras('s', 12)}`);
    const unclosed = page('Unclosed', `<h1>Unclosed tags</h1>\n${paras('x', 6)}<p>Marmalade on the open paragraph`);
    add(
      'broken.epub',
      { title: 'Broken', shows: 'Start of the broken book', word: 'marmalade', chapters: 3 },
      packEpub({
        identifier: id,
        title: 'Broken',
        version: '2.0',
        items: [
          ['s', 'start.xhtml', 'application/xhtml+xml', first],
          ['lost', 'lost.xhtml', 'application/xhtml+xml', null],
          ['u', 'unclosed.xhtml', 'application/xhtml+xml', unclosed],
        ],
        spine: ['s', 'lost', 'u'],
        ncx: ncxDoc(id, [
          ['gone.xhtml', 'Gone'],
          ['start.xhtml#nowhere', 'Nowhere'],
          ['lost.xhtml', 'Lost'],
        ]),
        missing: ['lost.xhtml'],
      }),
    );
  }

  // Two chapters of 2 MB of text each.
  {
    const items = [
      ['big1', 'big1.xhtml', 'application/xhtml+xml', longChapter('Tideline', 2_000_000)],
      [
        'big2',
        'big2.xhtml',
        'application/xhtml+xml',
        longChapter('Undertow', 2_000_000).replace('</body>', '<p>Quicksilver ends the book.</p></body>'),
      ],
    ];
    add(
      'long.epub',
      { title: 'Long chapters', shows: 'Tideline', word: 'quicksilver', chapters: 2, textBytes: 4_000_000 },
      packEpub({
        identifier: 'urn:shelf:long',
        title: 'Long chapters',
        items,
        spine: ['big1', 'big2'],
        nav: navDoc([
          ['big1.xhtml', 'One'],
          ['big2.xhtml', 'Two'],
        ]),
      }),
    );
  }

  // Chapters of many lengths with images wider and taller than the screen, a table wider
  // than a column, code lines longer than a column and fixed-width boxes, on a grey page,
  // with links.
  {
    const css =
      'body { background-color: #d0d0d0; } table { border-collapse: collapse; } td { border: 1px solid #555; padding: 2px 6px; white-space: nowrap; }';
    const row = (r) => `<tr>${Array.from({ length: 14 }, (_, c) => `<td>cell ${r}-${c} wide</td>`).join('')}</tr>`;
    // A box of fixed width wider than a column, as book styles give tables and banners.
    const banner = '<div style="width: 1500px; height: 30px; background: #446;"></div>';
    const code = Array.from({ length: 6 }, (_, i) => `line_${i} = compute(${'argument_value, '.repeat(20)}end)`).join(
      '\n',
    );
    const docs = [
      [
        'w1',
        'Wide things',
        `<h1>Wide things</h1>\n<p><a href="w2.xhtml">Next chapter</a> and <a href="w5.xhtml">the last one</a>.</p>\n${paras('a', 4)}\n<p><img src="wide.png" alt="a wide plate"/></p>\n${paras('b', 3)}`,
      ],
      ['w2', 'Tall', `<h1>Tall</h1>\n<p><img src="tall.png" alt="a tall plate"/></p>\n${paras('c', 2)}`],
      [
        'w3',
        'Table',
        `<h1>Table</h1>\n${paras('d', 9)}\n<table>${Array.from({ length: 12 }, (_, r) => row(r)).join('')}</table>\n${paras('e', 5, ' Periwinkle.')}`,
      ],
      ['w4', 'Code', `<h1>Code</h1>\n${paras('f', 15)}\n<pre>${code}</pre>\n${banner}`],
      ['w5', 'Short', `<h1>Short</h1>\n${paras('g', 1)}`],
      ['w6', 'Longer', `<h1>Longer</h1>\n${paras('h', 40)}\n<pre>${code}</pre>\n${banner}`],
      ['w7', 'Middle', `<h1>Middle</h1>\n${paras('i', 11)}`],
    ];
    const items = [
      ...docs.map(([id, t, body]) => [id, `${id}.xhtml`, 'application/xhtml+xml', page(t, body, { css: 'style.css' })]),
      ['css', 'style.css', 'text/css', css],
      ['wide', 'wide.png', 'image/png', plate(3000, 500, [40, 120, 90])],
      ['tall', 'tall.png', 'image/png', plate(400, 2400, [150, 60, 60])],
    ];
    add(
      'wide.epub',
      {
        title: 'Wide things',
        shows: 'Wide things',
        word: 'periwinkle',
        chapters: docs.length,
        background: 'rgb(208, 208, 208)',
      },
      packEpub({
        identifier: 'urn:shelf:wide',
        title: 'Wide things',
        items,
        spine: docs.map(([id]) => id),
        nav: navDoc(docs.map(([id, t]) => [`${id}.xhtml`, t])),
      }),
    );
  }

  // Vertical Japanese, paged right to left.
  {
    const jp = '吹雪の夜に、灯台守は古い日誌を開き、遠い港の名前を一つずつ声に出して読んだ。';
    const css = 'html { writing-mode: vertical-rl; -epub-writing-mode: vertical-rl; }';
    const docs = [1, 2].map((n) =>
      page(
        `第${n}章`,
        `<h1>第${n}章 灯台</h1>\n${Array.from({ length: 14 }, (_, i) => `<p>${n}-${i + 1}　${jp}${n === 2 && i === 13 ? '羅針盤。' : ''}</p>`).join('\n')}`,
        { lang: 'ja', css: 'v.css' },
      ),
    );
    add(
      'vertical.epub',
      { title: '縦書き', shows: '灯台', word: '羅針盤', chapters: 2, rtl: true, lang: 'ja' },
      packEpub({
        identifier: 'urn:shelf:vertical',
        title: '縦書き',
        language: 'ja',
        rtl: true,
        items: [
          ...docs.map((d, i) => [`j${i + 1}`, `j${i + 1}.xhtml`, 'application/xhtml+xml', d]),
          ['v', 'v.css', 'text/css', css],
        ],
        spine: ['j1', 'j2'],
        nav: navDoc([
          ['j1.xhtml', '第1章'],
          ['j2.xhtml', '第2章'],
        ]),
      }),
    );
  }

  // Arabic, right to left.
  {
    const ar = 'في الصباح الباكر خرج الصياد إلى البحر وحمل معه شبكة قديمة وخبزا وماء.';
    const docs = [1, 2, 3].map((n) =>
      page(
        `الفصل ${n}`,
        `<h1>الفصل ${n}: البحر</h1>\n${Array.from({ length: 12 }, (_, i) => `<p>${ar} ${n === 3 && i === 11 ? 'المنارة' : ''}</p>`).join('\n')}`,
        { lang: 'ar', dir: 'rtl' },
      ),
    );
    add(
      'arabic.epub',
      { title: 'البحر', shows: 'البحر', word: 'المنارة', chapters: 3, rtl: true, lang: 'ar' },
      packEpub({
        identifier: 'urn:shelf:arabic',
        title: 'البحر',
        language: 'ar',
        rtl: true,
        items: docs.map((d, i) => [`a${i + 1}`, `a${i + 1}.xhtml`, 'application/xhtml+xml', d]),
        spine: ['a1', 'a2', 'a3'],
        nav: navDoc([1, 2, 3].map((n) => [`a${n}.xhtml`, `الفصل ${n}`])),
      }),
    );
  }

  // A chapter that is only an SVG document, one whose body holds only a picture, and text.
  {
    const picture = page(
      'Picture',
      '<div><svg xmlns="http://www.w3.org/2000/svg" width="300" height="300" viewBox="0 0 300 300"><rect width="300" height="300" fill="#7a4"/></svg></div>',
    );
    const text = page('Words', `<h1>Words after pictures</h1>\n${paras('p', 10, ' Buttercup.')}`);
    add(
      'pictures.epub',
      { title: 'Pictures', shows: null, word: 'buttercup', chapters: 3 },
      packEpub({
        identifier: 'urn:shelf:pictures',
        title: 'Pictures',
        items: [
          ['cover', 'cover.svg', 'image/svg+xml', svgDoc('Cover picture')],
          ['pic', 'picture.xhtml', 'application/xhtml+xml', picture],
          ['words', 'words.xhtml', 'application/xhtml+xml', text],
        ],
        spine: ['cover', 'pic', 'words'],
        nav: navDoc([
          ['cover.svg', 'Cover'],
          ['words.xhtml', 'Words'],
        ]),
      }),
    );
  }
  return books;
}

/** Writes the shelf into `dir`; answers the books with their `path`. */
export function writeShelf(dir) {
  mkdirSync(dir, { recursive: true });
  return shelfBooks().map((b) => {
    const path = join(dir, b.file);
    writeWhole(path, b.bytes);
    return { ...b, path, size: b.bytes.length };
  });
}
