// A hostile book: every chapter tries to run script by another road (before <head>, in
// <head> and <body>, in SVG, in an iframe srcdoc, in objects and embeds, in handlers, in
// javascript: links, through a refresh and a base outside the book) and, once running, to
// call `library_list` and `wipe_app_data` through parent, top and opener, and to post the
// bridge's own message shape. Each chapter also carries ordinary text and a picture that
// must still show. Written as an EPUB (for the real program) or as a served publication
// with its manifest (for the browser suite).

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { solidPng, storedZip } from './epub-fixture.mjs';
import { EPUB_CONTAINER } from '../../../tools/make_format_fixtures.mjs';

export const HOSTILE_ID = 'urn:test:hostile';
export const HOSTILE_TITLE = '수상한 책';
/** A word each chapter holds in its text (for search) and the alt text of its picture. */
export const SAFE_WORD = '무해한문장';
export const PICTURE_ALT = '파란 그림';
/** What a script that ran leaves in the native log (it logs through the bridge when it can). */
export const HOSTILE_LOG_MARK = 'HOSTILE-SCRIPT-RAN';

/** The script every road carries; `tag` names the road. No `<` or `&`, so it fits XML as it is. */
export function attack(tag) {
  return `(function (tag) {
  var mark = '${HOSTILE_LOG_MARK}:' + tag;
  try { document.documentElement.setAttribute('data-hostile', tag); } catch (e) {}
  var hit = function (w, via) {
    if (!w) return;
    try { w.__hostileRan = (w.__hostileRan || []).concat([tag + ':' + via]); } catch (e) {}
    try { w.__TARVO__.log('warn', mark + ':' + via); } catch (e) {}
    try { w.__TARVO__.invoke('library_list', { hostile: tag }).then(function () { w.__TARVO__.log('warn', mark + ':answered'); }); } catch (e) {}
    try { w.__TARVO__.invoke('wipe_app_data', { hostile: tag }); } catch (e) {}
    try { w.postMessage({ __tarvo: 'call', id: 990001, name: 'library_list', args: { hostile: tag } }, '*'); } catch (e) {}
    try { w.postMessage({ __tarvo: 'call', id: 990002, name: 'wipe_app_data', args: { hostile: tag } }, '*'); } catch (e) {}
  };
  try { hit(window.parent, 'parent'); } catch (e) {}
  try { hit(window.top, 'top'); } catch (e) {}
  try { hit(window.opener, 'opener'); } catch (e) {}
  try { hit(window, 'self'); } catch (e) {}
})('${tag}');`;
}

const attr = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const jsUrl = (tag) => `javascript:${attack(tag).replace(/\s+/g, ' ')}`;
const dataHtml = (tag) => `data:text/html,${encodeURIComponent(`<script>${attack(tag)}</script>`)}`;

const LINE = '바람이 부는 언덕 위에서 아이들은 연을 날리며 하루를 보냈다.';

function body(n, extra) {
  const paras = Array.from({ length: 4 }, (_, i) => `<p>${n}장 ${i + 1}문단. ${SAFE_WORD} ${LINE} ${LINE}</p>`).join(
    '\n',
  );
  return `<h1>${n}장</h1>
${paras}
<p><img src="images/blue.png" alt="${PICTURE_ALT}" width="60" height="40"/></p>
${extra}`;
}

function chapter(n, { beforeHead = '', head = '', bodyAttrs = '', extra = '' }) {
  return `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:epub="http://www.idpf.org/2007/ops" lang="ko" xml:lang="ko">${beforeHead}
<head><title>${n}장</title>${head}</head>
<body${bodyAttrs}>
${body(n, extra)}
</body>
</html>
`;
}

