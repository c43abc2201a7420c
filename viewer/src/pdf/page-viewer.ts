// The PDF shown one page at a time, with a page view made only for the page on screen. pdf.js's
// own viewer makes a view for every page of the document when it is handed one, and goes over
// all of them again at every zoom: on a document of 100,000 pages that holds the window for
// seconds. Here opening, turning and zooming cost the same whatever the document's length.

import {
  AnnotationEditorType,
  AnnotationEditorUIManager,
  PixelsPerInch,
  RenderingCancelledException,
  type PDFDocumentProxy,
  type PDFPageProxy,
} from 'pdfjs-dist';
import type { EventBus, PDFLinkService } from 'pdfjs-dist/web/pdf_viewer.mjs';
import { PDFPageView } from 'pdfjs-dist/web/pdf_viewer.mjs';

import { fitScale, steppedScale, type PageBox } from './page-scale';

// pdf.js's text layer mode that lets the reader select text.
const TEXT_LAYER_ENABLED = 1;
// The page view's states once a drawing may start, and once it is done.
const RENDERING_INITIAL = 0;
const RENDERING_FINISHED = 3;

// The document's caches (pages' drawing data, fonts, pictures, in the window and in the worker)
// are let go after this many pages drawn, once the page on screen is drawn and the reader has
// rested this long: they would otherwise grow with every page read.
const CLEANUP_EVERY_PAGES = 20;
const CLEANUP_REST_MS = 300;

export const UNREADABLE_PAGE_TEXT = '이 쪽은 손상되어 표시할 수 없습니다.';

interface PageViewerOptions {
  /** The scrolling box. */
  container: HTMLDivElement;
  /** The element the page is put in, inside the box. */
  viewer: HTMLDivElement;
  eventBus: EventBus;
  linkService: PDFLinkService;
  /** The highlight colours offered, as pdf.js reads them ("name=#rrggbb,…"). */
  highlightColors: string;
  maxCanvasPixels: number;
  l10n: unknown;
}

/** Where a link asked to be taken on its page, in the page's own units. */
interface Spot {
  left: number | null;
  top: number | null;
}

/** The editor manager as this class drives it. */
interface EditorManager {
  updateMode(mode: number, editId?: string | null, isFromUser?: boolean): Promise<void>;
  destroy(): void;
}

/** The page on screen and its view. */
interface Shown {
  readonly number: number;
  readonly pdfPage: PDFPageProxy;
  readonly view: PDFPageView;
}

export class PageViewer {
  readonly container: HTMLDivElement;
  readonly viewer: HTMLDivElement;
  readonly eventBus: EventBus;
  readonly linkService: PDFLinkService;
  /** Never turned: the link service asks. */
  readonly pagesRotation = 0;
  readonly isInPresentationMode = false;
  private readonly o: PageViewerOptions;
  private doc: PDFDocumentProxy | null = null;
  private count = 0;
  private page = 1;
  private scale = 1;
  private scaleValue = 'page-fit';
  private shown: Shown | null = null;
  /** Counts the page changes: a page read after a later change was asked for is not shown. */
  private turn = 0;
  private spot: Spot | null = null;
  private editors: EditorManager | null = null;
  private editorMode: number = AnnotationEditorType.NONE;
  private contentConfig: Promise<unknown> | null = null;
  private readonly ac = new AbortController();
  private drawnSinceCleanup = 0;
  private cleanupTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly layerProperties: Record<string, unknown>;

  constructor(o: PageViewerOptions) {
    this.o = o;
    this.container = o.container;
    this.viewer = o.viewer;
    this.eventBus = o.eventBus;
    this.linkService = o.linkService;
    this.viewer.classList.add('removePageBorders');
    // What each page view's layers are given: read when a view draws, so always this document's.
    const self = this;
    this.layerProperties = {
      get annotationEditorUIManager() {
        return self.editors;
      },
      get annotationStorage() {
        return self.doc?.annotationStorage;
      },
      downloadManager: null,
      enableComment: false,
      enableScripting: false,
      get fieldObjectsPromise() {
        return self.doc?.getFieldObjects();
      },
      findController: null,
      get hasJSActionsPromise() {
        return self.doc?.hasJSActions();
      },
      get linkService() {
        return self.linkService;
      },
    };
  }

  get pagesCount(): number {
    return this.doc ? this.count : 0;
  }

