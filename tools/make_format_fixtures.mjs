#!/usr/bin/env node
// Small containers of every zip format the reader opens besides EPUB: a Readium Web
// Publication package (HTML chapters, or images), a W3C LPF audiobook of WAV tracks, DAISY 2.02
// (a text book and an audio-only one) and DAISY 3 with a DTBook text. All content is our own.
//
// Usage: node tools/make_format_fixtures.mjs OUT_DIR
// writes one file per kind into OUT_DIR and prints their names.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { deflateRawSync } from 'node:zlib';

import { crc32, panel, runWithOutDir, wav, writeWhole } from './make_media_fixtures.mjs';

/** The first two entries of every EPUB: the media type and the container pointing at OEBPS/content.opf. */
export const EPUB_CONTAINER = [
  ['mimetype', 'application/epub+zip'],
  [
    'META-INF/container.xml',
    `<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>`,
  ],
];

/**
 * The fields a local header and a central directory entry both hold, in the same order from
 * `at`: version needed, UTF-8 names, method, no date, checksum, sizes, name length.
 */
function writeSharedFields(header, at, { packed, crc, packedSize, size, nameLength }) {
  header.writeUInt16LE(20, at);
  header.writeUInt16LE(0x0800, at + 2);
  header.writeUInt16LE(packed ? 8 : 0, at + 4);
  header.writeUInt32LE(crc, at + 10);
  header.writeUInt32LE(packedSize, at + 14);
  header.writeUInt32LE(size, at + 18);
  header.writeUInt16LE(nameLength, at + 22);
}

/**
 * A zip of the entries [name, text or Buffer] in order; entries whose names are in `deflate` are
 * compressed, the others stored (as audio usually is in these containers).
 */
export function zip(entries, { deflate = [] } = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, content] of entries) {
    const nameBuf = Buffer.from(name, 'utf8');
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8');
    const packed = deflate.includes(name);
    const body = packed ? deflateRawSync(data) : data;
    const fields = { packed, crc: crc32(data), packedSize: body.length, size: data.length, nameLength: nameBuf.length };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    writeSharedFields(local, 4, fields);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    writeSharedFields(central, 6, fields);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, body);
    centrals.push(central, nameBuf);
    offset += local.length + nameBuf.length + body.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

