// Read-aloud in headless Chromium on the built page: a stand-in speech synthesis records what it
// is asked to say (and where the "tts" highlight stands at that moment), and the stand-in bridge
// answers `tts_synthesize` with short generated WAV files for the built-in voice.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { solidPng } from './epub-fixture.mjs';
import {
  bookSiteForTests,
  emit,
  freshStorage,
  installStandInBridge,
  invokes,
  pageDelaysRunOut,
  screenshot,
  shownChapter,
  storedEvents,
  waitUntil,
} from './harness.mjs';

// Fonts that scripts/setup installs, named so that a machine with other fonts lays the text out
// the same way (the screen counts below are still measured, never assumed).
const FONTS = { en: '"DejaVu Serif"', ko: '"Noto Serif CJK KR"' };

const sentenceA = (c, n) => `Sentence ${c}.${n}a of this chapter opens the paragraph with plain words.`;
const sentenceB = (c, n) => `Sentence ${c}.${n}b follows it and carries a few more words to fill the line.`;

const xhtml = (lang, title, body) => `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="${lang}" lang="${lang}">
<head><title>${title}</title><style>body { font-family: ${FONTS[lang]}; }</style></head>
<body>
${body}
</body>
</html>
`;

const textChapter = (c, title, paras) =>
  xhtml(
    'en',
    title,
    `<h1>${title}</h1>\n` +
      Array.from(
        { length: paras },
        (_, i) => `<p id="p${i + 1}">${sentenceA(c, i + 1)} ${sentenceB(c, i + 1)}</p>`,
      ).join('\n'),
  );

/** A Readium manifest with its position list and chapters, written into `dir`. */
function writePublication(dir, { id, title, language, chapters }) {
  mkdirSync(dir, { recursive: true });
  const positions = [];
  chapters.forEach(({ href, body, extra }, ci) => {
    writeFileSync(join(dir, href), body);
    for (const [name, data] of Object.entries(extra ?? {})) writeFileSync(join(dir, name), data);
    for (let k = 0; k < 4; k++) {
      positions.push({
        href,
        type: 'application/xhtml+xml',
        locations: {
          position: positions.length + 1,
          progression: k / 4,
          totalProgression: (ci * 4 + k) / (chapters.length * 4),
        },
      });
    }
  });
  writeFileSync(join(dir, 'positions.json'), JSON.stringify({ total: positions.length, positions }));
  writeFileSync(
    join(dir, 'manifest.json'),
    JSON.stringify({
      '@context': 'https://readium.org/webpub-manifest/context.jsonld',
      metadata: { '@type': 'http://schema.org/Book', identifier: id, title, language, readingProgression: 'ltr' },
      links: [
        { rel: 'self', href: 'manifest.json', type: 'application/webpub+json' },
        { href: 'positions.json', type: 'application/vnd.readium.position-list+json' },
      ],
      readingOrder: chapters.map(({ href }, i) => ({ href, type: 'application/xhtml+xml', title: `Chapter ${i + 1}` })),
      resources: chapters.flatMap(({ extra }) => Object.keys(extra ?? {}).map((href) => ({ href, type: 'image/png' }))),
      toc: chapters.map(({ href }, i) => ({ href, title: `Chapter ${i + 1}` })),
    }),
  );
}

/**
 * Stand-ins installed before the page's script: a speech synthesis that records each utterance
 * with the "tts" highlight and the page shown at that moment, finishing each after `autoMs`
 * (0: only when the test says so), and WAV answers for `tts_synthesize`.
 */
