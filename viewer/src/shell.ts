// The page shell: start-up order, the one road by which a publication reaches a
// view (`loadBook`), tear-down of the previous book, the open dialog and the
// application-data wipe.

import { fingerprintOf, readBookData } from './bookdata';
import { isRtl, setReadingDir } from './state';
import { bridge, inApp } from './bridge';
import { askQuestion, initialDeepLink, listen, openEpub, openEpubUrl, openFileDialog, wipeAppData } from './commands';
import {
  bookIdOf,
  bookKeyOf,
  bookLanguage,
  classifyFailure,
  isRemoteManifest,
  isWebUrl,
  logUrl,
  parseQuery,
  readingDirection,
  titleText,
  viewKind,
} from './book';
import { hideLibrary, initLibrary, showLibrary } from './library';
import { isObj, readManifest } from './manifest';
import { startConsoleForwarding } from './logforward';
import { NOT_SHOWN_TEXT, readerFailureText } from './failure';
import { startToolbarFolding } from './toolbar-fold';
import { watchPopups } from './focus';
import { DONE, endBooting, errorForLog, errorMessage, LOADING, setStatus } from './status';
import { recordEvent, startUsageEvents } from './usage';
import { markBookSet, openBook, reading, setBookView, setEventBook, unsetBook } from './state';
import { setPage } from './page-display';
import { closePanels } from './panels';
import { initToolbar } from './toolbar';
import { notify, registerFeature, startFeatures, tearDownFeatures } from './features';
import type { ViewContext, ViewHandle, ViewKind, ViewOpener } from './types';

const MANIFEST_TIMEOUT_MS = 10_000;
export const SERVER_FAIL_TEXT = '서버에서 책을 받지 못했습니다. 서버가 켜져 있는지 확인해 주세요.';
export const DOWNLOAD_FAIL_TEXT = '책을 내려받지 못했습니다. 서버가 켜져 있는지 확인해 주세요.';
export const NO_VIEW_TEXT = '이 책을 보여 줄 화면이 아직 준비되지 않았습니다.';
const WIPE_QUESTION = '받아둔 책, 읽던 위치, 설정, 로그를 모두 지우고 앱을 닫습니다. 계속할까요?';
const WIPE_TITLE = '앱 데이터 모두 삭제';
const WIPE_FAIL_TEXT = '앱 데이터를 지우지 못했습니다.';

type BookSource = 'query' | 'file' | 'library' | 'deeplink' | 'unknown';

/** Where each view's module lives and the name of its opener. */
const VIEW_MODULES = import.meta.glob<Record<string, unknown>>([
  './epub/view.ts',
  './media/audiobook.ts',
  './media/divina.ts',
  './pdf/view.ts',
]);
const VIEW_ENTRY: Record<ViewKind, [string, string]> = {
  book: ['./epub/view.ts', 'openEpubView'],
  audio: ['./media/audiobook.ts', 'openAudiobookView'],
  divina: ['./media/divina.ts', 'openDivinaView'],
  pdf: ['./pdf/view.ts', 'initPdfViewer'],
};

async function loadViewOpener(kind: ViewKind): Promise<ViewOpener | null> {
  const [path, name] = VIEW_ENTRY[kind];
  const load = VIEW_MODULES[path];
  if (!load) return null;
  const mod = await load();
  const fn = mod[name];
  return typeof fn === 'function' ? (fn as ViewOpener) : null;
}

let openPending = false;
let openStart = 0;
function fetchSignal(): AbortSignal | undefined {
  return typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function'
    ? AbortSignal.timeout(MANIFEST_TIMEOUT_MS)
    : undefined;
}

function failOpen(reason: string): void {
  if (!openPending) return;
  openPending = false;
  recordEvent('book_open_fail', { reason, ms: Date.now() - openStart });
}

/** Records the open's success, when an open the reader asked for is still waiting for its outcome. */
function openSucceeded(kind: ViewKind, handle: ViewHandle): void {
  if (!openPending) return;
  openPending = false;
  const ms = Date.now() - openStart;
  const pages = handle.pages ?? reading.positions.length;
  recordEvent('book_open_ok', kind === 'book' ? { kind, pages, ms } : { kind, ms });
}

/** The manifest at `url` and the answer's headers; a failure records why and says so in Korean. */
async function fetchManifest(url: string): Promise<{ parsed: Record<string, unknown>; headers: Headers }> {
  try {
    const res = await fetch(url, { signal: fetchSignal() });
    if (res.status < 200 || res.status > 299) throw new Error(`HTTP ${res.status}`);
    const json: unknown = await res.json();
    if (!isObj(json)) throw new Error('manifest is not a JSON object');
    return { parsed: json, headers: res.headers };
  } catch (err) {
    console.error('manifest fetch', logUrl(url), err);
    failOpen(classifyFailure(errorMessage(err)));
    throw new Error(SERVER_FAIL_TEXT);
  }
}

