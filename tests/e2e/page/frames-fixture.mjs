// A book whose chapters are built like real documentation books, for paging through every
// screen of them: a manual with note boxes holding long addresses and code blocks with lines
// that cannot break (white page on a grey book background, the text in a padded box), and a
// Korean history whose body carries a wide border in the book's background colour around a
// white chapter box. Every text is our own.

import { navDoc, packEpub } from './epub-fixture.mjs';

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const MANUAL_CSS = `
body { font-family: sans-serif; background-color: #eee; color: #555; margin: 0; padding: 0; }
div.document { background-color: #eee; }
div.body { background-color: #fff; color: #3e4349; padding: 0 30px 30px 30px; font-size: 0.9em; min-width: 450px; max-width: 800px; }
div.note { background-color: #eee; border: 1px solid #ccc; margin: 10px 0; padding: 0 7px; }
p.admonition-title { font-weight: bold; margin: 0; }
pre { background-color: #fefef0; border: 1px solid #c6c9cb; padding: 10px; line-height: 1.3em; font-size: 1.1em; overflow: auto; overflow-y: hidden; }
tt, code { font-family: monospace; }
`;

const HISTORY_CSS = `
body { background-color: #eeeeee; border: 40px solid #eeeeee; margin: 0; padding: 0 10px; line-height: 1.2em; }
body > div.chapter { background-color: #ffffff; margin: 40px auto 4em; padding: 1px 40px 20px 30px; max-width: 45em; }
h1, h2 { color: #333; }
a:link { color: #0035c7; text-decoration: none; }
`;

const XHTML = (lang, title, css, body) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="${lang}" xml:lang="${lang}"><head><title>${esc(title)}</title>
<link rel="stylesheet" type="text/css" href="${css}"/></head>
<body>
${body}
</body></html>`;

const WORDS =
  'the package source tree carries a changelog entry for every upload and the build daemons read it before they compile anything'.split(
    ' ',
  );
const sentence = (seed, n) => Array.from({ length: n }, (_, k) => WORDS[(seed * 7 + k * 3) % WORDS.length]).join(' ');

const KOREAN = [
  '데비안 프로젝트는 자유 소프트웨어만으로 이루어진 운영 체제를 만들기 위해 시작되었다',
  '초기의 개발자들은 전자 우편으로 꾸러미를 주고받으며 배포판의 모양을 정했다',
  '정책 문서는 꾸러미가 지켜야 할 규칙을 모아 두었고 해마다 조금씩 고쳐졌다',
  '새 판이 나올 때마다 이름은 영화 속 장난감에서 따왔다',
];
const korean = (seed, n) => Array.from({ length: n }, (_, k) => KOREAN[(seed + k) % KOREAN.length]).join(', ') + '.';

function manualChapter(c) {
  const parts = [`<h1>${c}. Building a package, part ${c}</h1>`];
  for (let i = 1; i <= 14; i++) {
    parts.push(`<p>${c}.${i} ${esc(sentence(c * 31 + i, 40))}.</p>`);
    if (i % 4 === 1) {
      parts.push(
        `<div class="note"><p class="admonition-title">Note</p><p>The upload queue is described at ` +
          `<a href="https://archive.example.org/documentation/packaging/uploads/queue-${c}-${i}/delayed-queue-processing-and-acceptance-rules-for-maintainers.html">` +
          `https://archive.example.org/documentation/packaging/uploads/queue-${c}-${i}/delayed-queue-processing-and-acceptance-rules-for-maintainers.html</a>.</p></div>`,
      );
    }
    if (i % 4 === 2) {
      parts.push(
        `<p>Small fixes are listed at [https://bugs.example.org/One%20Hundred%20Papercuts%20${c}%20${i}%20Fix%20List%20For%20Beginners%20And%20Everybody%20Else]` +
          ` by the team that looks after them.</p>`,
      );
    }
    if (i % 4 === 3) {
      const lines = Array.from(
        { length: 12 },
        (_, k) => `  step_${c}_${i}_${k}: install --mode=0644 build/output-${k}.conf`,
      );
      parts.push(
        `<pre>$ dpkg-buildpackage --build=source,binary --sign-key=0123456789ABCDEF --changes-option=-sa --post-clean ${c}${i}\n` +
          `${lines.join('\n')}\n$ lintian --info --display-info --pedantic --show-overrides ../hello_${c}.${i}-1_amd64.changes</pre>`,
      );
    }
  }
  return XHTML(
    'en',
    `Chapter ${c}`,
    'manual.css',
    `<div class="document"><div class="body">\n${parts.join('\n')}\n</div></div>`,
  );
}

function historyChapter(c) {
  const parts = [`<h1>${c}장. 데비안의 역사 ${c}</h1>`];
  for (let i = 1; i <= 36; i++) {
    if (i % 6 === 0) parts.push(`<h2>${c}.${i / 6} 판의 이름</h2>`);
    parts.push(`<p>${c}-${i} ${korean(c + i, 4)}</p>`);
  }
  return XHTML('ko', `${c}장`, 'history.css', `<div class="chapter">\n${parts.join('\n')}\n</div>`);
}

/**
 * The book: two manual chapters and two Korean history chapters, each several screens long at
 * every window and font size the tests use. `chapters` lists their addresses and titles in reading
 * order (the title is also each document's `title`).
 */
export function framesBook() {
  const chapters = [
    ['m1.xhtml', 'Chapter 1', manualChapter(1)],
    ['m2.xhtml', 'Chapter 2', manualChapter(2)],
    ['h1.xhtml', '1장', historyChapter(1)],
    ['h2.xhtml', '2장', historyChapter(2)],
  ];
  const bytes = packEpub({
    identifier: 'urn:test:frames',
    title: 'Frames',
    language: 'en',
    items: [
      ...chapters.map(([href, , text], i) => [`c${i + 1}`, href, 'application/xhtml+xml', text]),
      ['manual-css', 'manual.css', 'text/css', MANUAL_CSS],
      ['history-css', 'history.css', 'text/css', HISTORY_CSS],
    ],
    spine: chapters.map((_, i) => `c${i + 1}`),
    nav: navDoc(chapters.map(([href, title]) => [href, title])),
  });
  return { bytes, chapters: chapters.map(([href, title]) => ({ href, title })) };
}
