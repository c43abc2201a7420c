// The PDF opened and shown one page at a time fitted to the window, and the parts of it the
// rest of the view is handed: the viewer, its box, its events and the editor manager.

// The web view's streams must iterate before pdf.js reads text through them.
import './stream-iteration';
// pdf.js's core must be evaluated before its viewer module, which reads it.
import { getDocument, PDFWorker, type PDFDocumentProxy } from 'pdfjs-dist';
import { EventBus, PDFLinkService } from 'pdfjs-dist/web/pdf_viewer.mjs';
import 'pdfjs-dist/web/pdf_viewer.css';
import workerUrl from './worker?worker&url';

import { logUrl } from '../book';
import { editorPalette } from '../marks';
import type { EditorLayerLike, EditorManagerLike } from './annotations';
import { PageViewer } from './page-viewer';
import type { ImageDroppedMessage, PagesDeclaredMessage } from './worker-watch';

export const NEED_PASSWORD_TEXT = '보호된 PDF 입니다. 비밀번호가 필요합니다.';
export const WRONG_PASSWORD_TEXT = '보호된 PDF 입니다. 비밀번호가 맞지 않습니다.';

// pdf.js's LinkTarget.BLANK.
const LINK_TARGET_BLANK = 2;

// What one page may cost in decoded pixels, at four bytes each. A canvas past it is drawn at a
// lower resolution and stretched (pdf.js's own cap); a picture past it is left out, and the page
// says so in place of the picture, because decoding it could take the whole window down.
const PAGE_PIXEL_BUDGET = 8192 * 8192;
const CANVAS_PIXEL_BUDGET = 16_000_000;

export const IMAGE_TOO_LARGE_TEXT = '그림이 너무 커서 표시하지 않습니다.';

// A declared page count past this is not believed when the pages behind it cannot be reached.
const MAX_DECLARED_PAGES = 1_000_000;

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
  /** Some annotation is selected. */
  readonly hasSelection: boolean;
  getLayer(pageIndex: number): (EditorLayerLike & { addNewEditor(data: Record<string, unknown>): void }) | undefined;
}

type ViewerEvent = Record<string, unknown>;

/** What each part of the PDF view is handed; every listener it adds ends with `signal`. */
export interface PdfParts {
  readonly doc: PDFDocumentProxy;
  readonly viewer: PageViewer;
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

/**
 * The document's page count. pdf.js counts only the pages up to a break in the page tree (a
 * missing object): the count the tree declares stands then, each page past the break shown as
 * one that cannot be drawn. A tree whose count was merely wrong reads to its end, and keeps what
 * pdf.js found.
 */
async function pageCount(doc: PDFDocumentProxy, declared: number): Promise<number> {
  const found = doc.numPages;
  if (!(declared > found && declared <= MAX_DECLARED_PAGES)) return found;
  try {
    await doc.getPage(found);
    return found;
  } catch {
    return declared;
  }
}

/** What the view hears from `openPdf` before the pages are laid out. */
interface PdfOpening {
  /** The document's page count, as soon as the document is read; says the page to open at. */
  counted(count: number): number;
  /** A page (from 1) whose picture was left out for its size. */
  tooLarge(page: number): void;
}

/**
 * Hears what the worker's watch posts (`pdf/worker-watch.ts`): a page whose picture was left out
 * goes to `opening` once; the answer is the page count the document declares (0 until posted).
 */
function listenToWorker(port: Worker, signal: AbortSignal, opening: PdfOpening): () => number {
  const dropped = new Set<number>();
  let declared = 0;
  port.addEventListener(
    'message',
    (e: MessageEvent<Partial<ImageDroppedMessage & PagesDeclaredMessage>>) => {
      if (typeof e.data?.pagesDeclared === 'number') declared = e.data.pagesDeclared;
      const index = e.data?.imageDroppedOnPage;
      if (typeof index !== 'number' || dropped.has(index + 1)) return;
      dropped.add(index + 1);
      opening.tooLarge(index + 1);
    },
    { signal },
  );
  return () => declared;
}

/** The scrolling box the pages are laid out in, and the pages' own box inside it. */
function pageBox(container: HTMLElement): { wrap: HTMLDivElement; inner: HTMLDivElement } {
  const wrap = document.createElement('div');
  wrap.className = 'pdf-viewer';
  const inner = document.createElement('div');
  inner.className = 'pdfViewer';
  wrap.appendChild(inner);
  container.appendChild(wrap);
  return { wrap, inner };
}

/**
 * Opens the PDF at `url` in a new box in `container`; a protected one without the right password
 * is refused in words. Page sizes and pages are read as they are shown, never all at once.
 */
export async function openPdf(
  container: HTMLElement,
  url: string,
  password: string | undefined,
  opening: PdfOpening,
): Promise<PdfParts> {
  const port = new Worker(workerUrl, { type: 'module', name: 'pdf.js' });
  const worker = new PDFWorker({ port: port as never });
  const ac = new AbortController();
  const signal = ac.signal;
  const declared = listenToWorker(port, signal, opening);
  // No reading ahead: pdf.js would otherwise fetch every page of a document of up to 5,000 pages
  // as soon as the first is drawn, and the whole file behind it.
  const task = getDocument({
    url,
    ...(password === undefined ? {} : { password }),
    worker,
    disableAutoFetch: true,
    maxImageSize: PAGE_PIXEL_BUDGET,
  });
  const stopWorker = () => {
    ac.abort();
    worker.destroy();
    port.terminate();
  };
  let doc: PDFDocumentProxy;
  try {
    doc = await task.promise;
  } catch (err) {
    await task.destroy().catch(() => {});
    stopWorker();
    if (isPasswordError(err)) {
      console.error('pdf password', logUrl(url), err);
      throw new Error(password === undefined ? NEED_PASSWORD_TEXT : WRONG_PASSWORD_TEXT);
    }
    throw err;
  }
  const count = await pageCount(doc, declared());
  const startPage = opening.counted(count);
  const { wrap, inner } = pageBox(container);

  const eventBus = new EventBus();
  // A web link in a PDF opens in a new browsing context, which the application hands to the
  // system browser; following it in place would replace the reader itself.
  const linkService = new PDFLinkService({ eventBus, externalLinkTarget: LINK_TARGET_BLANK });
  const viewer = new PageViewer({
    container: wrap,
    viewer: inner,
    eventBus,
    linkService,
    highlightColors: editorPalette(),
    maxCanvasPixels: CANVAS_PIXEL_BUDGET,
    l10n,
  });
  linkService.setViewer(viewer);

  let ui: UiManager | null = null;
  const on = (name: string, fn: (e: ViewerEvent) => void) => eventBus.on(name, fn as never, { signal } as never);
  on('annotationeditoruimanager', (e) => {
    ui = e.uiManager as UiManager;
  });

  const release = async () => {
    ac.abort();
    try {
      viewer.release();
      linkService.setDocument(null);
    } catch (err) {
      console.warn('pdf release', err);
    }
    await task.destroy().catch(() => {});
    stopWorker();
    wrap.remove();
  };

  try {
    linkService.setDocument(doc, null);
    await viewer.setDocument(doc, startPage, count);
  } catch (err) {
    await release();
    throw err;
  }

  viewer.currentScaleValue = 'page-fit';
  return { doc, viewer, wrap, count, signal, on, ui: () => ui, release };
}
