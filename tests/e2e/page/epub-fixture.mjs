// Small EPUB 3 files made in memory for tests: a stored (uncompressed) zip with
// "mimetype" first, one chapter, a navigation document and an optional cover.

import { deflateSync } from 'node:zlib';

import { zip } from '../../../tools/make_format_fixtures.mjs';
import { crc32 } from '../../../tools/make_media_fixtures.mjs';

/** A zip of stored entries, in the given order. */
export function storedZip(entries) {
  return zip(entries);
}

export function solidPng(width, height, rgb) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/** An EPUB 3 with the given metadata; `cover` is an [r, g, b] colour or null. */
export function makeEpub({ title, author = null, identifier, language = 'ko', cover = null, paragraphs = 6 }) {
  const body = Array.from({ length: paragraphs }, (_, i) => `<p>${esc(title)} ${i + 1}번 문단입니다.</p>`).join('\n');
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">${esc(identifier)}</dc:identifier>
    <dc:title>${esc(title)}</dc:title>
    ${author ? `<dc:creator>${esc(author)}</dc:creator>` : ''}
    <dc:language>${esc(language)}</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="chapter1.xhtml" media-type="application/xhtml+xml"/>
    ${cover ? '<item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>' : ''}
  </manifest>
  <spine><itemref idref="c1"/></spine>
</package>`;
  const entries = [
    ['mimetype', 'application/epub+zip'],
    ['META-INF/container.xml', `<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`],
    ['OEBPS/content.opf', opf],
    ['OEBPS/nav.xhtml', `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${esc(title)}</title></head>
<body><nav epub:type="toc"><ol><li><a href="chapter1.xhtml">1장</a></li></ol></nav></body></html>`],
    ['OEBPS/chapter1.xhtml', `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="${esc(language)}"><head><title>1장</title></head>
<body><h1>1장</h1>
${body}
</body></html>`],
  ];
  if (cover) entries.push(['OEBPS/cover.png', solidPng(120, 180, cover)]);
  return storedZip(entries);
}
