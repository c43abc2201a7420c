#!/usr/bin/env node
// Small generated publications for the page's audiobook, image-sequence and PDF
// tests: WAV tracks, PNG images and PDF files written byte by byte, plus an
// encrypted copy of a PDF made with qpdf. All content is our own.
//
// Usage: node tools/make_media_fixtures.mjs OUT_DIR
// writes OUT_DIR/{audio,comic,pdfbook,locked}/ with a manifest.json each.

import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const HERE = dirname(fileURLToPath(import.meta.url));

/** 16-bit mono PCM of a sine tone. */
export function wav(seconds, freq = 440, rate = 8000) {
  const n = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++)
    buf.writeInt16LE(Math.round(Math.sin((2 * Math.PI * freq * i) / rate) * 8000), 44 + i * 2);
  return buf;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * An RGB PNG: `paint(x, y)` gives [r, g, b]. Used for the image sequence, each
 * image with its own colour and a count of white bars, so screenshots tell them apart.
 * The PNG itself is written by the tools' one PNG writer, png_writer.py.
 */
export function png(w, h, paint) {
  const pixels = Buffer.alloc(w * 3 * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) pixels.set(paint(x, y), (y * w + x) * 3);
  }
  return execFileSync('python3', [join(HERE, 'png_writer.py'), String(w), String(h), 'rgb'], {
    input: pixels,
    maxBuffer: 64 * 1024 * 1024,
  });
}

const COLOURS = [
  [200, 60, 60],
  [60, 160, 80],
  [60, 90, 200],
  [200, 160, 40],
  [140, 60, 170],
];

/** Image k (0-based) of the sequence: a coloured portrait panel with k + 1 white bars. */
export function panel(k, w = 300, h = 600) {
  const [r, g, b] = COLOURS[k % COLOURS.length];
  return png(w, h, (x, y) => {
    const bar = Math.floor(y / 40);
    const inBar = y % 40 < 20 && bar >= 1 && bar <= k + 1 && x > 40 && x < w - 40;
    return inBar ? [255, 255, 255] : [r, g, b];
  });
}

function pdfString(s) {
  return `(${s.replace(/[\\()]/g, (c) => `\\${c}`)})`;
}

/**
 * The bytes of a PDF whose objects are numbered 1 to N in `objs` (1 the catalog), with its
 * cross-reference table; a number missing from `objs` is a free entry, an object that is not there.
 */
