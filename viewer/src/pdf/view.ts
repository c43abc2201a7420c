// The PDF view: one page at a time drawn by pdf.js, fitted to the window, with
// zoom, the outline as contents, a search over the pages' text and pdf.js's
// annotation editor, whose work PdfAnnotationSync keeps in the book's sidecar.
// Each of those is a part of its own; this module opens the book and joins them.

import { isNativeBook } from '../book';
import { readBookData, writeBookData } from '../bookdata';
import { inApp } from '../bridge';
import { annotsLoad, annotsSave, guardBookSwap } from '../commands';
import { DONE, setStatus } from '../status';
import type { ViewContext, ViewHandle } from '../types';
import { resetZoomControls } from '../media/zoom';
import { isInsidePublication } from '../epub/frame-policy';
import { PdfAnnotationSync, type EditorManagerLike } from './annotations';
import { wireAnnotationTools } from './annotate';
import { wireGestures } from './gestures';
import { outlineToc } from './outline';
import { clampPage, IMAGE_TOO_LARGE_TEXT, openPdf, parseStoredPage, type PdfParts } from './pages';
import { UNREADABLE_PAGE_TEXT } from './page-viewer';
import { PdfTextSearch } from './search';
import { wireZoom } from './zoom';

const OUTSIDE_PDF_TEXT = '이 PDF 출판물은 자기 밖의 파일을 가리키고 있어 열지 않습니다.';

const NO_EDITOR: EditorManagerLike = { getEditors: () => [], getLayer: () => undefined, commitOrRemove: () => {} };

/** The status line says when the page shown cannot be read, until a page is drawn again. */
function sayUnreadablePages(on: PdfParts['on'], page: () => number): void {
  on('pageunreadable', (e) => {
    if (e.pageNumber === page()) setStatus(UNREADABLE_PAGE_TEXT);
  });
  on('pagerendered', () => {
    if (document.getElementById('status')?.textContent === UNREADABLE_PAGE_TEXT) setStatus(DONE);
  });
}

// The document's address; one that leaves the publication is never requested.
function documentUrl(ctx: ViewContext): string {
  const first = ctx.manifest.model.readingOrder.items[0]?.href ?? '';
  const url = new URL(first !== '' ? first : 'publication.pdf', ctx.baseUrl).href;
  if (!isInsidePublication(url, ctx.baseUrl)) throw new Error(OUTSIDE_PDF_TEXT);
  return url;
}

// In place of a page whose picture was too large: a word, over the page left without it.
function tooLargeNote(container: HTMLElement): HTMLElement {
  const note = document.createElement('div');
  note.className = 'pdf-page-note';
  note.setAttribute('role', 'status');
  note.textContent = IMAGE_TOO_LARGE_TEXT;
  note.hidden = true;
  container.appendChild(note);
  return note;
}

/**
 * The sync that keeps the document's annotations in the book's sidecar: it restores each page's
 * as its editor layer is made, and finishes a note still being typed when the window goes.
 */
function keepAnnotations(pdf: PdfParts, baseUrl: string, page: () => number): PdfAnnotationSync {
  // The pages whose editor layer was made, the only ones an annotation can have been drawn on.
  const layersMade = new Set<number>();
  const sync = new PdfAnnotationSync({
    ui: pdf.ui() ?? NO_EDITOR,
    pageCount: pdf.count,
    editablePages: () => layersMade,
    currentPageIndex: () => page() - 1,
    // The native side keeps annotations for the book it has open, whatever the page shows:
    // a PDF read from the web keeps its annotations for this session only.
    enabled: inApp() && isNativeBook(baseUrl, location.href),
    tellNotKept: inApp() && !isNativeBook(baseUrl, location.href),
    load: annotsLoad,
    save: annotsSave,
    setStatus,
  });
  const closing = () => void sync.windowClosing();
  for (const name of ['beforeunload', 'pagehide']) window.addEventListener(name, closing, { signal: pdf.signal });
  pdf.on('annotationeditorlayerrendered', (e) => {
    if (typeof e.pageNumber !== 'number') return;
    layersMade.add(e.pageNumber - 1);
    void sync.restorePage(e.pageNumber - 1);
  });
  return sync;
}

export async function initPdfViewer(ctx: ViewContext): Promise<ViewHandle> {
  const url = documentUrl(ctx);
  const password = ctx.manifest.password !== '' ? ctx.manifest.password : undefined;

  const stored = parseStoredPage(readBookData('pdf'));
  let page = 1;
  const note = tooLargeNote(ctx.container);
  const tooLarge = new Set<number>();
  const showNote = () => {
    note.hidden = !tooLarge.has(page);
  };
  let pdf;
  try {
    pdf = await openPdf(ctx.container, url, password, {
      // The total is known from the document itself: it shows before any page is laid out.
      counted: (n) => {
        page = clampPage(stored, n);
        ctx.setPage(page, n);
        return page;
      },
      tooLarge: (n) => {
        tooLarge.add(n);
        showNote();
      },
    });
  } catch (err) {
    note.remove();
    throw err;
  }
  const { doc, viewer, count, on } = pdf;
  const sync = keepAnnotations(pdf, ctx.baseUrl, () => page);
  const unguard = guardBookSwap({ before: () => sync.beforeReplace(), after: (r) => sync.afterReplace(r) });

  on('pagechanging', (e) => {
    if (typeof e.pageNumber !== 'number') return;
    page = e.pageNumber;
    showNote();
    ctx.setPage(page, count);
    writeBookData('pdf', String(page));
    void sync.pageChanging(typeof e.previous === 'number' ? e.previous - 1 : undefined);
  });
  sayUnreadablePages(on, () => page);

  const show = (n: number) => {
    viewer.currentPageNumber = clampPage(n, count);
  };
  const tools = wireAnnotationTools({ ...pdf, page: () => page, schedule: () => sync.schedule() });
  const detachSwipe = wireGestures({
    wrap: pdf.wrap,
    signal: pdf.signal,
    rtl: ctx.rtl,
    editing: () => tools.editing(),
    turn: (d) => show(page + d),
  });
  const stopZoom = wireZoom(viewer, on, pdf.signal);

  const searcher = new PdfTextSearch(count, async (n) => (await (await doc.getPage(n)).getTextContent()).items);
  const handle: ViewHandle = {
    hooks: {
      next: () => show(page + 1),
      prev: () => show(page - 1),
      goto: (n) => show(n),
      first: () => show(1),
      last: () => show(count),
      takesKey: (e) => tools.takesKey(e),
    },
    toc: [],
    search: (q) => searcher.search(q),
    async cleanup() {
      const flushed = sync.cleanup();
      unguard();
      detachSwipe();
      stopZoom();
      tools.reset();
      resetZoomControls();
      note.remove();
      await pdf.release();
      await flushed;
    },
  };
  outlineToc(doc)
    .then((toc) => {
      handle.toc = toc;
    })
    .catch((err) => console.warn('pdf outline', err));
  return handle;
}
