// pdf.js cannot run under Node: these tests put a small stand-in for the page viewer in its
// place and check what the page does with it. Real rendering is tested in Chromium.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Listener = { fn: (e: Record<string, unknown>) => void; once?: boolean };

const pdf = vi.hoisted(() => ({
  getDocument: null as unknown as (src: Record<string, unknown>) => {
    promise: Promise<unknown>;
    destroy: () => Promise<void>;
  },
  viewers: [] as unknown[],
  /** While set, a document handed to the viewer is not shown until `layOut` is called. */
  holdLayout: false,
  layOut: () => {},
}));

vi.mock('pdfjs-dist', () => ({
  AnnotationEditorType: { NONE: 0, FREETEXT: 3, HIGHLIGHT: 9, STAMP: 13, INK: 15 },
  PixelsPerInch: { PDF_TO_CSS_UNITS: 96 / 72 },
  PDFWorker: class {
    constructor(public opts: { port: unknown }) {}
    destroy() {}
  },
  getDocument: (src: Record<string, unknown>) => pdf.getDocument(src),
}));
vi.mock('pdfjs-dist/web/pdf_viewer.css', () => ({}));
vi.mock('./worker?worker&url', () => ({ default: '/worker.js' }));
vi.mock('pdfjs-dist/web/pdf_viewer.mjs', () => {
  class EventBus {
    private l = new Map<string, Listener[]>();
    on(name: string, fn: Listener['fn'], opts: { once?: boolean; signal?: AbortSignal } = {}) {
      const entry = { fn, once: opts.once };
      this.l.set(name, [...(this.l.get(name) ?? []), entry]);
      opts.signal?.addEventListener('abort', () =>
        this.l.set(
          name,
          (this.l.get(name) ?? []).filter((x) => x !== entry),
        ),
      );
    }
    dispatch(name: string, e: Record<string, unknown> = {}) {
      for (const x of [...(this.l.get(name) ?? [])]) {
        if (x.once)
          this.l.set(
            name,
            (this.l.get(name) ?? []).filter((y) => y !== x),
          );
        x.fn(e);
      }
    }
  }
  class PDFLinkService {
    setViewer() {}
    setDocument() {}
  }
  return { EventBus, PDFLinkService };
});
vi.mock('./page-viewer', () => {
  type Bus = { dispatch(name: string, e?: Record<string, unknown>): void };
  class PageViewer {
    eventBus: Bus;
    pagesCount = 0;
    currentScale = 1;
    currentScaleValue: string | number = 'auto';
    private page = 1;
    mode = 0;
    ui = {
      updateParams: vi.fn(),
      undo: vi.fn(),
      redo: vi.fn(),
      delete: vi.fn(),
      getEditors: () => [],
      getLayer: () => undefined,
      commitOrRemove: vi.fn(),
    };
    constructor(public opts: { eventBus: Bus }) {
      this.eventBus = opts.eventBus;
      const self = this;
      Object.defineProperty(this, 'currentScaleValue', {
        get: () => self.scaleValue,
        set: (v: string) => {
          self.scaleValue = v;
          self.scale = v === 'page-fit' ? self.fit : v === 'page-width' ? 1.8 : self.scale;
          self.eventBus.dispatch('scalechanging', { scale: self.scale });
        },
      });
      Object.defineProperty(this, 'currentScale', {
        get: () => self.scale,
        set: (v: number) => {
          self.scale = v;
          self.scaleValue = String(v);
          self.eventBus.dispatch('scalechanging', { scale: v });
        },
      });
      pdf.viewers.push(this);
    }
    scaleValue = 'auto';
    scale = 1;
    /** The page-fit scale of the page shown in the window as it is. */
    fit = 1.2;
    pageFitScale() {
      return this.fit;
    }
    get currentPageNumber() {
      return this.page;
    }
    set currentPageNumber(n: number) {
      if (n === this.page) return;
      const previous = this.page;
      this.page = n;
      this.eventBus.dispatch('pagechanging', { pageNumber: n, previous });
    }
    get annotationEditorMode(): number {
      return this.mode;
    }
    set annotationEditorMode(v: { mode: number } | number) {
      const mode = typeof v === 'number' ? v : v.mode;
      this.mode = mode;
      this.eventBus.dispatch('annotationeditormodechanged', { mode });
    }
    increaseScale() {
      this.currentScale = this.scale * 1.1;
    }
    decreaseScale() {
      this.currentScale = this.scale / 1.1;
    }
    /** The page the document was first shown at. */
    startedAt = -1;
    released = false;
    setDocument(doc: { numPages: number }, startPage = 1) {
      this.pagesCount = doc.numPages;
      this.page = startPage;
      this.startedAt = startPage;
      this.eventBus.dispatch('annotationeditoruimanager', { uiManager: this.ui });
      return new Promise<void>((resolve) => {
        const layOut = () => {
          this.eventBus.dispatch('pagesinit', {});
          resolve();
        };
        if (pdf.holdLayout) pdf.layOut = layOut;
        else setTimeout(layOut, 0);
      });
    }
    release() {
      this.released = true;
    }
  }
  return { PageViewer, UNREADABLE_PAGE_TEXT: '이 쪽은 손상되어 표시할 수 없습니다.' };
});