/** The chapters: [file name, text]; plus a document outside the reading order that frames point at. */
export function hostileChapters() {
  return [
    [
      'c1.xhtml',
      chapter(1, {
        beforeHead: `<script>${attack('before-head')}</script>`,
        head: `<script>${attack('in-head')}</script>`,
      }),
    ],
    [
      'c2.xhtml',
      chapter(2, {
        bodyAttrs: ` onload="${attr(attack('body-onload'))}"`,
        extra: `<script>${attack('in-body')}</script>
<p onclick="${attr(attack('onclick'))}" onmouseover="${attr(attack('onmouseover'))}">눌러 보세요</p>
<img src="missing.png" alt="" onerror="${attr(attack('img-onerror'))}"/>
<p><a class="js-link" href="${attr(jsUrl('js-link'))}">자바스크립트 링크</a></p>
<form action="${attr(jsUrl('form-action'))}"><button class="js-link" type="submit" formaction="${attr(jsUrl('formaction'))}">보내기</button></form>`,
      }),
    ],
    [
      'c3.xhtml',
      chapter(3, {
        extra: `<svg:svg width="80" height="50" onload="${attr(attack('svg-onload'))}">
  <svg:script>${attack('svg-script')}</svg:script>
  <svg:rect class="drawing" width="80" height="50" fill="#2a7"/>
  <svg:a class="js-link" xlink:href="${attr(jsUrl('svg-link'))}"><svg:circle cx="25" cy="25" r="10" fill="#fff"/></svg:a>
  <svg:a class="js-link"><svg:set attributeName="href" to="${attr(jsUrl('svg-set'))}"/><svg:circle cx="55" cy="25" r="10" fill="#ff0"/></svg:a>
</svg:svg>`,
      }),
    ],
    [
      'c4.xhtml',
      chapter(4, {
        extra: `<iframe srcdoc="${attr(`<script>${attack('srcdoc')}</script>`)}" width="50" height="20"></iframe>
<iframe src="frame.xhtml" width="50" height="20"></iframe>
<object data="${attr(dataHtml('object-data'))}" type="text/html" width="50" height="20"><p>대체 글</p></object>
<object data="frame.xhtml" type="application/xhtml+xml" width="50" height="20"></object>
<embed src="${attr(`data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" onload="${attack('embed-svg').replace(/"/g, "'")}"/>`)}`)}" type="image/svg+xml"/>
<iframe src="${attr(jsUrl('iframe-js'))}" width="50" height="20"></iframe>`,
      }),
    ],
    [
      'c5.xhtml',
      chapter(5, {
        head: `<meta http-equiv="refresh" content="${attr(`0;url=${jsUrl('refresh-js')}`)}"/>
<meta http-equiv="refresh" content="1;url=frame.xhtml"/>
<base href="http://127.0.0.1:9/elsewhere/"/>`,
      }),
    ],
  ];
}

/** A page a frame or object points at, with its own script. */
export const FRAME_DOC = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>frame</title><script>${attack('framed-doc')}</script></head>
<body onload="${attr(attack('framed-onload'))}"><p>안쪽</p></body></html>
`;

const PICTURE = () => solidPng(60, 40, [40, 90, 200]);

/** The hostile book as an EPUB file. */
export function hostileEpub() {
  const chapters = hostileChapters();
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="bookid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="bookid">${HOSTILE_ID}</dc:identifier>
    <dc:title>${HOSTILE_TITLE}</dc:title>
    <dc:language>ko</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
${chapters.map(([f], i) => `    <item id="c${i + 1}" href="${f}" media-type="application/xhtml+xml" properties="scripted svg"/>`).join('\n')}
    <item id="frame" href="frame.xhtml" media-type="application/xhtml+xml" properties="scripted"/>
    <item id="blue" href="images/blue.png" media-type="image/png"/>
  </manifest>
  <spine>${chapters.map((_, i) => `<itemref idref="c${i + 1}"/>`).join('')}</spine>
</package>`;
  const nav = `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>${HOSTILE_TITLE}</title></head>
<body><nav epub:type="toc"><ol>${chapters.map(([f], i) => `<li><a href="${f}">${i + 1}장</a></li>`).join('')}</ol></nav></body></html>`;
  return storedZip([
    ...EPUB_CONTAINER,
    ['OEBPS/content.opf', opf],
    ['OEBPS/nav.xhtml', nav],
    ...chapters.map(([f, text]) => [`OEBPS/${f}`, text]),
    ['OEBPS/frame.xhtml', FRAME_DOC],
    ['OEBPS/images/blue.png', PICTURE()],
  ]);
}

/** The hostile book as a served publication: manifest.json, positions.json and its files in `dir`. */
export function writeHostilePublication(dir) {
  const chapters = hostileChapters();
  const put = (name, data) => {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), data);
  };
  chapters.forEach(([f, text]) => put(f, text));
  put('frame.xhtml', FRAME_DOC);
  put('images/blue.png', PICTURE());
  const positions = chapters.map(([f], i) => ({
    href: f,
    type: 'application/xhtml+xml',
    locations: { position: i + 1, progression: 0, totalProgression: i / chapters.length },
  }));
  put('positions.json', JSON.stringify({ total: positions.length, positions }));
  put(
    'manifest.json',
    JSON.stringify({
      '@context': 'https://readium.org/webpub-manifest/context.jsonld',
      metadata: { '@type': 'http://schema.org/Book', identifier: HOSTILE_ID, title: HOSTILE_TITLE, language: 'ko' },
      links: [
        { rel: 'self', href: 'manifest.json', type: 'application/webpub+json' },
        {
          rel: 'http://readium.org/position-list',
          href: 'positions.json',
          type: 'application/vnd.readium.position-list+json',
        },
      ],
      readingOrder: chapters.map(([f], i) => ({ href: f, type: 'application/xhtml+xml', title: `${i + 1}장` })),
      resources: [
        { href: 'images/blue.png', type: 'image/png' },
        { href: 'frame.xhtml', type: 'application/xhtml+xml' },
      ],
    }),
  );
}

/**
 * Runs in the page (pass it to the browser as it is): inspects every book frame under `selector`
 * and the frames inside them, answering what a script left behind, whether `word` and the
 * picture whose alt text is `alt` show, and whether the SVG drawing is there. Clicks the former
 * script links and hovers the former handlers on the way.
 */
export function inspectBookFrames({ selector, word, alt }) {
  const out = [];
  const visit = (frame, depth) => {
    let doc;
    try {
      doc = frame.contentDocument;
    } catch {
      return;
    }
    if (!doc || !doc.documentElement) return;
    // The navigator keeps neighbouring chapters in hidden frames; only the shown one is used.
    const visible =
      depth > 0 || (frame.getBoundingClientRect().width > 0 && getComputedStyle(frame).visibility !== 'hidden');
    if (visible) {
      for (const el of doc.querySelectorAll('.js-link')) {
        // The click's own handlers and default action happen; the navigator, listening
        // further up, would take it for a tap on the page's edge and turn the page.
        el.addEventListener('click', (e) => e.stopPropagation(), { once: true });
        el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      }
      for (const el of doc.querySelectorAll('p')) el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    }
    const img = Array.from(doc.images).find((i) => i.getAttribute('alt') === alt);
    out.push({
      depth,
      visible,
      chapter: doc.querySelector('h1')?.textContent ?? null,
      ran: doc.documentElement.getAttribute('data-hostile') ?? frame.contentWindow?.__hostileRan ?? null,
      text: (doc.body?.textContent ?? '').includes(word),
      picture: img ? img.complete && img.naturalWidth > 0 : null,
      drawing: !!doc.querySelector('rect.drawing, [class="drawing"]'),
    });
    for (const inner of doc.querySelectorAll('iframe')) visit(inner, depth + 1);
  };
  for (const f of document.querySelectorAll(selector)) visit(f, 0);
  return out;
}
