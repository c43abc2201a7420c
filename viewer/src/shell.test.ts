import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from './bridge';
import { DOWNLOAD_FAIL_TEXT, loadBook, NO_VIEW_TEXT, SERVER_FAIL_TEXT } from './shell';
import { setPage } from './page-display';
import { isRtl } from './state';
import { initToolbar } from './toolbar';
import { reading, whenBookSet } from './state';
import { registerFeature } from './features';
import { closeSearchResults } from './nav/search';
import { fakeBridge, loadPageMarkup, recordedEvents, type FakeBridge } from './testutil';
import type { ViewContext, ViewHandle, ViewKind } from './types';
import { recordEvent, startUsageEvents } from './usage';

/**
 * The views, replaced where the shell loads them: each view module's opener hands its kind and
 * context to the case's `open`; without one the module has no opener.
 */
const views = vi.hoisted(() => {
  const state: { open: null | ((kind: ViewKind, ctx: ViewContext) => Promise<ViewHandle>) } = { open: null };
  const module = (kind: ViewKind, name: string) => ({
    get [name]() {
      return state.open ? (ctx: ViewContext) => state.open!(kind, ctx) : undefined;
    },
  });
  return { state, module };
});
vi.mock('./epub/view', () => views.module('book', 'openEpubView'));
vi.mock('./media/audiobook', () => views.module('audio', 'openAudiobookView'));
vi.mock('./media/divina', () => views.module('divina', 'openDivinaView'));
vi.mock('./pdf/view', () => views.module('pdf', 'initPdfViewer'));

type Answer = { status?: number; headers?: Record<string, string>; body?: unknown } | Error;

function stubFetch(table: Record<string, Answer>) {
  const seen: { url: string; signal: AbortSignal | undefined }[] = [];
  vi.stubGlobal('fetch', async (url: string, init?: RequestInit) => {
    seen.push({ url, signal: init?.signal ?? undefined });
    const a = table[url];
    if (!a) throw new TypeError('Failed to fetch');
    if (a instanceof Error) throw a;
    return new Response(typeof a.body === 'string' ? a.body : JSON.stringify(a.body ?? {}), {
      status: a.status ?? 200,
      headers: a.headers ?? {},
    });
  });
  return seen;
}

const epubManifest = (id?: string, extra: Record<string, unknown> = {}) => ({
  metadata: { ...(id === undefined ? {} : { identifier: id }), title: '<b>책</b>', language: 'ar', ...extra },
  readingOrder: [{ href: 'c1.xhtml', type: 'application/xhtml+xml' }],
});