import { readManifest } from '../manifest';
import { loadPageMarkup, fixBox } from '../testutil';
import type { ViewContext, ViewHandle } from '../types';
import { IMAGE_TOO_LARGE_TEXT } from './pages';
import { initPdfViewer, NEED_PASSWORD_TEXT, WRONG_PASSWORD_TEXT } from './view';

/** pdf.js's worker: whoever listens to it hears what the test posts as the worker. */
class FakeWorker extends EventTarget {
  static last: FakeWorker | null = null;
  terminated = false;
  constructor(public url: string) {
    super();
    FakeWorker.last = this;
  }
  post(data: unknown) {
    this.dispatchEvent(new MessageEvent('message', { data }));
  }
  terminate() {
    this.terminated = true;
  }
}
vi.stubGlobal('Worker', FakeWorker);

interface FakeViewer {
  startedAt: number;
  currentPageNumber: number;
  currentScale: number;
  currentScaleValue: string;
  annotationEditorMode: number;
  fit: number;
  eventBus: { dispatch(name: string, e?: Record<string, unknown>): void };
  ui: { updateParams: ReturnType<typeof vi.fn> };
}

function fakeDoc(numPages: number, outline: unknown[] = []) {
  return {
    numPages,
    getOutline: async () => outline,
    getDestination: async (name: string) => (name === 'known' ? [{ num: 9, gen: 0 }] : null),
    getPageIndex: async (ref: { num: number }) => {
      if (ref.num === 9) return 2;
      throw new Error('no such page');
    },
    getPage: async () => ({
      getTextContent: async () => ({ items: [] }),
      getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale }),
    }),
  };
}