  /**
   * Takes the document of `count` pages (pdf.js's own count by default) and shows `startPage` at
   * the current scale value; settles once that page's view is in place. Announces the editor
   * manager and "pagesinit" as pdf.js's viewer does.
   */
  async setDocument(doc: PDFDocumentProxy, startPage = 1, count = doc.numPages): Promise<void> {
    this.doc = doc;
    this.count = Math.max(1, count);
    this.page = Math.min(Math.max(1, Math.round(startPage)), this.count);
    this.contentConfig = doc.getOptionalContentConfig({ intent: 'display' });
    this.editors = new AnnotationEditorUIManager(
      this.container,
      this.viewer,
      null,
      null,
      null,
      null,
      this.eventBus,
      doc,
      null,
      this.o.highlightColors,
      false,
      false,
      false,
      null,
      null,
      true,
    ) as unknown as EditorManager;
    this.eventBus.dispatch('annotationeditoruimanager', { source: this, uiManager: this.editors });
    // The toolbar learns the mode once the first page can be edited.
    this.eventBus.on(
      'annotationeditorlayerrendered',
      () => this.eventBus.dispatch('annotationeditormodechanged', { source: this, mode: this.editorMode }),
      { once: true, signal: this.ac.signal } as never,
    );
    await this.show(this.page, ++this.turn);
    this.eventBus.dispatch('pagesinit', { source: this });
  }

  get currentPageNumber(): number {
    return this.page;
  }

  set currentPageNumber(n: number) {
    if (!this.doc || !Number.isInteger(n) || n < 1 || n > this.count) return;
    if (n === this.page) {
      if (!this.shown) void this.show(n, ++this.turn);
      return;
    }
    this.clearSelection();
    const previous = this.page;
    this.page = n;
    this.eventBus.dispatch('pagechanging', { source: this, pageNumber: n, pageLabel: null, previous });
    void this.show(n, ++this.turn);
  }

  get currentScale(): number {
    return this.scale;
  }

  set currentScale(v: number) {
    if (Number.isFinite(v) && v > 0) this.setScale(v, String(v));
  }

  get currentScaleValue(): string {
    return this.scaleValue;
  }

  set currentScaleValue(v: string) {
    const n = Number.parseFloat(v);
    if (n > 0) {
      this.setScale(n, String(v));
      return;
    }
    const box = this.pageBox();
    const fitted = box ? fitScale(v, box, this.container.clientWidth, this.container.clientHeight) : null;
    if (fitted !== null) this.setScale(fitted, v, true);
  }

  increaseScale(): void {
    this.setScale(steppedScale(this.scale, 1), '');
  }

  decreaseScale(): void {
    this.setScale(steppedScale(this.scale, -1), '');
  }

  get annotationEditorMode(): number {
    return this.editors ? this.editorMode : AnnotationEditorType.DISABLE;
  }

  set annotationEditorMode({ mode, editId = null }: { mode: number; editId?: string | null }) {
    const editors = this.editors;
    if (!editors || !this.doc) throw new Error('The annotation editor is not ready.');
    if (mode === this.editorMode) return;
    const doc = this.doc;
    const wasEditing = this.editorMode !== AnnotationEditorType.NONE;
    this.editorMode = mode;
    const editing = mode !== AnnotationEditorType.NONE;
    if (!editing) doc.annotationStorage.resetModifiedIds();
    const view = this.shown?.view;
    // A page with form fields draws them differently while editing: it is drawn again first.
    if (view && editing !== wasEditing && view.hasEditableAnnotations()) {
      view.toggleEditingMode(editing);
      this.draw(view);
    } else {
      view?.toggleEditingMode(editing);
    }
    void editors.updateMode(mode, editId, true).then(() => {
      if (mode === this.editorMode && doc === this.doc)
        this.eventBus.dispatch('annotationeditormodechanged', { source: this, mode });
    });
  }

  /** The optional content shown (layers a link may switch). */
  get optionalContentConfigPromise(): Promise<unknown> | null {
    return this.contentConfig;
  }

  set optionalContentConfigPromise(p: Promise<unknown>) {
    this.contentConfig = p;
    const view = this.shown?.view;
    if (!view) return;
    view.update({ optionalContentConfigPromise: p as never });
    this.draw(view);
  }

  /** A link's destination: its page, and where on it if it says. */
  scrollPageIntoView({ pageNumber, destArray = null }: { pageNumber: number; destArray?: unknown[] | null }): void {
    const [, kind, left, top] = Array.isArray(destArray) ? destArray : [];
    const name = (kind as { name?: unknown } | undefined)?.name;
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
    const at = (x: unknown, y: unknown): Spot => ({ left: num(x), top: num(y) });
    this.spot = name === 'XYZ' ? at(left, top) : name === 'FitH' || name === 'FitBH' ? at(null, left) : null;
    if (!Number.isInteger(pageNumber) || pageNumber < 1 || pageNumber > this.pagesCount) this.spot = null;
    else if (pageNumber === this.page && this.shown?.number === pageNumber) this.goToSpot(this.shown);
    else this.currentPageNumber = pageNumber;
  }

