// Two small generated books for the edges of the reading views, served as Readium manifests
// with position lists:
// - "colours": chapters whose links the book colours #3333FF and whose first heading, a link's
//   target, it colours black (both made for a light page), an SVG
//   document in the reading order and an XHTML chapter holding only an SVG drawing taller than
//   any screen, each with its caption at the bottom of the drawing, and text after them;
// - "vertical": a Japanese book paged right to left, whose first chapter runs over several
//   screens of vertical lines, in a block whose width the book caps (as books made for horizontal
//   lines do).

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const BOOK_LINK_COLOUR = '#3333FF';
export const CAPTION = '그림 캡션';

const xhtml = (lang, title, body, head = '') => `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="${lang}" lang="${lang}">
<head><title>${title}</title>${head}</head>
<body>${body}</body>
</html>
`;

/** A drawing 600 wide and `height` tall with its caption along the bottom edge. */
const drawing = (height, caption) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="600" height="${height}" viewBox="0 0 600 ${height}">` +
  `<rect x="0" y="0" width="600" height="${height - 60}" fill="#4a7fb0"/>` +
  `<text id="caption" x="300" y="${height - 20}" font-size="32" text-anchor="middle" fill="#222">${caption}</text></svg>`;

const KO_LINE = '바람이 부는 언덕 위에서 아이들은 연을 날리며 오후 내내 하늘을 올려다보았다.';
export const JA_LINE = '春の朝、川のほとりを歩いていると、遠くの山から鳥の声が聞こえてきた。';

function writeBook(dir, { id, title, lang, rtl = false, chapters }) {
  mkdirSync(dir, { recursive: true });
  const positions = [];
  for (const c of chapters) {
    writeFileSync(join(dir, c.href), c.text);
    const n = c.positions ?? 1;
    for (let k = 0; k < n; k++)
      positions.push({ href: c.href, type: c.type, locations: { position: positions.length + 1, progression: k / n } });
  }
  positions.forEach((p) => (p.locations.totalProgression = (p.locations.position - 1) / positions.length));
  writeFileSync(join(dir, 'positions.json'), JSON.stringify({ total: positions.length, positions }));
  const manifest = {
    metadata: { identifier: id, title, language: lang, ...(rtl ? { readingProgression: 'rtl' } : {}) },
    links: [
      { rel: 'self', href: 'manifest.json', type: 'application/webpub+json' },
      { href: 'positions.json', type: 'application/vnd.readium.position-list+json' },
    ],
    readingOrder: chapters.map((c) => ({ href: c.href, type: c.type, title: c.title })),
    toc: chapters.map((c) => ({ href: c.href, title: c.title })),
  };
  writeFileSync(join(dir, 'manifest.json'), JSON.stringify(manifest));
}

export function writeEdgeBooks(dir) {
  const linkStyle = `<style>a:link, a:visited { color: ${BOOK_LINK_COLOUR}; } p { font-size: 20px; }</style>`;
  const para = (i) => `<p id="p${i}">${i}. ${KO_LINE} <a href="c4.xhtml">다음 장으로 가는 고리</a> ${KO_LINE}</p>`;
  writeBook(join(dir, 'colours'), {
    id: 'urn:test:edges-colours',
    title: '색과 그림',
    lang: 'ko',
    chapters: [
      {
        href: 'c1.xhtml',
        type: 'application/xhtml+xml',
        title: '고리',
        text: xhtml(
          'ko',
          '고리',
          `<h1><a id="top">고리의 장</a></h1>${Array.from({ length: 6 }, (_, i) => para(i + 1)).join('\n')}`,
          `${linkStyle}<style>h1, h1 a { color: #000; }</style>`,
        ),
      },
      {
        href: 'figure.svg',
        type: 'image/svg+xml',
        title: '그림 문서',
        text: `<?xml version="1.0" encoding="utf-8"?>\n${drawing(1800, CAPTION)}\n`,
      },
      {
        href: 'tall.xhtml',
        type: 'application/xhtml+xml',
        title: '큰 그림',
        text: xhtml(
          'ko',
          '큰 그림',
          `<div class="figure">${drawing(2400, '')}<p id="html-caption">${CAPTION}</p></div>`,
        ),
      },
      {
        href: 'c4.xhtml',
        type: 'application/xhtml+xml',
        title: '뒤',
        text: xhtml('ko', '뒤', `<h1>그림 뒤의 장</h1>${para(7)}`, linkStyle),
      },
    ],
  });
  const jaParas = Array.from({ length: 60 }, (_, i) => `<p>${i + 1}。${JA_LINE}${JA_LINE}</p>`).join('\n');
  writeBook(join(dir, 'vertical'), {
    id: 'urn:test:edges-vertical',
    title: '縦書きの本',
    lang: 'ja',
    rtl: true,
    chapters: [
      {
        href: 'v1.xhtml',
        type: 'application/xhtml+xml',
        title: '第一章',
        positions: 6,
        // Capped the way a book made for horizontal lines keeps its lines short.
        text: xhtml(
          'ja',
          '第一章',
          `<div class="chapter"><h1>第一章</h1>${jaParas}</div>`,
          '<style>div.chapter { max-width: 30em; margin: 0 auto; }</style>',
        ),
      },
      {
        href: 'v2.xhtml',
        type: 'application/xhtml+xml',
        title: '第二章',
        text: xhtml('ja', '第二章', `<h1>第二章</h1><p>${JA_LINE}</p>`),
      },
    ],
  });
}