describe('initPdfViewer', () => {
  let pages: [number, number][];
  let handle: ViewHandle | null;
  let opened: Record<string, unknown>[];

  const ctx = (
    manifest: Record<string, unknown> = { readingOrder: [{ href: 'book.pdf', type: 'application/pdf' }] },
  ): ViewContext => ({
    container: document.getElementById('reader-container')!,
    baseUrl: 'http://127.0.0.1/pub/manifest.json',
    manifest: readManifest(manifest),
    bookId: 'p1',
    rtl: () => false,
    setPage: (p, t) => void pages.push([p, t]),
  });
  const viewer = () => pdf.viewers.at(-1) as FakeViewer;
  const serve = (doc: unknown) => {
    pdf.getDocument = (src) => {
      opened.push(src);
      return {
        promise: doc instanceof Error || (doc as { name?: string })?.name ? Promise.reject(doc) : Promise.resolve(doc),
        destroy: async () => {},
      };
    };
  };

  beforeEach(() => {
    loadPageMarkup();
    localStorage.clear();
    pdf.holdLayout = false;
    pages = [];
    opened = [];
    handle = null;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(async () => {
    await handle?.cleanup();
    vi.restoreAllMocks();
  });

  it.each([
    [{}, NEED_PASSWORD_TEXT],
    [{ password: '' }, NEED_PASSWORD_TEXT],
    [{ password: 'nope' }, WRONG_PASSWORD_TEXT],
  ])('a password failure with %j fails with its text', async (extra, text) => {
    serve(Object.assign(new Error('No password given'), { name: 'PasswordException' }));
    await expect(initPdfViewer(ctx({ readingOrder: [{ type: 'application/pdf' }], ...extra }))).rejects.toThrow(text);
    expect(opened[0].url).toBe('http://127.0.0.1/pub/publication.pdf');
    expect(opened[0].password).toBe((extra as { password?: string }).password || undefined);
  });

  it.each([
    // the count the broken tree declares, whether pdf.js's last page reads, the total shown
    [5, false, 5],
    [5, true, 3],
    [2_000_000, false, 3],
  ])(
    'a page tree declaring %i pages of which pdf.js reaches 3 (its last readable: %s) shows %i',
    async (declared, readable, total) => {
      const doc = fakeDoc(3);
      const getPage = doc.getPage;
      doc.getPage = async (n?: number) => {
        if (n === 3 && !readable) throw new Error('Page dictionary kid reference points to wrong type of object.');
        return getPage();
      };
      serve(doc);
      const opening = initPdfViewer(ctx());
      FakeWorker.last!.post({ pagesDeclared: declared });
      handle = await opening;
      expect(pages[0]).toEqual([1, total]);
    },
  );

  it('passes other loading failures on unchanged', async () => {
    serve(new Error('Invalid PDF structure.'));
    await expect(initPdfViewer(ctx())).rejects.toThrow('Invalid PDF structure.');
  });

  it.each([
    ['40', 12],
    ['abc', 1],
    [null, 1],
    ['3', 3],
  ])('a stored page %j of 12 opens page %i', async (stored, want) => {
    if (stored !== null) localStorage.setItem('pdf:p1', stored);
    serve(fakeDoc(12));
    handle = await initPdfViewer(ctx());
    expect(viewer().currentPageNumber).toBe(want);
    expect(pages.at(-1)).toEqual([want, 12]);
    // Shown at that page from the start, never at page 1 first.
    expect(viewer().startedAt).toBe(want);
    expect(viewer().currentScaleValue).toBe('page-fit');
  });

  it('hooks turn and clamp pages and remember them', async () => {
    serve(fakeDoc(5));
    handle = await initPdfViewer(ctx());
    await handle.hooks.next();
    expect(localStorage.getItem('pdf:p1')).toBe('2');
    await handle.hooks.goto(3.6);
    expect(viewer().currentPageNumber).toBe(4);
    await handle.hooks.goto(99);
    expect(viewer().currentPageNumber).toBe(5);
    await handle.hooks.first();
    expect(pages.at(-1)).toEqual([1, 5]);
  });

  it('zoom: typed percentages of the fitted scale from 25 to 500, width button toggles', async () => {
    serve(fakeDoc(3));
    handle = await initPdfViewer(ctx());
    const input = document.getElementById('zoom-input') as HTMLInputElement;
    expect(input.value).toBe('100');
    for (const [text, shown, scale] of [
      ['250 %', '250', 1.2 * 2.5],
      ['20', '250', 1.2 * 2.5],
      ['600', '250', 1.2 * 2.5],
      ['abc', '250', 1.2 * 2.5],
      ['25', '25', 1.2 * 0.25],
    ] as const) {
      input.value = text;
      input.dispatchEvent(new Event('change'));
      expect(input.value).toBe(shown);
      expect(viewer().currentScale).toBeCloseTo(scale);
    }
    const w = document.getElementById('zoom-width-btn')!;
    w.click();
    expect(viewer().currentScaleValue).toBe('page-width');
    expect(w.getAttribute('aria-pressed')).toBe('true');
    expect(input.value).toBe('150');
    w.click();
    expect(viewer().currentScaleValue).toBe('page-fit');
    expect(w.getAttribute('aria-pressed')).toBe('false');
    expect(input.value).toBe('100');
    // A page of another size (or a smaller window): the field says what is on screen against the
    // new fit, and 100 fits again.
    input.value = '250';
    input.dispatchEvent(new Event('change'));
    viewer().fit = 0.6;
    viewer().eventBus.dispatch('pagerendered', { pageNumber: 2 });
    expect(input.value).toBe('500');
    input.value = '100';
    input.dispatchEvent(new Event('change'));
    expect(viewer().currentScaleValue).toBe('page-fit');
    expect(viewer().currentScale).toBeCloseTo(0.6);
    expect(input.value).toBe('100');
  });

  it('taps turn pages unless a tool is active; tools show their section and pass parameters', async () => {
    serve(fakeDoc(5));
    handle = await initPdfViewer(ctx());
    const wrap = document.querySelector('.pdf-viewer') as HTMLElement;
    fixBox(wrap, 800, 600);
    const tap = (x: number) => wrap.dispatchEvent(new MouseEvent('click', { clientX: x, clientY: 100, bubbles: true }));
    tap(700);
    expect(viewer().currentPageNumber).toBe(2);
    tap(400);
    expect(viewer().currentPageNumber).toBe(2);

    const hl = document.querySelector('.annot-mode[data-mode="9"]') as HTMLElement;
    hl.click();
    expect(viewer().annotationEditorMode).toBe(9);
    expect(hl.getAttribute('aria-pressed')).toBe('true');
    expect(document.getElementById('pdf-annot-tools')!.classList.contains('annot-editing')).toBe(true);
    const pop = document.getElementById('pdf-annot-params')!;
    expect(pop.hidden).toBe(false);
    expect(
      [...pop.querySelectorAll<HTMLElement>('[data-for]')].filter((s) => !s.hidden).map((s) => s.dataset.for),
    ).toEqual(['9']);
    tap(700);
    expect(viewer().currentPageNumber).toBe(2);

    (document.querySelector('.annot-chip[data-color="#a9d4ff"]') as HTMLElement).click();
    expect(viewer().ui.updateParams).toHaveBeenCalledWith(31, '#a9d4ff');
    expect(document.querySelector('.annot-chip.active')!.getAttribute('data-color')).toBe('#a9d4ff');

    hl.click();
    expect(viewer().annotationEditorMode).toBe(0);
    expect(pop.hidden).toBe(true);
    (document.querySelector('.annot-mode[data-mode="15"]') as HTMLElement).click();
    const opacity = document.getElementById('pdf-ink-opacity') as HTMLInputElement;
    opacity.value = '45';
    opacity.dispatchEvent(new Event('input', { bubbles: true }));
    expect(viewer().ui.updateParams).toHaveBeenCalledWith(23, 0.45);
    expect(opacity.parentElement!.querySelector('output')!.textContent).toBe('45%');

    await handle.cleanup();
    handle = null;
    expect(document.getElementById('pdf-annot-tools')!.classList.contains('annot-editing')).toBe(false);
    expect(pop.hidden).toBe(true);
    expect(document.querySelector('.pdf-viewer')).toBeNull();
  });

  it('the outline becomes the contents; unresolved destinations point to page 1', async () => {
    serve(
      fakeDoc(5, [
        { title: 'Named', dest: 'known', items: [{ title: '', dest: [{ num: 1, gen: 0 }] }] },
        { title: 'Lost', dest: 'unknown' },
        { title: 'Index', dest: [3, { name: 'XYZ' }] },
      ]),
    );
    handle = await initPdfViewer(ctx());
    await vi.waitFor(() => expect(handle!.toc!.length).toBe(3));
    expect(handle.toc).toEqual([
      { title: 'Named', page: 3, children: [{ title: '(제목 없음)', page: 1 }] },
      { title: 'Lost', page: 1 },
      { title: 'Index', page: 4 },
    ]);
  });

  it('shows the page total from the document before its pages are laid out, reading no page ahead', async () => {
    serve(fakeDoc(100_000));
    pdf.holdLayout = true;
    const opening = initPdfViewer(ctx());
    await vi.waitFor(() => expect(pages).toEqual([[1, 100_000]]));
    expect(opened[0]).toMatchObject({ disableAutoFetch: true });
    expect(opened[0].maxImageSize).toBeGreaterThan(0);
    expect(viewer().startedAt).toBe(1);
    pdf.layOut();
    handle = await opening;
    expect(pages.at(-1)).toEqual([1, 100_000]);
  });

  it('a page that lost its picture for its size says so while it is shown; the worker ends with the view', async () => {
    serve(fakeDoc(3));
    handle = await initPdfViewer(ctx());
    const worker = FakeWorker.last!;
    const note = () => document.querySelector('.pdf-page-note') as HTMLElement;
    expect(note().hidden).toBe(true);
    worker.post({ imageDroppedOnPage: 0 });
    expect(note().hidden).toBe(false);
    expect(note().textContent).toBe(IMAGE_TOO_LARGE_TEXT);
    await handle.hooks.next();
    expect(viewer().currentPageNumber).toBe(2);
    expect(note().hidden).toBe(true);
    // Messages that are pdf.js's own are not taken for a lost picture.
    worker.post({ sourceName: 'worker', targetName: 'main', action: 'ready' });
    worker.post({ imageDroppedOnPage: 2 });
    expect(note().hidden).toBe(true);
    await handle.hooks.next();
    expect(note().hidden).toBe(false);
    await handle.cleanup();
    handle = null;
    expect(note()).toBeNull();
    expect(worker.terminated).toBe(true);
  });
});