describe('loadBook', () => {
  let fb: FakeBridge;
  let built: { kind: ViewKind; ctx: ViewContext }[];
  let cleaned: string[];

  beforeEach(async () => {
    loadPageMarkup();
    localStorage.clear();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fb = fakeBridge();
    setBridge(fb);
    await startUsageEvents();
    built = [];
    cleaned = [];
    views.state.open = async (kind, ctx) => {
      built.push({ kind, ctx });
      // The context reads the open book from the page state: the view's own is the one it opened.
      const bookId = ctx.bookId;
      const marker = document.createElement('div');
      marker.className = `view-${kind}`;
      ctx.container.appendChild(marker);
      const handle: ViewHandle = {
        hooks: { next() {}, prev() {}, goto() {}, first() {}, last() {} },
        cleanup: () => {
          cleaned.push(bookId);
        },
        pages: 12,
        title: kind === 'book' ? '<b>책</b>' : undefined,
      };
      return handle;
    };
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    setBridge(null);
  });

  const events = (name: string) => recordedEvents().filter((e) => e.e === name);

  it('builds the view with its context and records one open and one outcome', async () => {
    const seen = stubFetch({
      'http://localhost:3000/m.json': { headers: { 'x-content-sha256': 'f'.repeat(64) }, body: epubManifest('urn:a') },
    });
    localStorage.setItem('resume:urn:a', '{"href":"c1.xhtml"}');
    await loadBook('http://localhost:3000/m.json', 'query');
    expect(seen[0].signal).toBeInstanceOf(AbortSignal);
    const { ctx, kind } = built[0];
    expect(kind).toBe('book');
    expect(Object.keys(ctx).slice(0, 6)).toEqual(['container', 'baseUrl', 'manifest', 'bookId', 'rtl', 'setPage']);
    expect(ctx.bookId).toBe('urn:a');
    expect(ctx.bookKey).toBe('f'.repeat(64));
    expect(ctx.resumeText).toBe('{"href":"c1.xhtml"}');
    expect(ctx.rtl()).toBe(true);
    expect(document.documentElement.dataset.readdir).toBe('rtl');
    expect(document.getElementById('book-title')!.textContent).toBe('<b>책</b>');
    expect(document.getElementById('book-title')!.children).toHaveLength(0);
    expect(document.getElementById('status')!.textContent).toBe('완료');
    expect(events('book_open')).toEqual([expect.objectContaining({ source: 'query' })]);
    const [ok] = events('book_open_ok');
    expect(Object.keys(ok)).toEqual(['e', 't', 'book', 'kind', 'pages', 'ms']);
    expect(ok).toMatchObject({ kind: 'book', pages: 12 });
    expect(ok.book).toBe('urn:a');
  });

  it('a 404 keeps the previous book and records reason http', async () => {
    stubFetch({
      'http://localhost:3000/a.json': { body: epubManifest('urn:a') },
      'http://localhost:3000/b.json': { status: 404, body: 'no' },
    });
    await loadBook('http://localhost:3000/a.json', 'library');
    cleaned.length = 0;
    await expect(loadBook('http://localhost:3000/b.json', 'deeplink')).rejects.toThrow(SERVER_FAIL_TEXT);
    expect(document.querySelector('#reader-container .view-book')).not.toBeNull();
    expect(cleaned).toEqual([]);
    expect(reading.bookId).toBe('urn:a');
    const [fail] = events('book_open_fail');
    expect(fail).toMatchObject({ reason: 'http', book: 'urn:a' });
    expect(Object.keys(fail)).toEqual(['e', 't', 'book', 'reason', 'ms']);
  });

  it.each([
    [new DOMException('signal timed out', 'TimeoutError'), 'other'],
    [{ status: 200, body: '{not json' }, 'other'],
    [{ status: 503, body: '' }, 'http'],
  ])('a failed fetch (%s) records reason %s', async (answer, reason) => {
    stubFetch({ 'http://localhost:3000/x.json': answer as Answer });
    await expect(loadBook('http://localhost:3000/x.json')).rejects.toThrow(SERVER_FAIL_TEXT);
    expect(events('book_open_fail')).toEqual([expect.objectContaining({ reason })]);
    expect(events('book_open')).toEqual([expect.objectContaining({ source: 'unknown' })]);
  });

  it('downloads an x-local-openable book through open_epub_url with file and sha', async () => {
    stubFetch({
      'https://books.example/p/manifest.json': {
        headers: { 'x-local-openable': '1', 'x-content-sha256': 'abc123', 'x-book-key': 'remote-key' },
        body: epubManifest(undefined),
      },
      'epub://localhost/manifest.json': { headers: { 'x-book-key': 'local-key' }, body: epubManifest(undefined) },
    });
    fb.answers.open_epub_url = 'epub://localhost/';
    await loadBook('https://books.example/p/manifest.json', 'deeplink');
    expect(fb.calls.filter((c) => c.cmd === 'open_epub_url').map((c) => c.args)).toEqual([
      { url: 'https://books.example/p/file', sha: 'abc123' },
    ]);
    expect(built[0].ctx.baseUrl).toBe('epub://localhost/manifest.json');
    expect(built[0].ctx.bookKey).toBe('local-key');
    // No identifier: a local book is keyed by its book key, not the shared URL.
    expect(built[0].ctx.bookId).toBe('epub://localhost/manifest.json#local-key');
    expect(events('book_open')).toHaveLength(1);
    expect(events('book_open_ok')).toHaveLength(1);
  });

  it('sends sha null when the header is missing; a failed download keeps the book', async () => {
    stubFetch({
      'http://localhost:3000/a.json': { body: epubManifest('urn:a') },
      'https://books.example/manifest.json': { headers: { 'x-local-openable': '1' }, body: epubManifest('urn:b') },
    });
    await loadBook('http://localhost:3000/a.json');
    fb.answers.open_epub_url = new Error('HTTP 500');
    await expect(loadBook('https://books.example/manifest.json')).rejects.toThrow(DOWNLOAD_FAIL_TEXT);
    expect(fb.calls.find((c) => c.cmd === 'open_epub_url')!.args).toEqual({
      url: 'https://books.example/file',
      sha: null,
    });
    expect(events('book_open_fail')).toEqual([expect.objectContaining({ reason: 'download' })]);
    expect(document.querySelector('#reader-container .view-book')).not.toBeNull();
  });

  it.each([
    ['https://books.example/m.json', { 'x-local-openable': '0', 'x-book-key': 'k1' }, 'k1'],
    ['https://books.example/m.json', { 'x-content-sha256': 's1' }, 's1'],
    ['https://books.example/m.json', {}, ''],
    ['http://epub.localhost/manifest.json', { 'x-local-openable': '1', 'x-book-key': 'k2' }, 'k2'],
    ['epub://localhost/manifest.json', { 'x-local-openable': '1' }, ''],
  ])('%s with %j is read where it is (book key %j)', async (url, headers, key) => {
    stubFetch({ [url]: { headers, body: epubManifest('urn:c') } });
    await loadBook(url);
    expect(fb.calls.some((c) => c.cmd === 'open_epub_url')).toBe(false);
    expect(built[0].ctx.bookKey).toBe(key);
  });

  it('outside the application x-local-openable is ignored', async () => {
    setBridge(fakeBridge({}, false));
    stubFetch({
      'https://books.example/m.json': { headers: { 'x-local-openable': '1' }, body: epubManifest(undefined) },
    });
    await loadBook('https://books.example/m.json');
    expect(built[0].ctx.bookId).toBe('https://books.example/m.json');
  });

  it('tears the previous view down in order and sets the mode class', async () => {
    const order: string[] = [];
    let ttsStep = () => void order.push('tts');
    // Registered as the page registers them: the scroll view and search before read-aloud.
    const unregister = [
      registerFeature({
        onTeardown: () => void order.push('scroll'),
        // The search feature empties its own result panel once the view is gone.
        onViewCleared: () => {
          order.push('search');
          closeSearchResults();
        },
      }),
      registerFeature({ onTeardown: () => ttsStep() }),
    ];
    stubFetch({
      'http://localhost:3000/a.json': { body: epubManifest('urn:a') },
      'http://localhost:3000/pdf.json': {
        body: { metadata: { title: { en: 'PDF' } }, readingOrder: [{ href: 'b.pdf', type: 'application/pdf' }] },
      },
      'http://localhost:3000/audio.json': {
        body: {
          metadata: { identifier: 'urn:au', language: 'he' },
          readingOrder: [{ href: 'a.mp3', type: 'audio/mpeg' }],
        },
      },
    });
    await loadBook('http://localhost:3000/a.json');
    cleaned.length = 0;
    document.getElementById('search-panel')!.hidden = false;
    document.getElementById('search-list')!.appendChild(document.createElement('li'));
    ttsStep = () => void order.push(`tts:${cleaned.length}`);
    await loadBook('http://localhost:3000/pdf.json');
    expect(order.slice(-3)).toEqual(['tts:0', 'scroll', 'search']);
    expect(cleaned).toEqual(['urn:a']);
    expect(document.querySelectorAll('#reader-container > *')).toHaveLength(1);
    expect(document.body.classList.contains('mode-pdf')).toBe(true);
    expect(document.getElementById('search-panel')!.hidden).toBe(true);
    expect(document.getElementById('search-list')!.children).toHaveLength(0);
    expect(document.getElementById('book-title')!.textContent).toBe('PDF');
    expect(built[1].ctx.bookId).toBe('http://localhost:3000/pdf.json');
    await loadBook('http://localhost:3000/audio.json');
    expect(document.body.className).toBe('mode-audio');
    expect(document.documentElement.dataset.readdir).toBe('ltr');
    expect(events('book_open_ok').at(-1)).toMatchObject({ kind: 'audio' });
    expect(Object.keys(events('book_open_ok').at(-1)!)).toEqual(['e', 't', 'book', 'kind', 'ms']);
    for (const undo of unregister) undo();
  });

  it('without a view module for the kind it says so and shows nothing', async () => {
    views.state.open = null;
    stubFetch({ 'http://localhost:3000/a.json': { body: epubManifest('urn:a') } });
    await expect(loadBook('http://localhost:3000/a.json')).rejects.toThrow(NO_VIEW_TEXT);
    expect(document.getElementById('reader-container')!.children).toHaveLength(0);
  });

  it('an event a view records for its book while loading arrives after book_open_ok, with the book', async () => {
    views.state.open = async (_kind, ctx) => {
      // The offer to resume can be decided inside the view's load.
      whenBookSet(() => recordEvent('resume_shown'));
      if (ctx.bookId === 'urn:broken') throw new Error('no view');
      return { hooks: { next() {}, prev() {}, goto() {}, first() {}, last() {} }, cleanup() {} };
    };
    stubFetch({
      'http://localhost:3000/a.json': { body: epubManifest('urn:a') },
      'http://localhost:3000/broken.json': { body: epubManifest('urn:broken') },
      'http://localhost:3000/b.json': { body: epubManifest('urn:b') },
    });
    await loadBook('http://localhost:3000/a.json');
    // A load that fails drops what it queued; the next book's event is its own.
    // The reader is told in Korean; the view's own words go to the log.
    await expect(loadBook('http://localhost:3000/broken.json')).rejects.toThrow('이 책의 본문을 열 수 없습니다');
    expect(vi.mocked(console.error).mock.calls.some((c) => c.includes('Error: no view'))).toBe(true);
    await loadBook('http://localhost:3000/b.json');
    const seq = recordedEvents()
      .filter((e) => ['book_open_ok', 'resume_shown'].includes(e.e))
      .map((e) => [e.e, e.book]);
    expect(seq).toEqual([
      ['book_open_ok', 'urn:a'],
      ['resume_shown', 'urn:a'],
      ['book_open_ok', 'urn:b'],
      ['resume_shown', 'urn:b'],
    ]);
    // Once the book is set, an event is recorded at once.
    whenBookSet(() => recordEvent('resume_shown'));
    expect(recordedEvents().at(-1)).toMatchObject({ e: 'resume_shown', book: 'urn:b' });
  });

  it("every view pages in the open book's direction: a PDF after a right-to-left EPUB turns forward on ArrowRight", async () => {
    const turns: number[] = [];
    // The toolbar turns the shown view through its hooks, whichever view it is.
    views.state.open = async (kind, ctx) => {
      built.push({ kind, ctx });
      const hooks = {
        next: () => void turns.push(1),
        prev: () => void turns.push(-1),
        goto() {},
        first() {},
        last() {},
      };
      return { hooks, cleanup() {} };
    };
    stubFetch({
      'http://localhost:3000/rtl.json': { body: epubManifest('urn:rtl') },
      'http://localhost:3000/pdf.json': {
        body: {
          metadata: { identifier: 'urn:pdf', title: 'p' },
          readingOrder: [{ href: 'publication.pdf', type: 'application/pdf' }],
        },
      },
    });
    initToolbar();
    const key = (k: string) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    const cases: [string, boolean, number[]][] = [
      ['http://localhost:3000/rtl.json', true, [-1, 1]],
      ['http://localhost:3000/pdf.json', false, [1, -1]],
    ];
    for (const [url, rtl, expected] of cases) {
      await loadBook(url);
      expect([isRtl(), built.at(-1)!.ctx.rtl()]).toEqual([rtl, rtl]);
      turns.length = 0;
      key('ArrowRight');
      key('ArrowLeft');
      expect(turns).toEqual(expected);
    }
  });

  it('a load overtaken by a newer one drops the view it built', async () => {
    let releaseFirst!: () => void;
    const gate = new Promise<void>((r) => (releaseFirst = r));
    views.state.open = async (kind, ctx) => {
      const bookId = ctx.bookId;
      if (bookId === 'urn:slow') await gate;
      built.push({ kind, ctx });
      return {
        hooks: { next() {}, prev() {}, goto() {}, first() {}, last() {} },
        cleanup: () => void cleaned.push(bookId),
      };
    };
    stubFetch({
      'http://localhost:3000/slow.json': { body: epubManifest('urn:slow') },
      'http://localhost:3000/fast.json': { body: epubManifest('urn:fast') },
    });
    const slow = loadBook('http://localhost:3000/slow.json');
    await vi.waitFor(() => expect(document.documentElement.dataset.readdir).toBe('rtl'));
    await new Promise((r) => setTimeout(r, 0));
    cleaned.length = 0;
    await loadBook('http://localhost:3000/fast.json');
    releaseFirst();
    await slow;
    expect(reading.bookId).toBe('urn:fast');
    expect(cleaned).toEqual(['urn:slow']);
  });
});

describe('setPage', () => {
  beforeEach(() => loadPageMarkup());
  it('writes the page unless the field has the focus, and shows an unsettled total', () => {
    const input = document.getElementById('page-input') as HTMLInputElement;
    setPage(3, 40);
    expect(input.value).toBe('3');
    expect(input.max).toBe('40');
    expect(document.getElementById('page-total')!.textContent).toBe('/ 40');
    input.focus();
    setPage(5, 41);
    expect(input.value).toBe('3');
    expect(input.max).toBe('41');
    setPage(0, 0, false);
    expect(input.value).toBe('3');
    expect(document.getElementById('page-total')!.textContent).toBe('/ –');
    input.blur();
    setPage(0, 0, false);
    expect(input.value).toBe('');
  });
});
