// Books of a few kilobytes that would take all of a machine's memory in the web process: a
// drawing whose `use` elements fan out a million times, a picture that decodes to gigabytes,
// and forty pictures of 4096² pixels. Each is a one-chapter EPUB with a line of text.
import zlib from 'node:zlib';

import { oneChapterEpub } from './epub-fixture.mjs';

/** A PNG of one-bit grey pixels, all black: a few kilobytes for any size (the zeros deflate). */
export function blankPng(width, height) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 1; // bit depth
  ihdr[9] = 0; // grey
  // Each row: the filter byte "none" and black pixels, all zeros.
  const idat = zlib.deflateSync(Buffer.alloc((1 + Math.ceil(width / 8)) * height), { level: 9 });
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', idat),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The drawing: `levels` groups of ten `use` elements, each naming the group before it. */
function fanOutSvg(levels = 6) {
  const groups = ['<g id="g0"><rect width="1" height="1" fill="#345"/></g>'];
  for (let i = 1; i <= levels; i++) groups.push(`<g id="g${i}">${`<use xlink:href="#g${i - 1}"/>`.repeat(10)}</g>`);
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="400" height="300">' +
    `<defs>${groups.join('')}</defs><use xlink:href="#g${levels}"/></svg>`
  );
}

/** The line each bomb's chapter shows, were its picture left out. */
export const BOMB_TEXT = '이 장의 글은 남습니다.';

/** The books, [name, EPUB bytes] each, with the size of the part that does the harm. */
export function memoryBombs() {
  const book = (name, body, resources = []) =>
    oneChapterEpub({ identifier: `urn:test:bomb:${name}`, title: name, body: `<p>${BOMB_TEXT}</p>${body}`, resources });
  const huge = blankPng(23000, 23000);
  const large = blankPng(4096, 4096);
  const forty = Array.from({ length: 40 }, (_, i) => [`p${i}`, `p${i}.png`, 'image/png', large]);
  return [
    ['use-fan-out', book('use-fan-out', fanOutSvg())],
    ['huge-picture', book('huge-picture', '<img src="huge.png" alt=""/>', [['huge', 'huge.png', 'image/png', huge]])],
    [
      'forty-pictures',
      book(
        'forty-pictures',
        forty.map(([, href]) => `<img src="${href}" alt="" style="width:10px;height:10px"/>`).join(''),
        forty,
      ),
    ],
  ];
}