  pageLabelToPageNumber(): number | null {
    return null;
  }

  nextPage(): boolean {
    if (this.page >= this.pagesCount) return false;
    this.currentPageNumber = this.page + 1;
    return true;
  }

  previousPage(): boolean {
    if (this.page <= 1) return false;
    this.currentPageNumber = this.page - 1;
    return true;
  }

  /** Drops the page view, the editor manager and every listener of this viewer. */
  release(): void {
    this.ac.abort();
    if (this.cleanupTimer) clearTimeout(this.cleanupTimer);
    this.cleanupTimer = null;
    this.turn++;
    this.drop();
    this.editors?.destroy();
    this.editors = null;
    this.doc = null;
  }

  /**
   * The scale that fits the page on screen whole in the box as it is now, scroll bars that a zoom
   * brought or not; null before a page is shown.
   */
  pageFitScale(): number | null {
    const box = this.pageBox();
    return box ? fitScale('page-fit', box, this.container.offsetWidth, this.container.offsetHeight) : null;
  }

  /** The page on screen's size at scale 1, in CSS pixels. */
  private pageBox(): PageBox | null {
    const page = this.shown?.pdfPage;
    if (!page) return null;
    const v = page.getViewport({ scale: PixelsPerInch.PDF_TO_CSS_UNITS });
    return { width: v.width, height: v.height };
  }

  private setScale(scale: number, value: string, preset = false): void {
    if (!this.doc) return;
    this.scaleValue = value === '' ? String(scale) : value;
    const same = Math.abs(scale - this.scale) < 1e-12;
    if (!same) {
      this.clearSelection();
      this.scale = scale;
      const view = this.shown?.view;
      // Read before the page takes its new size.
      const centre = view ? this.centreOf(view.div) : null;
      this.viewer.style.setProperty('--scale-factor', String(scale * PixelsPerInch.PDF_TO_CSS_UNITS));
      if (view && centre) {
        view.update({ scale });
        this.draw(view);
        this.putCentreAt(view.div, centre);
      }
    } else if (!preset) {
      return;
    }
    this.eventBus.dispatch('scalechanging', { source: this, scale, presetValue: preset ? value : undefined });
  }

  /** Reads page `n` and puts its view in place of the one shown, unless another turn came first. */
  private async show(n: number, turn: number): Promise<void> {
    const doc = this.doc;
    if (!doc) return;
    let pdfPage: PDFPageProxy;
    try {
      pdfPage = await doc.getPage(n);
    } catch (err) {
      console.error('pdf page', n, err);
      if (turn === this.turn && doc === this.doc) this.showUnreadable(n);
      return;
    }
    if (turn !== this.turn || doc !== this.doc) return;
    // A fitted scale follows the page: pages of one document may differ in size.
    const v = pdfPage.getViewport({ scale: PixelsPerInch.PDF_TO_CSS_UNITS });
    const fitted = fitScale(this.scaleValue, v, this.container.clientWidth, this.container.clientHeight);
    const changed = fitted !== null && Math.abs(fitted - this.scale) >= 1e-12;
    if (fitted !== null) this.scale = fitted;
    this.viewer.style.setProperty('--scale-factor', String(this.scale * PixelsPerInch.PDF_TO_CSS_UNITS));
    const view = new PDFPageView({
      eventBus: this.eventBus,
      id: n,
      scale: this.scale,
      defaultViewport: pdfPage.getViewport({ scale: this.scale * PixelsPerInch.PDF_TO_CSS_UNITS }),
      optionalContentConfigPromise: (this.contentConfig ?? undefined) as never,
      textLayerMode: TEXT_LAYER_ENABLED,
      maxCanvasPixels: this.o.maxCanvasPixels,
      // A part of a zoomed page drawn sharper needs the scrolling watched; the page is drawn at
      // the resolution the budget allows instead.
      enableDetailCanvas: false,
      l10n: this.o.l10n as never,
      layerProperties: this.layerProperties,
    });
    view.setPdfPage(pdfPage);
    view.toggleEditingMode(this.editorMode !== AnnotationEditorType.NONE);
    this.drop();
    const shown: Shown = { number: n, pdfPage, view };
    this.shown = shown;
    this.viewer.replaceChildren(view.div);
    this.goToSpot(shown);
    this.draw(view);
    if (changed)
      this.eventBus.dispatch('scalechanging', { source: this, scale: this.scale, presetValue: this.scaleValue });
  }

