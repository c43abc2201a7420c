// Books that try to reach outside themselves, for the tests that show they cannot:
//  - `outsideEpub(origin)`: chapters (and the navigation document) that name resources on a
//    web server of every kind a browser would fetch: pictures, style sheets, fonts, CSS images,
//    SVG references, media, nested frames, hints;
//  - `linksEpub()`: links of every kind (HTML `a` with each target, `area`, SVG `a` with `href`
//    and `xlink:href`, absolute `epub://` and `app://` addresses) to a chapter, a document
//    outside the reading order whose script would leave a mark, and the web;
//  - `outsideAudiobook(origin)`: an LPF audiobook whose track is on that server;
//  - `countingServer()`: a loopback server that answers everything and counts each request.

import http from 'node:http';
import { once } from 'node:events';
import { zip } from '../../../tools/make_format_fixtures.mjs';
import { wav } from '../../../tools/make_media_fixtures.mjs';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { packEpub, solidPng, storedEntries } from './epub-fixture.mjs';

/** A word in every chapter's text (for search and read-aloud). */
export const SEALED_WORD = '봉인된문장';
const LINE = '강물은 천천히 흘러 바다로 가고 새들은 저녁 하늘을 가로질러 날아갔다.';
const PICTURE = () => solidPng(30, 20, [40, 90, 200]);

const text = (n) =>
  Array.from({ length: 3 }, (_, i) => `<p>${n}장 ${i + 1}문단. ${SEALED_WORD} ${LINE} ${LINE}</p>`).join('\n');

function page(title, head, body) {
  return `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:epub="http://www.idpf.org/2007/ops" lang="ko" xml:lang="ko">
<head><title>${title}</title>${head}</head>
<body>
${body}
</body>
</html>
`;
}

/** The chapters naming outside resources at `o` (an origin such as http://127.0.0.1:PORT). */
function outsideChapters(o) {
  const r = (name) => `${o}/r/${name}`;
  return [
    ['c1.xhtml', page('1장', '', `<h1>1장</h1>\n${text(1)}`)],
    [
      'c2.xhtml',
      page(
        '2장',
        `<link rel="stylesheet" href="${r('link.css')}"/>
<link rel="preload" href="${r('preload.png')}" as="image"/>
<link rel="preload" href="${r('preload.css')}" as="style"/>
<link rel="prefetch" href="${r('prefetch.html')}"/>
<link rel="icon" href="${r('icon.png')}"/>
<link rel="stylesheet" href="book.css"/>`,
        `<h1>2장</h1>\n${text(2)}
<p><img src="${r('img.png')}" alt="a" width="10" height="10"/>
<img srcset="${r('srcset.png')} 1x, ${r('srcset2.png')} 2x" alt="b" width="10" height="10"/>
<picture><source srcset="${r('picture.png')}"/><img src="images/blue.png" alt="c" width="10" height="10"/></picture>
<input type="image" src="${r('input.png')}" alt="d"/></p>
<object data="${r('object.png')}" type="image/png" width="10" height="10"></object>
<embed src="${r('embed.png')}" type="image/png" width="10" height="10"/>
<iframe src="${r('frame.html')}" width="20" height="20"></iframe>
<p style="background: url('${r('style-attr.png')}')">문단</p>`,
      ),
    ],
    [
      'c3.xhtml',
      page(
        '3장',
        `<style>
@import url("${r('import.css')}");
@font-face { font-family: "Far"; src: url("${r('font.woff')}"); }
h1 { font-family: "Far", serif; }
.bg { background-image: url("${r('bg.png')}"); }
.set { background-image: -webkit-image-set(url("${r('wset.png')}") 1x); }
.set2 { background-image: image-set(url("${r('set.png')}") 1x); }
.cur { cursor: url("${r('cursor.png')}"), auto; }
ul.list { list-style-image: url("${r('list.png')}"); }
.border { border: 10px solid; border-image: url("${r('border.png')}") 30 round; }
.mask { -webkit-mask-image: url("${r('mask.png')}"); mask-image: url("${r('mask2.png')}"); }
.shape { float: left; width: 10px; height: 10px; shape-outside: url("${r('shape.png')}"); }
.content::before { content: url("${r('content.png')}"); }
</style>`,
        `<h1>3장</h1>\n${text(3)}
<div class="bg">배경</div><div class="set">집합</div><div class="set2">집합</div><div class="cur">커서</div>
<ul class="list"><li>목록</li></ul><div class="border">테두리</div><div class="mask">가림</div>
<div class="shape"></div><div class="content">내용</div>`,
      ),
    ],
    [
      'c4.xhtml',
      page(
        '4장',
        '',
        `<h1>4장</h1>\n${text(4)}
<svg:svg width="60" height="40">
  <svg:style>@import url("${r('svg-import.css')}"); .fill { fill: url("${r('svg-fill.svg')}#g"); }</svg:style>
  <svg:defs><svg:filter id="f"><svg:feImage xlink:href="${r('feimage.png')}"/></svg:filter></svg:defs>
  <svg:image xlink:href="${r('svg-image.png')}" width="10" height="10"/>
  <svg:image href="${r('svg-image2.png')}" x="10" width="10" height="10"/>
  <svg:rect class="fill" x="20" width="10" height="10" style="filter: url(#f)"/>
  <svg:use xlink:href="${r('use.svg')}#x"/>
</svg:svg>
<video poster="${r('poster.png')}" src="${r('video.webm')}" width="20" height="20" preload="auto"></video>
<audio src="${r('audio.wav')}" preload="auto" controls="controls"></audio>
<video width="20" height="20" preload="auto"><source src="${r('source.webm')}" type="video/webm"/><track src="${r('track.vtt')}" default="default"/></video>`,
      ),
    ],
  ];
}