function standIns() {
  const marks = () => {
    for (const f of document.querySelectorAll('#reader-container iframe')) {
      try {
        const h = f.contentWindow.CSS.highlights.get('tts');
        if (!h) continue;
        const range = [...h][0];
        const rect = range.getClientRects()[0] ?? range.getBoundingClientRect();
        // Screens after the current one: across in the paginated view, down in the scroll view.
        const root = f.closest('.cont-scroll');
        const box = root?.getBoundingClientRect();
        const screen = root
          ? Math.floor((f.getBoundingClientRect().top + rect.top - box.top) / box.height)
          : Math.floor(rect.left / f.contentWindow.innerWidth);
        return {
          text: range.toString().replace(/\s+/g, ' ').trim(),
          left: rect.left,
          width: f.contentWindow.innerWidth,
          screen,
          doc: f.contentDocument.baseURI,
        };
      } catch {
        /* a frame of another origin */
      }
    }
    return null;
  };
  const page = () => document.getElementById('page-input')?.value ?? '';
  const spoken = [];
  const calls = [];
  const state = { current: null, paused: false, autoMs: 60 };
  let timer;
  const finish = () => {
    const u = state.current;
    state.current = null;
    clearTimeout(timer);
    u?.dispatchEvent(new Event('end'));
  };
  const schedule = () => {
    clearTimeout(timer);
    if (state.autoMs > 0) timer = setTimeout(finish, state.autoMs);
  };
  class Utterance extends EventTarget {
    constructor(text) {
      super();
      this.text = text;
      this.rate = 1;
      this.lang = '';
      this.voice = null;
    }
  }
  const synth = {
    get speaking() {
      return state.current !== null;
    },
    get pending() {
      return false;
    },
    get paused() {
      return state.paused;
    },
    speak(u) {
      spoken.push({ text: u.text, rate: u.rate, lang: u.lang, mark: marks(), page: page() });
      state.current = u;
      if (!state.paused) schedule();
    },
    cancel() {
      calls.push('cancel');
      const u = state.current;
      state.current = null;
      clearTimeout(timer);
      if (u) u.dispatchEvent(Object.assign(new Event('error'), { error: 'interrupted' }));
    },
    pause() {
      calls.push('pause');
      state.paused = true;
      clearTimeout(timer);
    },
    resume() {
      calls.push('resume');
      state.paused = false;
      if (state.current) schedule();
    },
    getVoices: () => [],
    addEventListener() {},
    removeEventListener() {},
  };
  Object.defineProperty(window, 'speechSynthesis', { value: synth, configurable: true });
  window.SpeechSynthesisUtterance = Utterance;
  window.__speech = { spoken, calls, state, finish, marks };

  // `__wavSeconds` of a quiet tone at 24 kHz, 16-bit mono.
  window.__wavSeconds = 0.1;
  const wav = () => {
    const n = Math.round(24000 * window.__wavSeconds);
    const buf = new ArrayBuffer(44 + n * 2);
    const v = new DataView(buf);
    const str = (o, s) => [...s].forEach((ch, i) => v.setUint8(o + i, ch.charCodeAt(0)));
    str(0, 'RIFF');
    v.setUint32(4, 36 + n * 2, true);
    str(8, 'WAVE');
    str(12, 'fmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, 24000, true);
    v.setUint32(28, 48000, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    str(36, 'data');
    v.setUint32(40, n * 2, true);
    for (let i = 0; i < n; i++)
      v.setInt16(44 + i * 2, Math.round(3000 * Math.sin((i * 2 * Math.PI * 440) / 24000)), true);
    return new Uint8Array(buf);
  };
  const synthesized = [];
  window.__synthesized = synthesized;
  const install = () => {
    const bridge = window.__TARVO__;
    if (!bridge || bridge.__wrapped) return;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => {
      if (cmd !== 'tts_synthesize') return invoke(cmd, args);
      synthesized.push({ ...args, mark: marks(), page: page() });
      invoke(cmd, args);
      return Promise.resolve(wav());
    };
    bridge.__wrapped = true;
  };
  install();
}

const CATALOGUE = (installed) => [
  {
    id: 'supertonic3',
    name: 'Supertonic 3 (F1)',
    langs: ['ko-KR', 'en-US'],
    sizeBytes: 398653248,
    license: 'OpenRAIL-M',
    installed,
    diskBytes: installed ? 3_145_728 : 0,
  },
];

describe('read-aloud in Chromium', () => {
  const site = bookSiteForTests({
    prefix: 'tarvo-tts-',
    write: (dir) => {
      writePublication(join(dir, 'en'), {
        id: 'urn:test:tts-en',
        title: 'Read aloud',
        language: 'en',
        chapters: [
          { href: 'c1.xhtml', body: textChapter(1, 'Chapter One', 50) },
          {
            href: 'c2.xhtml',
            body: xhtml('en', 'Plate', '<div><img src="plate.png" alt="" style="width:300px"/></div>'),
            extra: { 'plate.png': solidPng(60, 80, [40, 120, 200]) },
          },
          { href: 'c3.xhtml', body: textChapter(3, 'Chapter Three', 2) },
        ],
      });
      writePublication(join(dir, 'ko'), {
        id: 'urn:test:tts-ko',
        title: '읽어주기',
        language: 'ko',
        chapters: [
          {
            href: 'k1.xhtml',
            body: xhtml(
              'ko',
              '첫째 장',
              '<h1>첫째 장</h1>\n<p>첫 문장입니다. 둘째 문장도 있습니다.</p>\n<p>셋째 문단은 짧습니다</p>',
            ),
          },
        ],
      });
      return { mounts: { '/pub/': dir } };
    },
    viewport: { width: 1100, height: 700 },
  });

  /** Opens a book on a fresh page with empty web storage but for the `stored` keys. */
  async function open(book, catalogue = [], stored = {}) {
    const page = await site.browser.newPage();
    await freshStorage(page, stored);
    await installStandInBridge(page, {
      answers: { library_list: [], initial_deep_link: null, tts_list_voices: catalogue },
    });
    await page.addInitScript(standIns);
    await page.goto(site.server.url(`/?manifest=${encodeURIComponent(site.server.url(`/pub/${book}/manifest.json`))}`));
    await page.waitForFunction(
      () => {
        const f = document.querySelector('#reader-container iframe');
        const text = f?.contentDocument?.body?.textContent ?? '';
        return text.includes('Sentence') || text.includes('문장');
      },
      null,
      { timeout: 30_000 },
    );
    await page.waitForFunction(() => document.getElementById('status')?.textContent === '완료', null, {
      timeout: 30_000,
    });
    // Every chapter counted: the page field shows where the reader stands.
    await page.waitForFunction(() => /^\/ \d+$/.test(document.getElementById('page-total')?.textContent ?? ''), null, {
      timeout: 30_000,
    });
    return page;
  }

  const spoken = (page) => page.evaluate(() => window.__speech.spoken);
  const label = (text) => /Sentence (\d+)\.(\d+)([ab])/.exec(text)?.slice(1).join('') ?? text;
  const state = (page) => page.evaluate(() => window.__tts.state);
  const buttons = (page) =>
    page.evaluate(() =>
      Object.fromEntries(['tts-play', 'tts-pause', 'tts-stop'].map((id) => [id, document.getElementById(id).disabled])),
    );

  /** Where a sentence of the shown chapter lies, relative to the current screen. */
  const sentenceLeft = (page, text) =>
    page.evaluate((text) => {
      for (const f of document.querySelectorAll('#reader-container iframe')) {
        const doc = f.contentDocument;
        if (!doc || f.getBoundingClientRect().width <= 0 || getComputedStyle(f).visibility === 'hidden') continue;
        const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const at = n.data.indexOf(text);
          if (at < 0) continue;
          const r = doc.createRange();
          r.setStart(n, at);
          r.setEnd(n, at + text.length);
          return { left: r.getClientRects()[0].left, width: f.contentWindow.innerWidth };
        }
      }
      return null;
    }, text);

  it('reads from the current page on, marks each chunk, turns pages, passes an image-only chapter and ends', async () => {
    const page = await open('en');
    // Start away from the chapter's start with at least one more screen of it to read, so that
    // reading has to turn the page: the screens are counted first, whatever the fonts make them.
    const chapter = await shownChapter(page);
    assert.ok(
      chapter.doc.endsWith('c1.xhtml') && chapter.shown === 0,
      `the book opens at its start: ${JSON.stringify(chapter)}`,
    );
    assert.ok(chapter.count >= 3, `chapter one fills at least three screens: ${chapter.count}`);
    const startScreen = Math.min(2, chapter.count - 2);
    for (let i = 1; i <= startScreen; i++) {
      const was = await page.inputValue('#page-input');
      await page.click('#next-btn');
      await page.waitForFunction((was) => document.getElementById('page-input').value !== was, was);
      await waitUntil(
        `the chapter at rest on screen ${i}`,
        () => shownChapter(page),
        (c) => c?.shown === i,
      );
    }
    const startPage = await page.inputValue('#page-input');
    await page.click('#tts-btn');
    assert.equal(await page.isVisible('#tts-panel'), true);
    assert.equal(await page.textContent('#tts-rate-label'), '1.0×');
    await page.click('#tts-play');
    await page.waitForFunction(() => window.__speech.spoken.length >= 3);
    await screenshot(page, 'read-aloud-reading');

    const first = (await spoken(page))[0];
    const [, c, n, half] = /Sentence (\d+)\.(\d+)([ab])/.exec(first.text);
    assert.equal(c, '1');
    assert.ok(Number(n) > 1, `reading starts on the current page, not at the chapter's start: ${first.text}`);
    assert.ok(first.mark.left >= 0 && first.mark.left < first.mark.width, 'the first chunk lies on the current page');
    assert.equal(first.page, startPage);
    const before = half === 'b' ? sentenceA(1, n) : sentenceB(1, Number(n) - 1);
    const prev = await sentenceLeft(page, before);
    assert.ok(prev && prev.left < 0, `the chunk before the first one read lies on an earlier page (${before})`);

    await page.waitForFunction(() => document.getElementById('status')?.textContent === '읽어주기 끝', null, {
      timeout: 90_000,
    });
    const all = await spoken(page);
    // In order, without gaps or repeats, from the first chunk read to the end of chapter one.
    const expected = [];
    for (let k = Number(n); k <= 50; k++) {
      if (k > Number(n) || half === 'a') expected.push(`1${k}a`);
      expected.push(`1${k}b`);
    }
    expected.push('Chapter Three', '31a', '31b', '32a', '32b');
    assert.deepEqual(
      all.map((s) => label(s.text)),
      expected,
    );
    // The highlight is on the chunk being said, and on screen.
    for (const s of all) {
      assert.equal(s.mark?.text, s.text, `marked while spoken: ${s.text}`);
      assert.ok(s.mark.left >= 0 && s.mark.left < s.mark.width, `on screen when spoken: ${s.text} at ${s.mark.left}`);
      assert.equal(s.rate, 1);
      assert.equal(s.lang, 'en');
    }
    // Every screen of chapter one from the starting one on was shown while reading it.
    const pages = new Set(all.filter((s) => s.mark.doc.endsWith('c1.xhtml')).map((s) => s.page));
    assert.equal(
      pages.size,
      chapter.count - startScreen,
      `pages shown while reading chapter one: ${[...pages]} of ${chapter.count} screens from screen ${startScreen}`,
    );
    assert.ok(all.at(-1).mark.doc.endsWith('c3.xhtml'), 'the last chapter was read in its own document');
    assert.equal(await state(page), 'idle');
    assert.deepEqual(await buttons(page), { 'tts-play': false, 'tts-pause': true, 'tts-stop': true });
    assert.equal(await page.evaluate(() => window.__speech.marks()), null, 'no mark once reading ended');
    const events = (await storedEvents(page)) ?? [];
    assert.ok(
      events.some((e) => e.e === 'tts_start'),
      'tts_start recorded',
    );
    await screenshot(page, 'read-aloud-end');
    await page.close();
  });

  it('a rate change reads the current chunk again; pause, resume and stop', async () => {
    const place = { href: 'c3.xhtml', type: 'application/xhtml+xml', progression: 0, position: 9, at: 1 };
    const page = await open('en', [], { 'resume:urn:test:tts-en': JSON.stringify(place) });
    await page.evaluate(() => (window.__speech.state.autoMs = 0));
    await page.click('#tts-btn');
    // While the offer to resume is up, play waits for its answer.
    await page.waitForSelector('#resume-ask', { state: 'visible', timeout: 20_000 });
    await page.click('#tts-play');
    assert.equal(await page.textContent('#status'), '이어볼지 먼저 선택해 주세요');
    assert.equal(await state(page), 'idle');
    await page.click('#resume-ask-no');
    if (!(await page.isVisible('#tts-panel'))) await page.click('#tts-btn');
    await page.click('#tts-play');
    await page.waitForFunction(() => window.__speech.spoken.length === 1);
    assert.equal(label((await spoken(page))[0].text), 'Chapter One');
    assert.deepEqual(await buttons(page), { 'tts-play': true, 'tts-pause': false, 'tts-stop': false });
    assert.equal(await page.evaluate(() => document.getElementById('tts-btn').classList.contains('active')), true);
    await page.evaluate(() => window.__speech.finish());
    await page.waitForFunction(() => window.__speech.spoken.length === 2);

    await page.click('#tts-rate-inc');
    assert.equal(await page.textContent('#tts-rate-label'), '1.25×');
    await page.waitForFunction(() => window.__speech.spoken.length === 3);
    let all = await spoken(page);
    assert.equal(label(all[1].text), '11a');
    assert.equal(all[2].text, all[1].text, 'the interrupted chunk is read again from its start');
    assert.equal(all[1].rate, 1);
    assert.equal(all[2].rate, 1.25);
    assert.equal(await page.evaluate(() => localStorage.getItem('tts-rate')), '1.25');
    await screenshot(page, 'read-aloud-rate');

    await page.click('#tts-pause');
    assert.equal(await state(page), 'paused');
    assert.deepEqual(await buttons(page), { 'tts-play': false, 'tts-pause': true, 'tts-stop': false });
    assert.equal((await page.evaluate(() => window.__speech.calls)).at(-1), 'pause');
    await pageDelaysRunOut(page, 2500);
    assert.equal((await spoken(page)).length, 3, 'nothing more is said while paused');
    assert.equal(
      (await page.evaluate(() => window.__speech.marks()))?.text,
      all[2].text,
      'the mark stays while paused',
    );
    await page.click('#tts-play');
    assert.equal(await state(page), 'speaking');
    assert.equal((await page.evaluate(() => window.__speech.calls)).at(-1), 'resume');
    await page.evaluate(() => window.__speech.finish());
    await page.waitForFunction(() => window.__speech.spoken.length === 4);
    all = await spoken(page);
    assert.equal(label(all[3].text), '11b');
    assert.equal(all[3].rate, 1.25);

    await page.click('#tts-stop');
    assert.equal(await state(page), 'idle');
    assert.deepEqual(await buttons(page), { 'tts-play': false, 'tts-pause': true, 'tts-stop': true });
    assert.equal(await page.evaluate(() => window.__speech.marks()), null, 'stop removes the mark');
    assert.ok((await page.evaluate(() => window.__speech.calls)).includes('cancel'));
    await pageDelaysRunOut(page, 500);
    assert.equal((await spoken(page)).length, 4, 'nothing is said after stop');
    const names = ((await storedEvents(page)) ?? []).map((e) => e.e).filter((e) => e.startsWith('tts_'));
    assert.deepEqual(names, ['tts_start', 'tts_pause', 'tts_start', 'tts_stop']);
    await page.close();
  });

  it('continuous scroll: reads screen by screen; a layout change while reading stops it with a notice', async () => {
    const page = await open('en');
    await page.evaluate(() => (window.__speech.state.autoMs = 0));
    await page.click('#tts-btn');
    await page.click('#tts-play');
    await page.waitForFunction(() => window.__speech.spoken.length === 1);
    await page.click('#view-btn');
    await page.click('.vs-opt[data-view="scroll"]');
    await page.waitForFunction(
      () => document.getElementById('status')?.textContent === '조판이 바뀌어 읽어주기를 멈췄습니다',
    );
    assert.equal(await state(page), 'idle');
    await page.waitForFunction(
      () =>
        !!document.querySelector('.cont-scroll .cont-item iframe') &&
        document.getElementById('status')?.textContent === '완료',
      null,
      { timeout: 30_000 },
    );
    // The column has measured its chapters and rests at the top with chapter one's text in place.
    await page.waitForFunction(
      () => {
        const view = window.__pages.currentScrollView();
        const first = document.querySelector('.cont-item[data-i="0"] iframe');
        return (
          view &&
          !view.measuring &&
          document.querySelector('.cont-scroll').scrollTop === 0 &&
          (first?.contentDocument?.body?.textContent ?? '').includes('Sentence 1.1a')
        );
      },
      null,
      { timeout: 30_000 },
    );
    await page.evaluate(() => (window.__speech.state.autoMs = 30));
    const before = (await spoken(page)).length;
    if (!(await page.isVisible('#tts-panel'))) await page.click('#tts-btn');
    await page.click('#tts-play');
    await page.waitForFunction((n) => window.__speech.spoken.length >= n + 40, before, { timeout: 60_000 });
    await page.click('#tts-close');
    await screenshot(page, 'read-aloud-scroll');
    await page.click('#tts-btn');
    await page.click('#tts-stop');
    const all = (await spoken(page)).slice(before);
    assert.equal(label(all[0].text), 'Chapter One', 'the scroll view starts at the top of the book');
    assert.deepEqual(
      all.slice(1, 41).map((s) => label(s.text)),
      Array.from({ length: 40 }, (_, i) => `1${Math.floor(i / 2) + 1}${'ab'[i % 2]}`),
    );
    for (const s of all) {
      assert.equal(s.mark?.text, s.text);
      assert.equal(s.mark.screen, 0, `on screen when spoken: ${s.text}`);
    }
    assert.ok(
      await page.evaluate(() => document.querySelector('.cont-scroll').scrollTop > 0),
      'the column scrolled on',
    );
    await page.close();
  });

  it('a Korean book reads with the installed built-in voice through tts_synthesize; the voice panel', async () => {
    const page = await open('ko', CATALOGUE(true));
    await page.click('#tts-btn');
    await page.waitForSelector('#tts-voice-list li');
    assert.equal(await page.textContent('#tts-voice-list .voice-name'), 'Supertonic 3 (F1)');
    assert.equal(await page.textContent('#tts-voice-list .voice-sub'), 'ko-KR · en-US · 3 MB · OpenRAIL-M');
    assert.equal(await page.textContent('#tts-voice-list button'), '삭제');
    const options = await page.$$eval('#tts-voice-sel option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [
      ['', '자동 (본문 언어)'],
      ['native:supertonic3', 'Supertonic 3 (F1) (ko-KR/en-US) (내장 엔진)'],
    ]);
    await emit(page, 'tts-voice-progress', { id: 'supertonic3', phase: 'download', received: 100, total: 400 });
    assert.equal(await page.textContent('#tts-voice-list .voice-progress'), '내려받는 중 25%');

    await page.evaluate(() => (window.__wavSeconds = 0.8));
    await page.click('#tts-play');
    await page.click('#tts-close');
    await page.waitForFunction(() => window.__synthesized.length === 2 && window.__speech.marks() !== null);
    await screenshot(page, 'read-aloud-built-in');
    await page.click('#tts-btn');
    await page.waitForFunction(() => document.getElementById('status')?.textContent === '읽어주기 끝', null, {
      timeout: 60_000,
    });
    const calls = await page.evaluate(() => window.__synthesized);
    assert.deepEqual(
      calls.map(({ id, text, speed, lang }) => ({ id, text, speed, lang })),
      ['첫째 장', '첫 문장입니다.', '둘째 문장도 있습니다.', '셋째 문단은 짧습니다'].map((text) => ({
        id: 'supertonic3',
        text,
        speed: 1,
        lang: 'ko',
      })),
    );
    for (const c of calls) assert.equal(c.mark?.text, c.text, `marked while synthesised: ${c.text}`);
    assert.deepEqual(await spoken(page), [], 'no system voice was used');
    await screenshot(page, 'read-aloud-voices');

    await page.click('#tts-voice-list button');
    await page.waitForFunction(() => window.__bridgeLog.some((c) => c.cmd === 'tts_remove_voice'));
    assert.deepEqual(
      (await invokes(page, 'tts_remove_voice')).map((c) => c.args),
      [{ id: 'supertonic3' }],
    );
    await page.close();
  });
});
