import { afterEach, describe, expect, it, vi } from 'vitest';

// No layout here: each chapter is a document of a fixed height, the text at the top of the
// screen is whatever `shown.offset` says, and text offset k lies k pixels under its chapter's top.
let chapterHeight = 5000;
const shown = { offset: 0 };
/** While set, chapters wait to load: a relayout's measuring is under way. */
let gate: Promise<void> | null = null;

vi.mock('../pages/frames', () => ({
  // A box in the frame's stead: the test environment loads no frames.
  bookFrame: () => document.createElement('div'),
  chapterFrameTitle: () => 'chapter',
  readChapterText: async (_pub: unknown, href: string) => href,
  parseChapter: () => document.implementation.createHTMLDocument('chapter'),
  prepareChapter: (_doc: unknown, href: string) => href,
  objectUrl: (href: string) => href,
  styleOf: () => ({ leading: [], sheets: [], rootStyle: '' }),
  settleDocument: async () => {},
  loadFrame: async (frame: HTMLIFrameElement) => {
    if (gate) await gate;
    const doc = document.implementation.createHTMLDocument('chapter');
    doc.body.textContent = 'text';
    Object.defineProperty(doc.documentElement, 'scrollHeight', { value: chapterHeight });
    Object.defineProperty(frame, 'contentDocument', { value: doc, configurable: true });
    return { document: doc } as unknown as Window;
  },
}));

vi.mock('../text/anchor', () => ({
  // A chapter's first text is asked for with a side that puts every box on the screen; the text
  // at the top of the screen with one that puts boxes above it before it.
  firstShownOffset: (_doc: Document, side: (r: DOMRectReadOnly) => number | null) =>
    side(new DOMRect(0, -10, 1, 1)) === 0 ? 0 : shown.offset,
  rectAtOffset: (_doc: Document, offset: number) => new DOMRect(0, offset, 1, 1),
  occurrenceOffset: () => null,
}));

const { ContinuousScrollView } = await import('./view');

const HREFS = ['c1.xhtml', 'c2.xhtml', 'c3.xhtml'];

async function openView() {
  const container = document.createElement('div');
  document.body.appendChild(container);
  const view = new ContinuousScrollView({
    container,
    pub: { linkWithRel: () => undefined } as never,
    hrefs: HREFS,
    start: HREFS[0],
    weights: [1, 1, 1],
    styleDoc: () => null,
    decorate: () => {},
    onPosition: () => {},
  });
  // The column's scroll position as set: no layout bounds it here.
  Object.defineProperty(view.root, 'scrollTop', { value: 0, writable: true });
  view.root
    .querySelectorAll('.cont-item')
    .forEach((item, i) => Object.defineProperty(item, 'offsetTop', { get: () => view.offsetOf(i) }));
  await view.init();
  await vi.waitFor(() => expect(view.measuring).toBe(false));
  return view;
}

describe('ContinuousScrollView relayout', () => {
  afterEach(() => {
    gate = null;
    document.body.replaceChildren();
  });

  it.each([
    ['a move asked for meanwhile is made on the new heights, in place of the return', true, 6000],
    ['without a move, the text noted when it began is shown again', false, 120],
  ])('relayout after a font change: %s', async (_, moves, top) => {
    chapterHeight = 5000;
    const view = await openView();
    shown.offset = 120;
    let release = () => {};
    gate = new Promise((r) => (release = r));
    chapterHeight = 6000;
    const relayout = view.relayout();
    if (moves) view.goToLocator(HREFS[1], 0);
    gate = null;
    release();
    await relayout;
    expect(view.heights).toEqual([6000, 6000, 6000]);
    expect(view.root.scrollTop).toBe(top);
    view.destroy();
  });
});
