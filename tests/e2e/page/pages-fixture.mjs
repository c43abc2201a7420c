// A generated publication for page-number tests: chapters of known length, an
// image-only chapter, a Korean file name, and the look-alike names "1.xhtml" and
// "11.xhtml". Served as a Readium manifest with its position list.

import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { solidPng } from './epub-fixture.mjs';

const LINE =
  '햇살이 비치는 오후, 작은 마을의 도서관에서 사람들은 조용히 책장을 넘기며 저마다의 이야기 속으로 들어갔다.';

function para(tag, i) {
  return `<p id="${tag}-p${i}">${tag} 문단 ${i}. ${LINE} ${LINE} ${LINE}</p>`;
}

/** A book script that tries to reach the page; it must never run in any frame. */
const BOOK_SCRIPT = `<script>try { window.parent.__bookScript = (window.parent.__bookScript || 0) + 1; } catch (e) {}</script>`;

function textChapter(title, tag, paras, extra = '') {
  const body = Array.from({ length: paras }, (_, i) => para(tag, i + 1)).join('\n');
  return `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="ko" lang="ko">
<head>${BOOK_SCRIPT}<title>${title} 머리말숨김</title><link rel="stylesheet" type="text/css" href="style.css"/></head>
<body onload="window.parent.__bookScript = 99">
<h1 id="${tag}-top">${title}</h1>
${extra}
${body}
<p id="${tag}-end">${tag} 끝</p>
</body>
</html>
`;
}

function imageChapter() {
  return `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="ko">
<head><title>그림</title><link rel="stylesheet" type="text/css" href="style.css"/></head>
<body><div class="pic"><img src="images/plate.png" alt=""/></div></body>
</html>
`;
}

/**
 * Chapters: [file name, title, paragraphs] (paragraphs 0 = the image-only chapter).
 * The default book has six chapters; `count` chapters of `paras` paragraphs each make
 * a long book instead (the benchmark's).
 */
export const DEFAULT_CHAPTERS = [
  ['1.xhtml', '첫째 장', 24],
  ['11.xhtml', '열한째 장', 3],
  ['제3장.xhtml', '셋째 장', 40],
  ['image.xhtml', '그림 장', 0],
  ['5.xhtml', '다섯째 장', 12],
  ['6.xhtml', '여섯째 장', 30],
];

/**
 * `parts` adds contents entries after the chapters' own: [href with a fragment, title].
 */
export function writePagesBook(
  dir,
  { id = 'urn:test:pages', chapters = DEFAULT_CHAPTERS, linkNext = true, broken = -1, parts = [] } = {},
) {
  mkdirSync(join(dir, 'images'), { recursive: true });
  // A font that scripts/setup installs, named so that other fonts on a machine do not change the layout.
  writeFileSync(
    join(dir, 'style.css'),
    'body { font-family: "Noto Serif CJK KR", serif; line-height: 1.5; } .pic img { max-width: 100%; max-height: 95vh; }\n',
  );
  writeFileSync(join(dir, 'images/plate.png'), solidPng(300, 400, [70, 120, 180]));
  const hrefs = [];
  const positions = [];
  chapters.forEach(([file, title, paras], ci) => {
    const href = encodeURI(file);
    hrefs.push(href);
    const next = chapters[ci + 1];
    const extra =
      linkNext && next && ci === 0
        ? `<p><a id="to-next" href="${encodeURI(next[0])}#${'x'}">다음 장으로</a> <a id="to-end" href="#c${ci}-end">끝으로</a></p>`
        : '';
    const body = paras === 0 ? imageChapter() : textChapter(title, `c${ci}`, paras, extra);
    // A chapter that is not well-formed XML: it can be neither parsed nor counted.
    writeFileSync(join(dir, file), ci === broken ? body.replace('</body>', '<p>열린 채로</body>') : body);
    const n = Math.max(1, Math.ceil(paras / 3));
    for (let k = 0; k < n; k++) {
      positions.push({
        href,
        type: 'application/xhtml+xml',
        locations: { position: positions.length + 1, progression: k / n },
      });
    }
  });
  positions.forEach((p) => (p.locations.totalProgression = (p.locations.position - 1) / positions.length));
  writeFileSync(join(dir, 'positions.json'), JSON.stringify({ total: positions.length, positions }));
  const manifest = {
    '@context': 'https://readium.org/webpub-manifest/context.jsonld',
    metadata: { '@type': 'http://schema.org/Book', identifier: id, title: '쪽 번호 시험책', language: 'ko' },
    links: [
      { rel: 'self', href: 'manifest.json', type: 'application/webpub+json' },
      { href: 'positions.json', type: 'application/vnd.readium.position-list+json' },
    ],
    readingOrder: chapters.map(([file, title]) => ({ href: encodeURI(file), type: 'application/xhtml+xml', title })),
    resources: [
      { href: 'style.css', type: 'text/css' },
      { href: 'images/plate.png', type: 'image/png' },
    ],
    toc: [
      ...chapters.map(([file, title], i) => ({ href: encodeURI(file), title: i === 4 ? '' : title })),
      ...parts.map(([href, title]) => ({ href: encodeURI(href), title })),
    ],
  };
  writeFileSync(join(dir, 'manifest.json'), JSON.stringify(manifest, null, 1));
  return { hrefs, positions };
}

/** Routes for harness.startServer serving every file of `dir` under `prefix`. */
export function bookRoutes(dir, prefix = '/book/') {
  const types = {
    '.xhtml': 'application/xhtml+xml',
    '.json': 'application/json',
    '.css': 'text/css',
    '.png': 'image/png',
  };
  const routes = {};
  const walk = (rel) => {
    for (const ent of readdirSync(join(dir, rel), { withFileTypes: true })) {
      const r = rel ? `${rel}/${ent.name}` : ent.name;
      if (ent.isDirectory()) walk(r);
      else {
        const ext = r.slice(r.lastIndexOf('.'));
        routes[prefix + r] = (req, res) => {
          res.writeHead(200, { 'Content-Type': types[ext] ?? 'application/octet-stream' });
          res.end(readFileSync(join(dir, r)));
        };
      }
    }
  };
  walk('');
  return routes;
}