function pdfFile(objs) {
  const parts = ['%PDF-1.4\n%\xe2\xe3\xcf\xd3\n'];
  let length = Buffer.byteLength(parts[0], 'latin1');
  const offsets = [];
  let count = 0;
  for (const id of objs.keys()) count = Math.max(count, id + 1);
  for (let id = 1; id < count; id++) {
    if (!objs.has(id)) continue;
    offsets[id] = length;
    const text = `${id} 0 obj\n${objs.get(id)}\nendobj\n`;
    parts.push(text);
    length += Buffer.byteLength(text, 'latin1');
  }
  parts.push(`xref\n0 ${count}\n0000000000 65535 f \n`);
  for (let id = 1; id < count; id++)
    parts.push(objs.has(id) ? `${String(offsets[id]).padStart(10, '0')} 00000 n \n` : '0000000000 00001 f \n');
  parts.push(`trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  return Buffer.from(parts.join(''), 'latin1');
}

/**
 * A PDF of `count` US-letter pages, each saying "Page N", under a page tree of at most
 * `fanOut` kids per node, as large documents are usually written. With `linkToLast`, page 1
 * also says "To the last page" under a link to the top of the last page.
 */
export function pdfManyPages(count, fanOut = 64, { linkToLast = false } = {}) {
  const objs = new Map();
  objs.set(2, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  let next = 3;
  let level = [];
  const linkId = linkToLast ? next++ : 0;
  for (let n = 1; n <= count; n++) {
    const pageId = next++;
    const contentId = next++;
    const link = linkId && n === 1 ? ' BT /F1 18 Tf 72 610 Td (To the last page) Tj ET' : '';
    const ops = `BT /F1 24 Tf 72 700 Td (Page ${n}) Tj ET${link}`;
    objs.set(contentId, `<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`);
    objs.set(pageId, {
      page: `/MediaBox [0 0 612 792] /Resources << /Font << /F1 2 0 R >> >> /Contents ${contentId} 0 R${link ? ` /Annots [${linkId} 0 R]` : ''}`,
    });
    level.push({ id: pageId, leaves: 1 });
  }
  if (linkId)
    objs.set(
      linkId,
      `<< /Type /Annot /Subtype /Link /Rect [66 600 260 632] /Border [0 0 0] /Dest [${level.at(-1).id} 0 R /XYZ 0 792 0] >>`,
    );
  // Groups of `fanOut` nodes under a new node until one root remains; each child learns its parent.
  while (level.length > 1 || objs.get(level[0].id).page !== undefined) {
    const up = [];
    for (let i = 0; i < level.length; i += fanOut) {
      const kids = level.slice(i, i + fanOut);
      const id = level.length <= fanOut ? 1 : next++;
      const leaves = kids.reduce((a, k) => a + k.leaves, 0);
      objs.set(id, { kids: kids.map((k) => k.id), leaves });
      up.push({ id, leaves });
      for (const k of kids) objs.get(k.id).parent = id;
    }
    level = up;
  }
  const root = objs.get(1);
  root.parent = null;
  const rootId = next++;
  for (const [id, o] of objs) {
    if (typeof o === 'string') continue;
    const parent = o.parent === null ? '' : ` /Parent ${o.parent === 1 ? rootId : o.parent} 0 R`;
    objs.set(
      id === 1 ? rootId : id,
      o.page !== undefined
        ? `<< /Type /Page${parent} ${o.page} >>`
        : `<< /Type /Pages${parent} /Kids [${o.kids.map((k) => `${k === 1 ? rootId : k} 0 R`).join(' ')}] /Count ${o.leaves} >>`,
    );
  }
  objs.set(1, `<< /Type /Catalog /Pages ${rootId} 0 R >>`);
  return pdfFile(objs);
}

/**
 * A two-page PDF whose first page holds one `side`×`side` grey image (its pixels compress to
 * almost nothing, decoded they are `side`² bytes and more) and whose second page says
 * "After the picture".
 */
export function pdfLargeImage(side) {
  const rowBytes = Math.ceil(side / 8);
  const pixels = deflateSync(Buffer.alloc(rowBytes * side, 0x55), { level: 9 });
  const text = 'BT /F1 24 Tf 72 700 Td (After the picture) Tj ET';
  const draw = 'q 612 0 0 792 0 0 cm /Im1 Do Q';
  const objs = new Map([
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>'],
    [
      3,
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> /Contents 6 0 R >>',
    ],
    [
      4,
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 8 0 R >> >> /Contents 7 0 R >>',
    ],
    [
      5,
      `<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode /Length ${pixels.length} >>\nstream\n${pixels.toString('latin1')}\nendstream`,
    ],
    [6, `<< /Length ${draw.length} >>\nstream\n${draw}\nendstream`],
    [7, `<< /Length ${text.length} >>\nstream\n${text}\nendstream`],
    [8, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'],
  ]);
  return pdfFile(objs);
}

/**
 * A PDF of US-letter pages in Helvetica; `pages` is a list of lists of lines;
 * `outline` lists [title, 0-based page] entries.
 */
export function pdf(pages, outline = []) {
  const objs = new Map();
  const pageIds = [];
  let next = 4 + (outline.length ? 1 + outline.length : 0);
  for (const lines of pages) {
    const pageId = next++;
    const contentId = next++;
    pageIds.push(pageId);
    const ops = lines
      .map((line, i) => `BT /F1 ${i === 0 ? 24 : 14} Tf 72 ${700 - i * 40} Td ${pdfString(line)} Tj ET`)
      .join('\n');
    objs.set(contentId, `<< /Length ${Buffer.byteLength(ops, 'latin1')} >>\nstream\n${ops}\nendstream`);
    objs.set(
      pageId,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentId} 0 R >>`,
    );
  }
  objs.set(1, `<< /Type /Catalog /Pages 2 0 R${outline.length ? ' /Outlines 4 0 R' : ''} >>`);
  objs.set(2, `<< /Type /Pages /Kids [${pageIds.map((p) => `${p} 0 R`).join(' ')}] /Count ${pageIds.length} >>`);
  objs.set(3, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  if (outline.length) {
    objs.set(4, `<< /Type /Outlines /First 5 0 R /Last ${4 + outline.length} 0 R /Count ${outline.length} >>`);
    outline.forEach(([title, page], i) => {
      const id = 5 + i;
      const links = `${i > 0 ? ` /Prev ${id - 1} 0 R` : ''}${i < outline.length - 1 ? ` /Next ${id + 1} 0 R` : ''}`;
      objs.set(id, `<< /Title ${pdfString(title)} /Parent 4 0 R${links} /Dest [${pageIds[page]} 0 R /XYZ 0 792 0] >>`);
    });
  }
  return pdfFile(objs);
}