  /** Scrolls to where a link pointed on the page shown, or else to the page's top left corner. */
  private goToSpot(shown: Shown): void {
    const spot = this.spot;
    this.spot = null;
    if (!spot) {
      this.container.scrollTop = 0;
      this.container.scrollLeft = 0;
      return;
    }
    const vp = shown.view.viewport;
    const [x, y] = vp.convertToViewportPoint(spot.left ?? 0, spot.top ?? vp.viewBox[3]);
    this.container.scrollLeft = shown.view.div.offsetLeft + (spot.left === null ? 0 : x);
    this.container.scrollTop = shown.view.div.offsetTop + (spot.top === null ? 0 : y);
  }

  /** Where on the page (as fractions of its size) the middle of the box is. */
  private centreOf(page: HTMLElement): { x: number; y: number } {
    const r = page.getBoundingClientRect();
    const box = this.container.getBoundingClientRect();
    const part = (at: number, start: number, size: number) =>
      size > 0 ? Math.min(1, Math.max(0, (at - start) / size)) : 0.5;
    return {
      x: part(box.left + this.container.clientWidth / 2, r.left, r.width),
      y: part(box.top + this.container.clientHeight / 2, r.top, r.height),
    };
  }

  /** Scrolls the box so that the point `centre` of the page is in its middle (as far as it can go). */
  private putCentreAt(page: HTMLElement, centre: { x: number; y: number }): void {
    const r = page.getBoundingClientRect();
    const box = this.container.getBoundingClientRect();
    this.container.scrollLeft += r.left + centre.x * r.width - (box.left + this.container.clientWidth / 2);
    this.container.scrollTop += r.top + centre.y * r.height - (box.top + this.container.clientHeight / 2);
  }

  private draw(view: PDFPageView): void {
    if (view.renderingState !== RENDERING_INITIAL) return;
    view.draw().then(
      () => this.drawn(view),
      (err: unknown) => {
        if (err instanceof RenderingCancelledException) return;
        console.error('pdf draw', view.id, err);
        if (this.shown?.view === view) this.tellUnreadable(this.shown.number, view.div);
      },
    );
  }

  /**
   * In place of a page that cannot be read: an empty page the size of the last one shown, saying
   * so, under the page's number (the page left is not kept on screen).
   */
  private showUnreadable(n: number): void {
    const last = this.viewer.querySelector<HTMLElement>('.page');
    const width = last?.style.width || '612px';
    const height = last?.style.height || '792px';
    this.drop();
    const div = document.createElement('div');
    div.className = 'page pdf-page-unreadable';
    div.dataset.pageNumber = String(n);
    div.style.width = width;
    div.style.height = height;
    this.viewer.replaceChildren(div);
    this.container.scrollTop = 0;
    this.container.scrollLeft = 0;
    this.tellUnreadable(n, div);
  }

  private tellUnreadable(n: number, page: HTMLElement): void {
    const note = document.createElement('div');
    note.className = 'pdf-page-unreadable-note';
    note.setAttribute('role', 'status');
    note.textContent = UNREADABLE_PAGE_TEXT;
    page.append(note);
    this.eventBus.dispatch('pageunreadable', { source: this, pageNumber: n });
  }

  /** A page was drawn: after enough of them, the document's caches are let go while the reader rests. */
  private drawn(view: PDFPageView): void {
    if (++this.drawnSinceCleanup < CLEANUP_EVERY_PAGES) return;
    if (this.cleanupTimer) clearTimeout(this.cleanupTimer);
    const turn = this.turn;
    this.cleanupTimer = setTimeout(() => {
      this.cleanupTimer = null;
      const doc = this.doc;
      if (!doc || turn !== this.turn || this.shown?.view !== view || view.renderingState !== RENDERING_FINISHED) return;
      this.drawnSinceCleanup = 0;
      // The loaded fonts go too: the worker forgets its fonts here and sends each one again for
      // the next page that uses it, which pdf.js then adds to the document's fonts a second time
      // (a system font even under a new name), so fonts kept would pile up with every cleanup.
      doc.cleanup().catch((err: unknown) => console.warn('pdf cleanup', err));
    }, CLEANUP_REST_MS);
  }

  /** Lets the page view go: its drawing stops, its layers go (the editors stay with the manager). */
  private drop(): void {
    const shown = this.shown;
    if (!shown) return;
    this.shown = null;
    try {
      shown.view.destroy();
    } catch (err) {
      console.warn('pdf page view', err);
    }
    shown.view.div.remove();
  }

  private clearSelection(): void {
    const sel = document.getSelection();
    if (!sel || sel.isCollapsed) return;
    for (let i = 0; i < sel.rangeCount; i++) {
      if (sel.getRangeAt(i).intersectsNode(this.viewer)) {
        sel.removeAllRanges();
        return;
      }
    }
  }
}