/** The navigation document: in the reading order, with a style sheet and a picture of the web. */
function outsideNav(o, chapters) {
  return page(
    '차례',
    `<link rel="stylesheet" href="${o}/r/nav.css"/>`,
    `<nav epub:type="toc"><h1>차례</h1><img src="${o}/r/nav.png" alt=""/>
<ol>${chapters.map(([f], i) => `<li><a href="${f}">${i + 1}장</a></li>`).join('')}</ol></nav>`,
  );
}

/** A book whose documents name resources at `origin`; the navigation document is read first. */
export function outsideEpub(origin) {
  const chapters = outsideChapters(origin);
  const bookCss = `@import url("${origin}/r/book-import.css");
@font-face { font-family: "BookFar"; src: url("${origin}/r/book-font.woff2"); }
body { font-family: "BookFar", serif; }
p { background-image: url("${origin}/r/book-bg.png"); }`;
  return packEpub({
    identifier: 'urn:test:outside',
    title: '밖을 부르는 책',
    language: 'ko',
    items: [
      ['toc', 'toc.xhtml', 'application/xhtml+xml', outsideNav(origin, chapters), 'nav'],
      ...chapters.map(([f, t], i) => [`c${i + 1}`, f, 'application/xhtml+xml', t, i === 3 ? 'svg' : undefined]),
      ['css', 'book.css', 'text/css', bookCss],
      ['blue', 'images/blue.png', 'image/png', PICTURE()],
    ],
    spine: ['toc', ...chapters.map((_, i) => `c${i + 1}`)],
  });
}

/** The script a document outside the reading order carries: it marks the window it runs in. */
const MARKER = `try { (window.top || window).__sealedRan = (window.top.__sealedRan || 0) + 1; } catch (e) {}
try { window.__sealedRan = 1; document.documentElement.setAttribute('data-ran', '1'); } catch (e) {}
try { top.location = 'app://localhost/index.html?ran=1'; } catch (e) {}`;

/**
 * Each link of the links chapter: [class, markup]. A link with class "far" names a place outside
 * the reading order or the book; "near" links lead to the chapter `c2.xhtml#goal`.
 */