/** The four-page test book with an outline of two entries and "xylophone" on pages 3 and 4. */
export function pdfBook() {
  return pdf(
    [
      ['Chapter One', 'Alpha bravo charlie delta.'],
      ['Second page of chapter one.', 'Echo foxtrot golf hotel.'],
      ['Chapter Two', 'The word xylophone lives on this page.'],
      ['Last page. A xylophone appears again.'],
    ],
    [
      ['Chapter One', 0],
      ['Chapter Two', 2],
    ],
  );
}

/**
 * Five pages as a reader meets them: page 1 (US letter) has a link to page 4 and a web link, both
 * in its right quarter; page 2 a checkbox there; page 3 is landscape and twice as wide; pages 4
 * and 5 are letter again. With `missing`, that page's object is not in the file: the page tree
 * is broken there.
 */
export function pdfReaderPages({ missing = 0 } = {}) {
  const font = 3;
  const sizes = [
    [612, 792],
    [612, 792],
    [1224, 612],
    [612, 792],
    [612, 792],
  ];
  const words = ['Page one', 'Page two', 'Page three wide', 'Page four', 'Page five'];
  const objs = new Map([[font, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>']]);
  const pageId = (n) => 100 + n * 10;
  const annots = new Map([
    [1, [40, 41]],
    [2, [50]],
  ]);
  for (let n = 1; n <= 5; n++) {
    const [w, h] = sizes[n - 1];
    const ops = `BT /F1 24 Tf 72 ${h - 92} Td ${pdfString(words[n - 1])} Tj ET`;
    objs.set(pageId(n) + 1, `<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`);
    const list = annots.get(n);
    if (n !== missing)
      objs.set(
        pageId(n),
        `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${pageId(n) + 1} 0 R${list ? ` /Annots [${list.map((id) => `${id} 0 R`).join(' ')}]` : ''} >>`,
      );
  }
  // In the right quarter of a letter page (x from 459 to 612).
  objs.set(
    40,
    `<< /Type /Annot /Subtype /Link /Rect [480 500 600 560] /Border [0 0 0] /Dest [${pageId(4)} 0 R /XYZ 0 792 0] >>`,
  );
  objs.set(
    41,
    '<< /Type /Annot /Subtype /Link /Rect [480 300 600 360] /Border [0 0 0] /A << /S /URI /URI (http://127.0.0.1:9/away) >> >>',
  );
  const box = (on) => {
    const ops = on ? '0 0 0 rg 4 4 32 32 re f' : '0 0 0 RG 1 1 38 38 re S';
    return `<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Length ${ops.length} >>\nstream\n${ops}\nendstream`;
  };
  objs.set(51, box(true));
  objs.set(52, box(false));
  objs.set(
    50,
    `<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [520 500 560 540] /F 4 /P ${pageId(2)} 0 R /V /Off /AS /Off /MK << >> /AP << /N << /Yes 51 0 R /Off 52 0 R >> >> >>`,
  );
  objs.set(2, `<< /Type /Pages /Kids [${[1, 2, 3, 4, 5].map((n) => `${pageId(n)} 0 R`).join(' ')}] /Count 5 >>`);
  objs.set(1, '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [50 0 R] >> >>');
  return pdfFile(objs);
}

/** Writes a file whole or not at all: a run that stops part-way leaves no half-written fixture. */
export function writeWhole(path, data) {
  const tmp = `${path}.part`;
  writeFileSync(tmp, data);
  renameSync(tmp, path);
}

/** Runs `main(OUT_DIR)` when the module at `moduleUrl` is the command run (`node tools/NAME.mjs OUT_DIR`). */
export function runWithOutDir(moduleUrl, main) {
  const file = fileURLToPath(moduleUrl);
  if (process.argv[1] !== file) return;
  const out = process.argv[2];
  if (!out) {
    console.error(`usage: ${basename(file)} OUT_DIR`);
    process.exit(2);
  }
  main(out);
}

/** Writes every fixture under `out`; answers the paths by publication. */
export function writeFixtures(out, { password = 'kestrel' } = {}) {
  const put = (dir, name, data) => {
    mkdirSync(join(out, dir), { recursive: true });
    writeWhole(join(out, dir, name), data);
  };
  const json = (o) => JSON.stringify(o);

  const tracks = [
    ['track1.wav', '첫째 곡', 2.5, 440],
    ['track2.wav', '둘째 곡', 6, 550],
    ['track3.wav', '셋째 곡', 3, 660],
  ];
  for (const [name, , secs, freq] of tracks) put('audio', name, wav(secs, freq));
  put(
    'audio',
    'manifest.json',
    json({
      metadata: { identifier: 'urn:fixture:audio', title: '세 곡', language: 'ko' },
      readingOrder: tracks.map(([href, title, duration]) => ({ href, type: 'audio/wav', title, duration })),
    }),
  );

  for (let k = 0; k < 5; k++) put('comic', `p${k + 1}.png`, panel(k));
  put(
    'comic',
    'manifest.json',
    json({
      metadata: { identifier: 'urn:fixture:comic', title: '다섯 장', language: 'ko' },
      readingOrder: [1, 2, 3, 4, 5].map((n) => ({ href: `p${n}.png`, type: 'image/png' })),
    }),
  );

  const book = pdfBook();
  put('pdfbook', 'book.pdf', book);
  put(
    'pdfbook',
    'manifest.json',
    json({
      metadata: { identifier: 'urn:fixture:pdfbook', title: 'PDF 픽스처', language: 'en' },
      readingOrder: [{ href: 'book.pdf', type: 'application/pdf' }],
    }),
  );

  for (const [dir, pdfBytes, title] of [
    ['readerpages', pdfReaderPages(), '다섯 쪽'],
    ['brokentree', pdfReaderPages({ missing: 3 }), '끊긴 쪽'],
  ]) {
    put(dir, 'book.pdf', pdfBytes);
    put(
      dir,
      'manifest.json',
      json({
        metadata: { identifier: `urn:fixture:${dir}`, title, language: 'en' },
        readingOrder: [{ href: 'book.pdf', type: 'application/pdf' }],
      }),
    );
  }

  // A download cut short: the first third of the book.
  put('broken', 'cut.pdf', book.subarray(0, Math.floor(book.length / 3)));
  put(
    'broken',
    'manifest.json',
    json({
      metadata: { identifier: 'urn:fixture:broken', title: '잘린 PDF', language: 'en' },
      readingOrder: [{ href: 'cut.pdf', type: 'application/pdf' }],
    }),
  );

  mkdirSync(join(out, 'locked'), { recursive: true });
  const plain = join(out, 'locked', 'plain.pdf');
  writeWhole(plain, book);
  execFileSync('qpdf', [
    '--encrypt',
    password,
    `${password}-owner`,
    '256',
    '--',
    plain,
    join(out, 'locked', 'locked.pdf'),
  ]);
  const lockedManifest = (pw) =>
    json({
      metadata: { identifier: 'urn:fixture:locked', title: '잠긴 PDF', language: 'en' },
      readingOrder: [{ href: 'locked.pdf', type: 'application/pdf' }],
      ...(pw === undefined ? {} : { password: pw }),
    });
  put('locked', 'manifest.json', lockedManifest(password));
  put('locked', 'nopass.json', lockedManifest(undefined));
  put('locked', 'wrong.json', lockedManifest('not-it'));
  return out;
}

runWithOutDir(import.meta.url, (out) => writeFixtures(out));