const xhtml = (title, body) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="ko"><head><title>${title}</title></head>
<body>${body}</body></html>`;

/** A Readium Web Publication package of two XHTML chapters. */
export function readiumPackage() {
  const manifest = {
    '@context': 'https://readium.org/webpub-manifest/context.jsonld',
    metadata: { title: '리디움 묶음', identifier: 'urn:fixture:rwpm', language: 'ko' },
    links: [{ rel: 'self', href: 'https://example.invalid/manifest.json', type: 'application/webpub+json' }],
    readingOrder: [
      { href: 'c1.xhtml', type: 'application/xhtml+xml', title: '첫 장' },
      { href: 'c2.xhtml', type: 'application/xhtml+xml', title: '둘째 장' },
    ],
    resources: [],
  };
  return zip(
    [
      ['manifest.json', JSON.stringify(manifest)],
      ['c1.xhtml', xhtml('첫 장', '<h1>리디움 첫 장</h1><p>묶음 안의 첫 문단입니다.</p>')],
      ['c2.xhtml', xhtml('둘째 장', '<h1>리디움 둘째 장</h1><p>묶음 안의 둘째 문단입니다.</p>')],
    ],
    { deflate: ['manifest.json', 'c1.xhtml', 'c2.xhtml'] },
  );
}

/** A Readium package whose reading order is three PNG images (an image sequence). */
export function readiumImages() {
  const manifest = {
    metadata: { title: '그림 묶음', identifier: 'urn:fixture:rwpm-images' },
    readingOrder: [0, 1, 2].map((k) => ({ href: `p${k + 1}.png`, type: 'image/png' })),
  };
  return zip([
    ['manifest.json', JSON.stringify(manifest)],
    ...[0, 1, 2].map((k) => [`p${k + 1}.png`, panel(k, 150, 300)]),
  ]);
}

/** The tracks of the LPF audiobook: [file, title, seconds, tone]. */
export const LPF_TRACKS = [
  ['audio/one.wav', '첫째 트랙', 4, 440],
  ['audio/two.wav', '둘째 트랙', 3, 660],
];

/** A W3C LPF audiobook of WAV tracks with durations. */
export function lpfAudiobook() {
  const publication = {
    '@context': ['https://schema.org', 'https://www.w3.org/ns/pub-context'],
    conformsTo: 'https://www.w3.org/TR/audiobooks/',
    id: 'urn:fixture:lpf',
    name: [{ language: 'ko', value: '들리는 책' }],
    inLanguage: 'ko',
    readingOrder: LPF_TRACKS.map(([url, name, secs]) => ({
      url,
      encodingFormat: 'audio/wav',
      name,
      duration: `PT${secs}S`,
    })),
  };
  return zip([
    ['publication.json', JSON.stringify(publication)],
    ...LPF_TRACKS.map(([url, , secs, tone]) => [url, wav(secs, tone)]),
  ]);
}

const nccHtml = (title, headings) => `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title>
<meta name="dc:title" content="${title}"/></head><body>${headings}</body></html>`;
const smil = (body) => `<?xml version="1.0" encoding="UTF-8"?>
<smil><head/><body><seq>${body}</seq></body></smil>`;

/** A DAISY 2.02 text book: the ncc's two headings point through one SMIL file into one text. */
export function daisy202Text() {
  return zip([
    [
      'talking/ncc.html',
      nccHtml(
        '말하는 책',
        '<h1 id="h1"><a href="s1.smil#p1">첫 마디</a></h1><h2 id="h2"><a href="s1.smil#p2">둘째 마디</a></h2>',
      ),
    ],
    [
      'talking/s1.smil',
      smil('<par id="p1"><text src="text.html#t1"/></par><par id="p2"><text src="text.html#t2"/></par>'),
    ],
    [
      'talking/text.html',
      xhtml(
        '말하는 책',
        '<h1 id="t1">데이지 첫 마디</h1><p>첫 마디의 본문입니다.</p><h2 id="t2">데이지 둘째 마디</h2><p>둘째 마디의 본문입니다.</p>',
      ),
    ],
  ]);
}

/** A DAISY 2.02 audio-only book: the SMIL files name WAV clips and no text. */
export function daisy202Audio() {
  return zip([
    ['ncc.html', nccHtml('소리만 있는 책', '<h1><a href="a.smil#c1">하나</a></h1><h1><a href="b.smil#c2">둘</a></h1>')],
    ['a.smil', smil('<par id="c1"><audio src="a.wav" clip-begin="npt=0s" clip-end="npt=1s"/></par>')],
    ['b.smil', smil('<par id="c2"><audio src="b.wav" clip-begin="npt=0s" clip-end="npt=1s"/></par>')],
    ['a.wav', wav(1, 500)],
    ['b.wav', wav(1, 600)],
  ]);
}

/** A DAISY 2.02 audio book whose middle clip names a file the book does not hold. */
export function daisy202AudioGap() {
  return zip([
    [
      'ncc.html',
      nccHtml(
        '빠진 소리가 있는 책',
        '<h1><a href="a.smil#c1">하나</a></h1><h1><a href="g.smil#c2">둘</a></h1><h1><a href="b.smil#c3">셋</a></h1>',
      ),
    ],
    ['a.smil', smil('<par id="c1"><audio src="a.wav" clip-begin="npt=0s" clip-end="npt=1s"/></par>')],
    ['g.smil', smil('<par id="c2"><audio src="gone.WAV" clip-begin="npt=0s" clip-end="npt=1s"/></par>')],
    ['b.smil', smil('<par id="c3"><audio src="b.wav" clip-begin="npt=0s" clip-end="npt=1s"/></par>')],
    ['a.wav', wav(1, 500)],
    ['b.wav', wav(1, 600)],
  ]);
}

/** A DAISY 3 book: package document, one DTBook converted to XHTML, an NCX and a SMIL file. */
export function daisy3() {
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://openebook.org/namespaces/oeb-package/1.0/" unique-identifier="uid">
<metadata><dc-metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:Title>데이지 셋</dc:Title><dc:Identifier id="uid">urn:fixture:daisy3</dc:Identifier><dc:Language>ko</dc:Language>
</dc-metadata></metadata>
<manifest>
<item id="opf" href="book.opf" media-type="text/xml"/>
<item id="dtb" href="book.xml" media-type="application/x-dtbook+xml"/>
<item id="ncx" href="book.ncx" media-type="application/x-dtbncx+xml"/>
<item id="smil" href="book.smil" media-type="application/smil"/>
</manifest>
<spine><itemref idref="smil"/></spine></package>`;
  const dtbook = `<?xml version="1.0" encoding="UTF-8"?>
<dtbook xmlns="http://www.daisy.org/z3986/2005/dtbook/" version="2005-3" xml:lang="ko">
<head><meta name="dc:Title" content="데이지 셋"/></head>
<book><frontmatter><doctitle>데이지 셋</doctitle></frontmatter>
<bodymatter><level1 id="l1"><h1>변환된 첫 장</h1><p>DTBook에서 옮긴 문단입니다.</p>
<list type="ol"><li>하나</li><li>둘</li></list></level1>
<level1 id="l2"><h1>변환된 둘째 장</h1><p>둘째 장의 문단입니다.</p></level1></bodymatter></book></dtbook>`;
  const ncx = `<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/>
<docTitle><text>데이지 셋</text></docTitle><navMap>
<navPoint id="n1" playOrder="1"><navLabel><text>변환된 첫 장</text></navLabel><content src="book.smil#s1"/></navPoint>
<navPoint id="n2" playOrder="2"><navLabel><text>변환된 둘째 장</text></navLabel><content src="book.smil#s2"/></navPoint>
</navMap></ncx>`;
  return zip(
    [
      ['dtb/book.opf', opf],
      ['dtb/book.xml', dtbook],
      ['dtb/book.ncx', ncx],
      [
        'dtb/book.smil',
        smil('<par id="s1"><text src="book.xml#l1"/></par><par id="s2"><text src="book.xml#l2"/></par>'),
      ],
    ],
    { deflate: ['dtb/book.xml'] },
  );
}

export const FORMAT_FIXTURES = {
  'package.webpub': readiumPackage,
  'images.webpub': readiumImages,
  'audiobook.lpf': lpfAudiobook,
  'talking.daisy': daisy202Text,
  'sound.daisy': daisy202Audio,
  'gap.daisy': daisy202AudioGap,
  'dtbook.daisy': daisy3,
};

/** Writes every fixture into `out`; answers the paths by file name. */
export function writeFormatFixtures(out) {
  mkdirSync(out, { recursive: true });
  const paths = {};
  for (const [name, make] of Object.entries(FORMAT_FIXTURES)) {
    const file = join(out, name);
    writeWhole(file, make());
    paths[name] = file;
  }
  return paths;
}

runWithOutDir(import.meta.url, (out) => {
  for (const name of Object.keys(writeFormatFixtures(out))) console.log(name);
});