export const LINKS = [
  ['a-plain', '<a class="far a-plain" href="other.xhtml">a</a>'],
  ...['_self', '_top', '_parent', '_blank', 'named'].map((t) => [
    `a-target${t}`,
    `<a class="far a-target${t}" href="other.xhtml" target="${t}">a ${t}</a>`,
  ]),
  [
    'area',
    '<img src="images/blue.png" usemap="#m" alt="지도" width="30" height="20"/><map name="m"><area class="far area" shape="rect" coords="0,0,30,20" href="other.xhtml" alt="영역"/></map>',
  ],
  [
    'svg-xlink',
    '<svg:svg width="30" height="20"><svg:a class="far svg-xlink" xlink:href="other.xhtml"><svg:rect width="30" height="20" fill="#a33"/></svg:a></svg:svg>',
  ],
  [
    'svg-href',
    '<svg:svg width="30" height="20"><svg:a class="far svg-href" href="other.xhtml" target="_top"><svg:rect width="30" height="20" fill="#3a3"/></svg:a></svg:svg>',
  ],
  ['epub-abs', '<a class="far epub-abs" href="epub://localhost/OEBPS/other.xhtml">epub</a>'],
  ['app-abs', '<a class="far app-abs" href="app://localhost/index.html?epub=http://127.0.0.1:9/x.epub">app</a>'],
  ['web', '<a class="far web" href="http://127.0.0.1:9/away.html" target="_blank">web</a>'],
  ['near', '<a class="near" href="c2.xhtml#goal">다음 장의 목표로</a>'],
  [
    'near-svg',
    '<svg:svg width="30" height="20"><svg:a class="near-svg" xlink:href="c2.xhtml#goal"><svg:rect width="30" height="20" fill="#33a"/></svg:a></svg:svg>',
  ],
];

export const GOAL_TEXT = '여기가 목표 지점이다';

/** A book whose first chapter holds every kind of link (see LINKS). */
export function linksEpub() {
  const links = LINKS.map(([, m]) => `<p>${m}</p>`).join('\n');
  const c1 = page('1장', '', `<h1>1장</h1>\n${links}\n${text(1)}`);
  const c2 = page('2장', '', `<h1>2장</h1>\n${text(2)}\n${text(2)}\n<p id="goal">${GOAL_TEXT}</p>\n${text(2)}`);
  const other = page('밖', `<script>${MARKER}</script>`, `<p>읽기 순서 밖의 문서</p><script>${MARKER}</script>`);
  return packEpub({
    identifier: 'urn:test:links',
    title: '고리가 많은 책',
    language: 'ko',
    items: [
      ['c1', 'c1.xhtml', 'application/xhtml+xml', c1, 'svg'],
      ['c2', 'c2.xhtml', 'application/xhtml+xml', c2],
      ['other', 'other.xhtml', 'application/xhtml+xml', other, 'scripted'],
      ['blue', 'images/blue.png', 'image/png', PICTURE()],
    ],
    spine: ['c1', 'c2'],
    nav: `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>차례</title></head>
<body><nav epub:type="toc"><ol><li><a href="c1.xhtml">1장</a></li><li><a href="c2.xhtml">2장</a></li></ol></nav></body></html>`,
  });
}

/** A W3C LPF audiobook: one track inside it, one on the server at `origin`. */
export function outsideAudiobook(origin) {
  const publication = {
    '@context': ['https://schema.org', 'https://www.w3.org/ns/pub-context'],
    conformsTo: 'https://www.w3.org/TR/audiobooks/',
    id: 'urn:test:outside-audio',
    name: [{ language: 'ko', value: '밖에서 들리는 책' }],
    inLanguage: 'ko',
    readingOrder: [
      { url: 'audio/one.wav', encodingFormat: 'audio/wav', name: '안쪽 트랙', duration: 'PT2S' },
      { url: `${origin}/r/track.wav`, encodingFormat: 'audio/wav', name: '바깥 트랙', duration: 'PT2S' },
    ],
  };
  return zip([
    ['publication.json', JSON.stringify(publication)],
    ['audio/one.wav', wav(2, 440)],
  ]);
}

