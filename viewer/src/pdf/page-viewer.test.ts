// The one-page viewer with pdf.js's page view and editor manager replaced by stand-ins that
// count what is made: whatever the document's length, one page view at a time.

import { beforeEach, describe, expect, it, vi } from 'vitest';

const made = vi.hoisted(() => ({
  views: [] as {
    id: number;
    scale: number;
    div: HTMLElement;
    destroyed: boolean;
    editing: boolean;
    draws: number;
    renderingState: number;
  }[],
  managers: [] as { destroyed: boolean; modes: number[] }[],
}));

vi.mock('pdfjs-dist', () => ({
  AnnotationEditorType: { DISABLE: -1, NONE: 0, INK: 15 },
  PixelsPerInch: { PDF_TO_CSS_UNITS: 96 / 72 },
  RenderingCancelledException: class extends Error {},
  AnnotationEditorUIManager: class {
    destroyed = false;
    modes: number[] = [];
    constructor() {
      made.managers.push(this);
    }
    async updateMode(mode: number) {
      this.modes.push(mode);
    }
    destroy() {
      this.destroyed = true;
    }
  },
}));
vi.mock('pdfjs-dist/web/pdf_viewer.mjs', () => ({
  PDFPageView: class {
    id: number;
    scale: number;
    div = document.createElement('div');
    destroyed = false;
    editing = false;
    draws = 0;
    renderingState = 0;
    viewport = { viewBox: [0, 0, 612, 792], convertToViewportPoint: (x: number, y: number) => [x, 792 - y] };
    constructor(private o: { id: number; scale: number; eventBus: { dispatch(n: string, e: unknown): void } }) {
      this.id = o.id;
      this.scale = o.scale;
      this.div.className = 'page';
      made.views.push(this);
    }
    setPdfPage() {}
    toggleEditingMode(on: boolean) {
      this.editing = on;
    }
    hasEditableAnnotations() {
      return false;
    }
    update({ scale }: { scale?: number }) {
      if (scale) this.scale = scale;
      this.renderingState = 0;
    }
    async draw() {
      this.draws++;
      this.renderingState = 3;
      this.o.eventBus.dispatch('annotationeditorlayerrendered', { pageNumber: this.id });
    }
    destroy() {
      this.destroyed = true;
    }
  },
}));

import { fitScale, steppedScale } from './page-scale';
import { PageViewer } from './page-viewer';

const CSS = 96 / 72;
const BOX = { width: 800, height: 600 };

class Bus {
  events: [string, Record<string, unknown>][] = [];
  private l = new Map<string, ((e: Record<string, unknown>) => void)[]>();
  on(name: string, fn: (e: Record<string, unknown>) => void) {
    this.l.set(name, [...(this.l.get(name) ?? []), fn]);
  }
  dispatch(name: string, e: Record<string, unknown> = {}) {
    this.events.push([name, e]);
    for (const fn of this.l.get(name) ?? []) fn(e);
  }
  named(name: string) {
    return this.events.filter(([n]) => n === name).map(([, e]) => e);
  }
}

/** A document whose pages are letter size but page 3, which is landscape; page reads can be held. */
function fakeDoc(numPages: number) {
  const held = new Map<number, () => void>();
  const doc = {
    numPages,
    hold: false,
    reads: [] as number[],
    held,
    annotationStorage: { resetModifiedIds: vi.fn() },
    getOptionalContentConfig: async () => ({}),
    getPage(n: number) {
      doc.reads.push(n);
      const [w, h] = n === 3 ? [792, 612] : [612, 792];
      const page = { getViewport: ({ scale }: { scale: number }) => ({ width: w * scale, height: h * scale }) };
      if (!doc.hold) return Promise.resolve(page);
      return new Promise((resolve) => held.set(n, () => resolve(page)));
    },
  };
  return doc;
}

function setup(numPages: number) {
  const container = document.createElement('div');
  Object.defineProperty(container, 'clientWidth', { value: BOX.width });
  Object.defineProperty(container, 'clientHeight', { value: BOX.height });
  const inner = document.createElement('div');
  container.appendChild(inner);
  document.body.replaceChildren(container);
  const bus = new Bus();
  const viewer = new PageViewer({
    container,
    viewer: inner,
    eventBus: bus as never,
    linkService: {} as never,
    highlightColors: 'yellow=#ff0',
    maxCanvasPixels: 1000,
    l10n: {},
  });
  const doc = fakeDoc(numPages);
  const live = () => made.views.filter((v) => !v.destroyed);
  const shownIds = () => [...inner.querySelectorAll('.page')].map((d) => made.views.find((v) => v.div === d)!.id);
  return { viewer, doc, bus, container, inner, live, shownIds };
}