async function tearDown(): Promise<void> {
  unsetBook();
  hideLibrary();
  await tearDownFeatures();
  const old = reading.handle;
  setBookView(null, null);
  if (old) {
    try {
      await old.cleanup();
    } catch (err) {
      console.warn('teardown view', err);
    }
  }
  document.getElementById('reader-container')?.replaceChildren();
  document.body.classList.remove('mode-audio', 'mode-divina', 'mode-pdf');
  notify('onViewCleared');
}

/**
 * Fetches a manifest, downloads the publication first when its server allows,
 * replaces the previous book and builds the view. Resolves once the view is built.
 */
export async function loadBook(url: string, source: BookSource = 'unknown', internal = false): Promise<void> {
  if (!internal) {
    openPending = true;
    openStart = Date.now();
    recordEvent('book_open', { source });
  }
  setStatus(LOADING);
  console.info('book load:', logUrl(url));

  const { parsed, headers } = await fetchManifest(url);
  const sha = headers.get('x-content-sha256');
  if (isRemoteManifest(url, location.href) && inApp() && headers.get('x-local-openable') === '1') {
    setStatus(LOADING);
    let base: string;
    try {
      base = await openEpubUrl(new URL('file', url).href, sha);
    } catch (err) {
      console.error('download', logUrl(url), err);
      failOpen('download');
      throw new Error(DOWNLOAD_FAIL_TEXT);
    }
    return loadBook(new URL('manifest.json', base).href, source, true);
  }

  const book = readManifest(parsed);
  const manifest = book.model;
  const bookKey = bookKeyOf(headers);
  await tearDown();
  const kind = viewKind(manifest);
  const fingerprint = fingerprintOf(headers);
  // The fingerprint stays the same at every opening of the file; the book key does not.
  const bookId = bookIdOf(manifest, url, fingerprint || bookKey);
  openBook({ bookId, fingerprint, bookKey, language: bookLanguage(manifest), manifestUrl: url });
  // A newer load opens another book while this one's view is being built: this one then stops.
  const opening = reading.opening;
  setReadingDir(kind === 'audio' ? 'ltr' : (readingDirection(manifest) ?? 'ltr'));
  const titleEl = document.getElementById('book-title');

  const container = document.getElementById('reader-container') as HTMLElement;
  const ctx: ViewContext = {
    container,
    baseUrl: url,
    manifest: book,
    get bookId() {
      return reading.bookId;
    },
    rtl: isRtl,
    setPage,
    bookKey,
    resumeText: kind === 'book' ? readBookData('resume') : null,
    language: reading.language,
  };

  notify('onBookOpening', kind);
  if (kind !== 'book') {
    document.body.classList.add(`mode-${kind}`);
    if (titleEl) titleEl.textContent = titleText(manifest);
  }

  const opener = await loadViewOpener(kind);
  if (!opener) {
    // No view for this kind in this build: say so rather than show something false.
    openPending = false;
    throw new Error(NO_VIEW_TEXT);
  }
  let handle: ViewHandle;
  try {
    handle = await opener(ctx);
  } catch (err) {
    // An overtaken load's failure is no news: a newer book is already on its way.
    if (opening !== reading.opening) return;
    console.error(`${kind} view failed:`, logUrl(url), errorForLog(err));
    throw new Error(readerFailureText(err, kind));
  }
  if (opening !== reading.opening) {
    // A newer load tore down while this view was being built; drop it.
    await handle.cleanup();
    return;
  }
  setBookView(kind, handle);
  // The EPUB view puts its model's title up itself; a title in the handle overrides it.
  if (kind === 'book' && titleEl && handle.title !== undefined) titleEl.textContent = handle.title;
  setEventBook(bookId);
  openSucceeded(kind, handle);
  markBookSet();
  setStatus(DONE);
}

/**
 * Settles once the usage queue knows whether it records. Loads begun by the
 * application (links, autoload) wait for it so that their `book_open` is not
 * dropped while the version is still being asked for.
 */
let usageReady: Promise<void> = Promise.resolve();

async function onDeepLink(url: string): Promise<void> {
  await usageReady;
  try {
    await loadBook(url, 'deeplink');
    console.info('book opened:', logUrl(url));
  } catch (err) {
    setStatus(readerFailureText(err));
    console.error('book open failed:', logUrl(url), err);
  }
}

/** A `manifest`, `epub` or `autoload` failure: the reader's sentence; the error itself goes to the log. */
function showStartError(err: unknown): void {
  setStatus(readerFailureText(err));
  console.error('book open failed:', errorForLog(err));
}