/**
 * A loopback web server that answers every request (a picture, a style sheet or an empty body;
 * for a path of `files`, that file) and records it. `requests` lists "METHOD path" in order;
 * `origin` is its address.
 */
export async function countingServer(files = {}) {
  const requests = [];
  const png = PICTURE();
  const sound = wav(2, 330);
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    const p = (req.url ?? '').split('?')[0];
    if (files[p]) {
      res.writeHead(200, { 'content-type': 'application/epub+zip', 'content-length': files[p].length });
      return res.end(req.method === 'HEAD' ? undefined : files[p]);
    }
    const [type, body] = p.endsWith('.png')
      ? ['image/png', png]
      : p.endsWith('.css')
        ? ['text/css', 'p { color: red; }']
        : p.endsWith('.wav')
          ? ['audio/wav', sound]
          : p.endsWith('.html')
            ? ['text/html', '<p>far</p>']
            : ['application/octet-stream', ''];
    res.writeHead(200, { 'content-type': type, 'access-control-allow-origin': '*' });
    res.end(body);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

/** The reading orders of the two books, as their packages list them. */
export const OUTSIDE_SPINE = ['toc.xhtml', 'c1.xhtml', 'c2.xhtml', 'c3.xhtml', 'c4.xhtml'];
export const LINKS_SPINE = ['c1.xhtml', 'c2.xhtml'];

/**
 * One of these books as a publication served from `dir` (for the browser suite): its files,
 * `manifest.json` and `positions.json` with one position per document of `spine`.
 */
export function writeServed(dir, epub, spine, title) {
  for (const [name, data] of storedEntries(epub)) {
    if (!name.startsWith('OEBPS/')) continue;
    mkdirSync(dirname(join(dir, name.slice(6))), { recursive: true });
    writeFileSync(join(dir, name.slice(6)), data);
  }
  const positions = spine.map((href, i) => ({
    href,
    type: 'application/xhtml+xml',
    locations: { position: i + 1, progression: 0, totalProgression: i / spine.length },
  }));
  writeFileSync(join(dir, 'positions.json'), JSON.stringify({ total: positions.length, positions }));
  writeFileSync(
    join(dir, 'manifest.json'),
    JSON.stringify({
      '@context': 'https://readium.org/webpub-manifest/context.jsonld',
      metadata: { '@type': 'http://schema.org/Book', identifier: `urn:test:served:${title}`, title, language: 'ko' },
      links: [
        { rel: 'self', href: 'manifest.json', type: 'application/webpub+json' },
        {
          rel: 'http://readium.org/position-list',
          href: 'positions.json',
          type: 'application/vnd.readium.position-list+json',
        },
      ],
      readingOrder: spine.map((href) => ({ href, type: 'application/xhtml+xml' })),
    }),
  );
}

export const XSLT_TEXT = '변환되지 않은 본문';

/**
 * A book whose chapter asks for an XSLT transform, with a CSS look-alike in another
 * pseudo-attribute; the transform (in the book) would replace the text with "XSLT-RAN".
 */
export function xsltEpub() {
  const c1 = `<?xml version="1.0" encoding="utf-8"?>
<?xml-stylesheet type="text/xsl" href="t.xsl" datatype="text/css"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="ko"><head><title>1장</title></head>
<body><h1>1장</h1><p>${XSLT_TEXT}</p>${text(1)}</body></html>`;
  const xsl = `<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><svg xmlns="http://www.w3.org/2000/svg"><text>XSLT-RAN</text></svg></xsl:template>
</xsl:stylesheet>`;
  return packEpub({
    identifier: 'urn:test:xslt',
    title: '변환을 부르는 책',
    language: 'ko',
    items: [
      ['c1', 'c1.xhtml', 'application/xhtml+xml', c1],
      ['xsl', 't.xsl', 'application/xslt+xml', xsl],
    ],
    spine: ['c1'],
    nav: `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>차례</title></head>
<body><nav epub:type="toc"><ol><li><a href="c1.xhtml">1장</a></li></ol></nav></body></html>`,
  });
}