const letterFit = Math.min(BOX.width / (612 * CSS), BOX.height / (792 * CSS));

describe('PageViewer', () => {
  beforeEach(() => {
    made.views.length = 0;
    made.managers.length = 0;
  });

  it('opens a document of 100,000 pages with one page view, at the page asked for, fitted to the box', async () => {
    const { viewer, doc, bus, inner, shownIds } = setup(100_000);
    await viewer.setDocument(doc as never, 70_000);
    expect(made.views).toHaveLength(1);
    expect(doc.reads).toEqual([70_000]);
    expect(shownIds()).toEqual([70_000]);
    expect(viewer.currentPageNumber).toBe(70_000);
    expect(viewer.currentScale).toBeCloseTo(letterFit);
    expect(made.views[0].scale).toBeCloseTo(letterFit);
    expect(Number(inner.style.getPropertyValue('--scale-factor'))).toBeCloseTo(letterFit * CSS);
    expect(made.views[0].draws).toBe(1);
    expect(bus.named('annotationeditoruimanager')).toHaveLength(1);
    expect(bus.named('pagesinit')).toHaveLength(1);
    // The toolbar hears the editor's mode once the first page's editor layer is drawn.
    expect(bus.named('annotationeditormodechanged')).toEqual([{ source: viewer, mode: 0 }]);
  });

  it('turns with one view at a time, the page left dropped; pages outside the document are refused', async () => {
    const { viewer, doc, bus, live, shownIds } = setup(5);
    await viewer.setDocument(doc as never);
    for (const [to, shown, previous] of [
      [2, 2, 1],
      [5, 5, 2],
      [0, 5, null],
      [6, 5, null],
      [2.5, 5, null],
      [1, 1, 5],
    ] as const) {
      const before = bus.named('pagechanging').length;
      viewer.currentPageNumber = to;
      await vi.waitFor(() => expect(shownIds()).toEqual([shown]));
      expect(viewer.currentPageNumber).toBe(shown);
      const changes = bus.named('pagechanging').slice(before);
      expect(changes).toEqual(previous === null ? [] : [expect.objectContaining({ pageNumber: to, previous })]);
      expect(live().map((v) => v.id)).toEqual([shown]);
    }
    expect(made.views.map((v) => v.id)).toEqual([1, 2, 5, 1]);
    expect(viewer.nextPage()).toBe(true);
    await vi.waitFor(() => expect(shownIds()).toEqual([2]));
    viewer.currentPageNumber = 5;
    expect(viewer.nextPage()).toBe(false);
  });

  it('of quick turns, only the last page asked for is shown, whatever order its page reads end in', async () => {
    const { viewer, doc, live, shownIds } = setup(10);
    await viewer.setDocument(doc as never);
    doc.hold = true;
    viewer.currentPageNumber = 2;
    viewer.currentPageNumber = 3;
    viewer.currentPageNumber = 4;
    doc.held.get(4)!();
    await vi.waitFor(() => expect(shownIds()).toEqual([4]));
    doc.held.get(2)!();
    doc.held.get(3)!();
    await new Promise((r) => setTimeout(r, 0));
    expect(shownIds()).toEqual([4]);
    expect(made.views.map((v) => v.id)).toEqual([1, 4]);
    expect(live()).toHaveLength(1);
  });

  it('zooms the one view: fits by name, numbers, steps, each announced', async () => {
    const { viewer, doc, bus, inner } = setup(100_000);
    await viewer.setDocument(doc as never);
    // The page is first shown fitted: the editor manager hears that scale.
    expect(bus.named('scalechanging').map((e) => e.presetValue)).toEqual(['page-fit']);
    bus.events.length = 0;
    const scales = () => bus.named('scalechanging').map((e) => [Number((e.scale as number).toFixed(4)), e.presetValue]);
    const r = (x: number) => Number(x.toFixed(4));
    viewer.currentScaleValue = 'page-fit';
    viewer.currentScaleValue = 'page-width';
    viewer.currentScale = 2;
    viewer.increaseScale();
    viewer.decreaseScale();
    viewer.currentScaleValue = '1.5';
    expect(scales()).toEqual([
      [r(letterFit), 'page-fit'],
      [r(BOX.width / (612 * CSS)), 'page-width'],
      [2, undefined],
      [2.2, undefined],
      [2, undefined],
      [1.5, undefined],
    ]);
    expect(viewer.currentScaleValue).toBe('1.5');
    expect(made.views).toHaveLength(1);
    expect(made.views[0].scale).toBe(1.5);
    // Each new scale draws the page again.
    expect(made.views[0].draws).toBe(6);
    expect(Number(inner.style.getPropertyValue('--scale-factor'))).toBeCloseTo(1.5 * CSS);
  });

  it('a fitted scale follows a page of another size; a typed one stays', async () => {
    const { viewer, doc, bus } = setup(5);
    await viewer.setDocument(doc as never, 2);
    viewer.currentPageNumber = 3;
    const landscapeFit = Math.min(BOX.width / (792 * CSS), BOX.height / (612 * CSS));
    await vi.waitFor(() => expect(viewer.currentScale).toBeCloseTo(landscapeFit));
    expect(bus.named('scalechanging').at(-1)!.scale).toBeCloseTo(landscapeFit);
    viewer.currentScale = 1.25;
    viewer.currentPageNumber = 4;
    await vi.waitFor(() => expect(made.views.at(-1)!.id).toBe(4));
    expect(made.views.at(-1)!.scale).toBe(1.25);
  });

  it('editor mode: announced once the manager has switched, and new page views start in it', async () => {
    const { viewer, doc, bus, shownIds } = setup(5);
    await viewer.setDocument(doc as never);
    viewer.annotationEditorMode = { mode: 15 };
    viewer.annotationEditorMode = { mode: 15 };
    await vi.waitFor(() => expect(bus.named('annotationeditormodechanged').at(-1)!.mode).toBe(15));
    expect(made.managers[0].modes).toEqual([15]);
    expect(made.views[0].editing).toBe(true);
    viewer.currentPageNumber = 2;
    await vi.waitFor(() => expect(shownIds()).toEqual([2]));
    expect(made.views.at(-1)!.editing).toBe(true);
    viewer.annotationEditorMode = { mode: 0 };
    expect(doc.annotationStorage.resetModifiedIds).toHaveBeenCalled();
    expect(made.views.at(-1)!.editing).toBe(false);
  });

  it('a link goes to its page; after release nothing is shown and the manager is gone', async () => {
    const { viewer, doc, shownIds, live, container } = setup(20_000);
    await viewer.setDocument(doc as never);
    viewer.scrollPageIntoView({ pageNumber: 19_999, destArray: [{ num: 1, gen: 0 }, { name: 'XYZ' }, 0, 700, null] });
    await vi.waitFor(() => expect(shownIds()).toEqual([19_999]));
    // Scrolled to the spot it names: 700 points up a 792-point page is 92 down from its top.
    expect(container.scrollTop).toBe(92);
    doc.hold = true;
    viewer.currentPageNumber = 7;
    viewer.release();
    doc.held.get(7)!();
    await new Promise((r) => setTimeout(r, 0));
    expect(shownIds()).toEqual([]);
    expect(live()).toEqual([]);
    expect(made.managers[0].destroyed).toBe(true);
  });
});

describe('page scale', () => {
  const letter = { width: 816, height: 1056 };
  it.each([
    ['page-fit', letter, 800, 600, 600 / 1056],
    ['page-fit', letter, 400, 1000, 400 / 816],
    ['page-width', letter, 800, 600, 800 / 816],
    ['page-height', letter, 800, 600, 600 / 1056],
    ['page-actual', letter, 800, 600, 1],
    ['auto', letter, 2000, 600, 1.25],
    ['auto', { width: 1056, height: 816 }, 800, 600, 600 / 816],
    ['1.5', letter, 800, 600, null],
    ['page-fit', letter, 0, 600, null],
    ['page-fit', { width: 0, height: 0 }, 800, 600, null],
  ])('%s of a %j page in %i×%i is %s', (value, page, w, h, want) => {
    const got = fitScale(value, page, w, h);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want);
  });

  it.each([
    [1, 1, 1.1],
    [1, -1, 0.9],
    [2, 1, 2.2],
    [0.15, -1, 0.1],
    [0.1, -1, 0.1],
    [24.5, 1, 25],
    [1.23, 1, 1.4],
  ] as const)('a step from %s towards %i is %s', (from, dir, want) => {
    expect(steppedScale(from, dir)).toBeCloseTo(want);
  });
});