function installRafShim(): void {
  const shim = (win: Window) => {
    win.requestAnimationFrame = (cb: FrameRequestCallback) =>
      win.setTimeout(() => cb(win.performance.now()), 16) as unknown as number;
  };
  shim(window);
  const create = document.createElement.bind(document);
  document.createElement = ((tag: string, options?: ElementCreationOptions) => {
    const node = create(tag, options);
    if (node instanceof HTMLIFrameElement) {
      node.addEventListener('load', () => {
        try {
          if (node.contentWindow) shim(node.contentWindow);
        } catch {
          /* another origin: left alone */
        }
      });
    }
    return node;
  }) as typeof document.createElement;
}

function installErrorLogging(): void {
  const w = window as unknown as { __errlog?: boolean };
  if (w.__errlog) return;
  w.__errlog = true;
  window.addEventListener('error', (ev) => {
    if (ev.error) {
      console.error('uncaught', ev.error);
      return;
    }
    let text = ev.message || '오류';
    if (ev.filename) text += ` @ ${ev.filename}:${ev.lineno || '?'}:${ev.colno || '?'}`;
    console.error('uncaught', text);
  });
  window.addEventListener('unhandledrejection', (ev) => {
    console.error('unhandledrejection', ev.reason ?? '(사유 없음)');
  });
}

async function onOpenClicked(): Promise<void> {
  try {
    const path = await openFileDialog();
    if (!path) return;
    const base = await openEpub(path);
    await loadBook(new URL('manifest.json', base).href, 'file');
  } catch (err) {
    showStartError(err);
  }
}

async function onWipeClicked(): Promise<void> {
  if (!(await askQuestion(WIPE_QUESTION, WIPE_TITLE))) return;
  try {
    const removed = await wipeAppData();
    console.info('wiped:', (Array.isArray(removed) ? removed : []).join(', '));
    setStatus(DONE);
  } catch (err) {
    console.error('wipe', err);
    setStatus(WIPE_FAIL_TEXT);
  }
}

async function deepLinkSequence(query: ReturnType<typeof parseQuery>): Promise<void> {
  try {
    await listen('open-manifest', (payload) => {
      if (typeof payload === 'string' && payload !== '') void onDeepLink(payload);
    });
    const first = await initialDeepLink();
    if (typeof first === 'string' && first !== '') void onDeepLink(first);
    else if (!query.namesBook) {
      endBooting();
      await showLibrary();
      if (query.recovered) {
        setStatus(NOT_SHOWN_TEXT);
        console.warn('page started again after its process ended:', NOT_SHOWN_TEXT);
      }
    }
  } catch (err) {
    console.error('deep-link init', err);
  }
}

export async function startPage(): Promise<void> {
  const query = parseQuery(location.search, location.href);
  if (query.rafshim) installRafShim();

  registerFeature({ onUsageEvent: recordEvent });
  initToolbar();
  startFeatures();
  startToolbarFolding();
  watchPopups();
  document.getElementById('open-btn')?.addEventListener('click', () => void onOpenClicked());
  document.getElementById('wipe-data-btn')?.addEventListener('click', () => void onWipeClicked());
  initLibrary((url) => loadBook(url, 'library'));

  if (query.manifest) {
    loadBook(query.manifest, 'query').catch(showStartError);
  }
  installErrorLogging();
  usageReady = startUsageEvents().catch(() => {});

  const app = bridge().inApp;
  if (!query.manifest && !app) endBooting();
  let sequence: Promise<void> = Promise.resolve();
  if (app) {
    try {
      startConsoleForwarding();
    } catch (err) {
      console.error('log forward', err);
    }
    sequence = deepLinkSequence(query);
  }

  const openBtn = document.getElementById('open-btn');
  if (openBtn) openBtn.hidden = !query.debug;
  const libBtn = document.getElementById('library-btn');
  if (libBtn) {
    libBtn.hidden = !app;
    libBtn.addEventListener('click', () => {
      closePanels();
      void showLibrary();
    });
  }
  const wipeBtn = document.getElementById('wipe-data-btn');
  if (wipeBtn) wipeBtn.hidden = !app;
  if (!app) {
    const voices = document.getElementById('tts-voices');
    if (voices) voices.hidden = true;
  }

  if (app && query.epub) {
    const value = query.epub;
    // The opening (a download, perhaps) runs while the usage queue starts; only the load, which
    // records the book's opening, waits for it.
    const opened = isWebUrl(value) ? openEpubUrl(value) : openEpub(value);
    (async () => {
      const [base] = await Promise.all([opened, usageReady]);
      await loadBook(new URL('manifest.json', base).href, 'deeplink');
    })().catch(showStartError);
  }
  await sequence;
}
