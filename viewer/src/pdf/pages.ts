// The PDF opened and laid out in pdf.js's viewer, one page at a time fitted to the window,
// and the parts of it the rest of the view is handed: the viewer, its box, its events and
// the editor manager pdf.js announces for it.

// The web view's streams must iterate before pdf.js reads text through them.
import './stream-iteration';
// pdf.js's core must be evaluated before its viewer module, which reads it.
import { AnnotationEditorType, getDocument, GlobalWorkerOptions, type PDFDocumentProxy } from 'pdfjs-dist';
import { EventBus, PDFLinkService, PDFViewer } from 'pdfjs-dist/web/pdf_viewer.mjs';
import 'pdfjs-dist/web/pdf_viewer.css';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

import { logUrl } from '../book';
import { HIGHLIGHT_COLORS } from '../marks';
import type { EditorLayerLike, EditorManagerLike } from './annotations';

GlobalWorkerOptions.workerSrc = workerUrl;

export const NEED_PASSWORD_TEXT = '보호된 PDF 입니다. 비밀번호가 필요합니다.';
export const WRONG_PASSWORD_TEXT = '보호된 PDF 입니다. 비밀번호가 맞지 않습니다.';

// pdf.js's LinkTarget.BLANK.
const LINK_TARGET_BLANK = 2;
const SCROLL_MODE_PAGE = 3;
const SPREAD_NONE = 0;

/** The local text the viewer asks for: always the fallback it gives. */
const l10n = {
  getLanguage: () => 'ko',
  getDirection: () => 'ltr',
  get: async (_ids: unknown, _args: unknown = null, fallback?: string) => fallback ?? '',
  translate: async () => {},
  translateOnce: async () => {},
  destroy: async () => {},
  pause: () => {},
  resume: () => {},
};

/** pdf.js's annotation editor manager, as far as the view drives it. */
interface UiManager extends EditorManagerLike {
  updateParams(type: number, value: unknown): void;
  undo(): void;
  redo(): void;
  delete(): void;
  getLayer(pageIndex: number): (EditorLayerLike & { addNewEditor(data: Record<string, unknown>): void }) | undefined;
}

type ViewerEvent = Record<string, unknown>;

/** What each part of the PDF view is handed; every listener it adds ends with `signal`. */
export interface PdfParts {
  readonly doc: PDFDocumentProxy;
  readonly viewer: PDFViewer;
  /** The scrolling box the pages are laid out in. */
  readonly wrap: HTMLElement;
  readonly count: number;
  readonly signal: AbortSignal;
  /** Listens to one of the viewer's events until `signal` aborts. */
  on(name: string, fn: (e: ViewerEvent) => void): void;
  /** The editor manager, once pdf.js has announced it. */
  ui(): UiManager | null;
  /** Stops every listener, lets the document go and takes the box away. */
  release(): Promise<void>;
}

/** The stored page; missing or non-numeric text reads as 1. */
export function parseStoredPage(text: string | null): number {
  if (text === null || text.trim() === '') return 1;
  const n = Number(text);
  return Number.isFinite(n) ? Math.round(n) : 1;
}

export function clampPage(n: number, count: number): number {
  if (!Number.isFinite(n)) return 1;
  return Math.min(Math.max(1, Math.round(n)), Math.max(1, count));
}

function isPasswordError(err: unknown): boolean {
  return !!err && typeof err === 'object' && (err as { name?: unknown }).name === 'PasswordException';
}

/** Opens the PDF at `url` in a new box in `container`; a protected one without the right password is refused in words. */
export async function openPdf(container: HTMLElement, url: string, password: string | undefined): Promise<PdfParts> {
  const task = getDocument(password === undefined ? { url } : { url, password });
  let doc: PDFDocumentProxy;
  try {
    doc = await task.promise;
  } catch (err) {
    if (isPasswordError(err)) {
      console.error('pdf password', logUrl(url), err);
      throw new Error(password === undefined ? NEED_PASSWORD_TEXT : WRONG_PASSWORD_TEXT);
    }
    throw err;
  }

  const ac = new AbortController();
  const signal = ac.signal;
  const wrap = document.createElement('div');
  wrap.className = 'pdf-viewer';
  const inner = document.createElement('div');
  inner.className = 'pdfViewer';
  wrap.appendChild(inner);
  container.appendChild(wrap);

  const eventBus = new EventBus();
  // A web link in a PDF opens in a new browsing context, which the application hands to the
  // system browser; following it in place would replace the reader itself.
  const linkService = new PDFLinkService({ eventBus, externalLinkTarget: LINK_TARGET_BLANK });
  const c = HIGHLIGHT_COLORS;
  const viewer = new PDFViewer({
    container: wrap,
    viewer: inner,
    eventBus,
    linkService,
    textLayerMode: 1,
    annotationEditorMode: AnnotationEditorType.NONE,
    annotationEditorHighlightColors: `yellow=${c[0]},green=${c[1]},blue=${c[2]},pink=${c[3]}`,
    maxCanvasPixels: 16_000_000,
    removePageBorders: true,
    l10n: l10n as never,
  });
  linkService.setViewer(viewer);

  let ui: UiManager | null = null;
  const on = (name: string, fn: (e: ViewerEvent) => void) => eventBus.on(name, fn as never, { signal } as never);
  on('annotationeditoruimanager', (e) => {
    ui = e.uiManager as UiManager;
  });
  const laidOut = new Promise<void>((resolve) => eventBus.on('pagesinit', () => resolve(), { once: true, signal } as never));

  const release = async () => {
    ac.abort();
    try {
      viewer.setDocument(null as never);
      linkService.setDocument(null);
    } catch (err) {
      console.warn('pdf release', err);
    }
    await task.destroy().catch(() => {});
    wrap.remove();
  };

  try {
    viewer.setDocument(doc);
    linkService.setDocument(doc, null);
    await laidOut;
  } catch (err) {
    await release();
    throw err;
  }

  viewer.scrollMode = SCROLL_MODE_PAGE as never;
  viewer.spreadMode = SPREAD_NONE as never;
  viewer.currentScaleValue = 'page-fit';
  return { doc, viewer, wrap, count: viewer.pagesCount, signal, on, ui: () => ui, release };
}
