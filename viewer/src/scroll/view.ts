// `ContinuousScrollView`: the whole EPUB as one vertical column. Every chapter's height
// is measured first in one hidden frame; only the chapters near the viewport hold a
// live frame. Mouse drags, page keys and links between chapters move the column.

import { isVerticalDocument, verticalScrollRules, type Publication } from '../epub/navigator';
import { keyAction } from '../turns';
import { linkDestination, sealLinks } from '../epub/links';
import { logUrl } from '../book';
import { highlightRules } from '../marks';
import { firstShownOffset, occurrenceOffset, rectAtOffset } from '../text/anchor';
import { elementScreenRect } from '../text/screen';
import {
  bookFrame,
  loadFrame,
  chapterFrameTitle,
  objectUrl,
  parseChapter,
  prepareChapter,
  readChapterText,
  settleDocument,
  styleOf,
} from '../pages/frames';
import {
  clampScroll,
  currentPage,
  estimatedHeights,
  dragSwallowsClick,
  mountRange,
  offsetOf,
  pageOffset,
  placeAt,
  placeOffset,
  sum,
  totalPages,
  wholeAbove,
} from './arith';

const SCROLL_DOC_CSS =
  'html,body{overflow:visible!important;height:auto!important;column-count:1!important;column-width:auto!important;}img,svg,a,picture,video{-webkit-user-drag:none;}';
const SETTLE_TAIL_MS = 50;
/** A place is noted this long after the column stops moving. */
const NOTE_PLACE_MS = 150;

interface ScrollPosition {
  page: number;
  total: number;
  href: string;
  progression: number;
  settled: boolean;
}

interface ScrollViewOptions {
  container: HTMLElement;
  pub: Publication;
  hrefs: string[];
  styleDoc: () => Document | null | undefined;
  decorate: (win: Window, href: string) => void;
  onPosition: (p: ScrollPosition) => void;
  /** A relayout has finished and its place is restored: moves may be made again. */
  onReady?: () => void;
  /** The chapter the reader starts in, measured first. */
  start?: string;
  /** Each chapter's share of the book (its positions), for heights not measured yet. */
  weights?: number[];
}

interface MountedChapter {
  frame: HTMLIFrameElement;
  observer?: ResizeObserver;
  /** The chapter's window once loaded, settled and painted; null when it went first. */
  ready: Promise<Window | null>;
}

/** Where the reader is, as text: chapter, text offset at the top of the screen, and progression. */
interface TextPlace {
  chapter: number;
  offset: number | null;
  progression: number;
}

export class ContinuousScrollView {
  readonly root: HTMLDivElement;
  private items: HTMLDivElement[] = [];
  heights: number[];
  private texts = new Map<string, string>();
  private mounted = new Map<number, MountedChapter>();
  private gen = 0;
  measuring = false;
  /** The chapters measured at the present width; the others have estimated heights. */
  private measured: boolean[] = [];
  /** Measuring the chapters left after the view became usable: moves are made meanwhile. */
  private filling = false;
  /** A page asked for while chapters were measured, and the move it was. */
  private pendingPage: { n: number; move: number } | null = null;
  destroyed = false;
  private rafPending = false;
  private manifestUrl: string;
  private dragCleanup: (() => void)[] = [];
  private relayingOut = false;
  private relayoutAgain = false;
  /** Counts the reader's moves: a move that waits for a chapter to load gives way to a later one. */
  private moves = 0;
  /** The text at the top of the screen, and the width the chapters had when it was noted. */
  private place: TextPlace | null = null;
  private placeWidth = 0;
  private placeTimer: ReturnType<typeof setTimeout> | undefined;
  /** A move asked for during a relayout, made when it is done (the latest wins). */
  private keptMove: (() => void) | null = null;

  constructor(private readonly o: ScrollViewOptions) {
    this.heights = o.hrefs.map(() => 0);
    this.manifestUrl = o.pub.linkWithRel('self')?.href ?? location.href;
    const root = document.createElement('div');
    root.className = 'cont-scroll';
    // The column itself takes the focus, so that its scrolling is the keyboard's too.
    root.tabIndex = 0;
    root.setAttribute('role', 'region');
    root.setAttribute('aria-label', '본문');
    o.hrefs.forEach((_, i) => {
      const item = document.createElement('div');
      item.className = 'cont-item';
      item.dataset.i = String(i);
      item.style.height = '0px';
      root.appendChild(item);
      this.items.push(item);
    });
    o.container.appendChild(root);
    this.root = root;
    this.dragCleanup.push(installDrag(root, root, (dy) => (root.scrollTop -= dy)));
    root.addEventListener('scroll', this.onScroll, { passive: true });
  }

  /**
   * Measures the chapter the reader starts in, gives the others heights estimated from their
   * share of the book and mounts the chapters near the viewport: the view can be used then. The
   * other chapters are measured after, each height replacing its estimate.
   */
  async init(): Promise<void> {
    const gen = ++this.gen;
    this.measuring = true;
    const start = Math.max(0, this.o.hrefs.indexOf((this.o.start ?? '').split('#')[0]));
    const f = this.measuringFrame();
    try {
      if (this.o.hrefs.length && !(await this.measureChapter(f, start, gen))) return;
    } finally {
      f.remove();
    }
    estimatedHeights(this.heights, this.measured, this.o.weights ?? [], this.viewport).forEach((h, i) =>
      this.setHeight(i, h, false),
    );
    this.filling = true;
    this.mountNear();
    this.report();
    void this.measureAll([start]);
  }

  get viewport(): number {
    return Math.max(1, this.root.clientHeight);
  }

  /** Measuring or laying out again. */
  get busy(): boolean {
    return (this.measuring && !this.filling) || this.relayingOut;
  }

  private onScroll = () => {
    if (this.rafPending || this.destroyed) return;
    this.rafPending = true;
    requestAnimationFrame(() => {
      this.rafPending = false;
      if (this.destroyed) return;
      this.mountNear();
      this.report();
    });
  };

  private report(): void {
    if (this.destroyed) return;
    this.exposeShown();
    const place = this.currentLocator();
    this.o.onPosition({
      page: this.page(),
      total: this.total(),
      href: place?.href ?? '',
      progression: place?.progression ?? 0,
      settled: !this.measuring,
    });
    if (!this.busy) this.notePlaceSoon();
  }

  /**
   * Only the chapters on screen are the book's text for assistive technology and the Tab key;
   * those mounted ahead of the reader stay inert until scrolled to.
   */
  private exposeShown(): void {
    const top = this.root.scrollTop;
    const bottom = top + this.viewport;
    for (const [i, m] of this.mounted) {
      const start = this.items[i].offsetTop;
      const off = start >= bottom || start + this.heights[i] <= top;
      m.frame.inert = off;
      if (off) m.frame.setAttribute('aria-hidden', 'true');
      else m.frame.removeAttribute('aria-hidden');
    }
  }

  private notePlaceSoon(): void {
    clearTimeout(this.placeTimer);
    this.placeTimer = setTimeout(() => this.notePlace(), NOTE_PLACE_MS);
  }

  /**
   * Notes the text at the top of the screen. Not while the chapters have another width than at
   * the last note: they were reflowed by a resize, and the place from before it is the one kept.
   */
  private notePlace(): void {
    const width = this.root.clientWidth;
    if (this.destroyed || this.busy || (this.placeWidth !== 0 && width !== this.placeWidth)) return;
    const at = placeAt(this.heights, this.root.scrollTop);
    if (!at) return;
    let offset: number | null = null;
    const frame = this.mounted.get(at.chapter)?.frame;
    const doc = frame?.contentDocument;
    if (frame && doc?.body) {
      // The top of the screen in the chapter frame's own coordinates.
      const top = this.root.getBoundingClientRect().top - frame.getBoundingClientRect().top;
      offset = firstShownOffset(doc, (r) => (r.width === 0 && r.height === 0 ? null : r.bottom <= top + 1 ? -1 : 0));
    }
    this.place = { chapter: at.chapter, offset, progression: at.progression };
    this.placeWidth = width;
  }

  page(): number {
    return currentPage(this.heights, this.viewport, this.root.scrollTop);
  }
  total(): number {
    return totalPages(this.heights, this.viewport);
  }
  currentLocator(): { href: string; progression: number } | undefined {
    const p = placeAt(this.heights, this.root.scrollTop);
    return p ? { href: this.o.hrefs[p.chapter], progression: p.progression } : undefined;
  }

  private async chapterDoc(i: number): Promise<string | undefined> {
    const href = this.o.hrefs[i];
    const text = await readChapterText(this.o.pub, href, this.texts);
    if (text === undefined) return undefined;
    const doc = parseChapter(text);
    if (!doc) return undefined;
    const vertical = isVerticalDocument(doc) ? verticalScrollRules(this.viewport) : '';
    const xml = prepareChapter(
      doc,
      href,
      this.manifestUrl,
      styleOf(this.o.styleDoc()),
      SCROLL_DOC_CSS + vertical + highlightRules(),
      'app-highlight-rules',
    );
    return objectUrl(xml);
  }

  /** The hidden frame chapters are measured in: the column's width, the viewport's height. */
  private measuringFrame(): HTMLIFrameElement {
    const f = bookFrame(false);
    Object.assign(f.style, {
      position: 'absolute',
      left: '-10000px',
      top: '0',
      width: `${this.root.clientWidth}px`,
      height: `${this.viewport}px`,
    });
    document.body.appendChild(f);
    return f;
  }

  /** Measures chapter `i` in the frame `f`; false when measuring `gen` was given up meanwhile. */
  private async measureChapter(f: HTMLIFrameElement, i: number, gen: number): Promise<boolean> {
    if (this.destroyed || gen !== this.gen) return false;
    const url = await this.chapterDoc(i);
    if (!url) return true;
    const win = await loadFrame(f, url);
    URL.revokeObjectURL(url);
    if (!win?.document) return true;
    await settleDocument(win.document, SETTLE_TAIL_MS);
    if (this.destroyed || gen !== this.gen) return false;
    this.measured[i] = true;
    this.setHeight(i, Math.max(1, win.document.documentElement.scrollHeight), false);
    return true;
  }

  /** Measures every chapter but those in `kept` (measured at this width already). */
  async measureAll(kept: number[] = []): Promise<void> {
    const gen = ++this.gen;
    this.measuring = true;
    this.measured = this.o.hrefs.map((_, i) => kept.includes(i));
    this.report();
    const f = this.measuringFrame();
    try {
      for (let i = 0; i < this.o.hrefs.length; i++) {
        if (this.measured[i]) continue;
        if (!(await this.measureChapter(f, i, gen))) return;
      }
    } finally {
      f.remove();
      if (gen === this.gen && !this.destroyed) {
        this.measuring = false;
        this.filling = false;
        this.report();
        this.goToPendingPage();
      }
    }
  }

  private setHeight(i: number, h: number, report = true): void {
    if (this.heights[i] === h) return;
    const above = wholeAbove(this.heights, i, this.root.scrollTop);
    const diff = h - this.heights[i];
    this.heights[i] = h;
    this.items[i].style.height = `${h}px`;
    const m = this.mounted.get(i);
    if (m) m.frame.style.height = `${h}px`;
    if (above && diff !== 0) this.root.scrollTop += diff;
    if (report) this.report();
  }

  private mountNear(): void {
    if (this.destroyed || !this.o.hrefs.length) return;
    const [a, b] = mountRange(this.heights, this.root.scrollTop, this.viewport);
    for (const i of Array.from(this.mounted.keys())) if (i < a || i > b) this.unmount(i);
    for (let i = a; i <= b; i++) void this.mount(i);
  }

  private mount(i: number): Promise<Window | null> {
    const kept = this.mounted.get(i);
    if (kept) return kept.ready;
    if (this.destroyed) return Promise.resolve(null);
    const f = bookFrame(true);
    f.title = chapterFrameTitle(i, this.o.hrefs.length);
    Object.assign(f.style, { display: 'block', width: '100%', height: `${this.heights[i] || this.viewport}px` });
    const entry = { frame: f } as MountedChapter;
    this.mounted.set(i, entry);
    entry.ready = this.loadChapter(i, entry).catch((err) => {
      console.warn('scroll chapter', err);
      return null;
    });
    return entry.ready;
  }

  private async loadChapter(i: number, entry: MountedChapter): Promise<Window | null> {
    const f = entry.frame;
    const url = await this.chapterDoc(i);
    if (!url || this.destroyed || this.mounted.get(i) !== entry) {
      if (url) URL.revokeObjectURL(url);
      return null;
    }
    this.items[i].appendChild(f);
    this.exposeShown();
    const win = await loadFrame(f, url);
    URL.revokeObjectURL(url);
    if (!win?.document || this.destroyed || this.mounted.get(i) !== entry) return null;
    this.installFrameRules(win, i);
    const doc = win.document;
    const rootEl = doc.documentElement;
    const measure = () => {
      if (this.mounted.get(i) === entry) this.setHeight(i, Math.max(1, rootEl.scrollHeight));
    };
    try {
      entry.observer = new ResizeObserver(measure);
      entry.observer.observe(rootEl);
    } catch {
      /* heights then follow the settle below only */
    }
    await settleDocument(doc, SETTLE_TAIL_MS);
    if (this.mounted.get(i) !== entry || this.destroyed) return null;
    measure();
    try {
      this.o.decorate(win, this.o.hrefs[i]);
    } catch (err) {
      console.warn('decorate', err);
    }
    return win;
  }

  private unmount(i: number): void {
    const m = this.mounted.get(i);
    if (!m) return;
    this.mounted.delete(i);
    m.observer?.disconnect();
    this.items[i].replaceChildren();
  }

  private installFrameRules(win: Window, i: number): void {
    const doc = win.document;
    doc.addEventListener('selectstart', (e) => e.preventDefault());
    doc.addEventListener('keydown', (e) => {
      const a = keyAction(e.key, false);
      if (!a) return;
      e.preventDefault();
      this.step(a === 'page-next' ? 1 : -1);
    });
    this.dragCleanup.push(installDrag(doc.documentElement, doc, (dy) => (this.root.scrollTop -= dy)));
    // After the drag's rules: a click that ends a drag is cancelled there and not followed.
    sealLinks(doc, (address, baseUrl) => this.followLink(i, address, baseUrl));
  }

  /** A link in chapter `i`: a place in the book is scrolled to, nothing else is followed. */
  private followLink(i: number, address: string, baseUrl: string): void {
    const to = linkDestination(address, baseUrl, this.manifestUrl, this.o.hrefs);
    if (!to) {
      console.info('link not followed:', logUrl(address));
      return;
    }
    if (to.index === i && to.fragment) this.scrollToAnchor(i, to.fragment);
    else this.goToLocator(this.o.hrefs[to.index], 0, to.fragment || undefined);
  }

  private scrollTo(y: number): void {
    this.root.scrollTop = clampScroll(y, this.heights, this.viewport);
    this.mountNear();
    this.report();
  }

  private scrollToAnchor(i: number, id: string): void {
    const m = this.mounted.get(i);
    const win = m?.frame.contentWindow;
    const el = win?.document.getElementById(id);
    if (!win || !el) return;
    const top = this.items[i].offsetTop + elementScreenRect(el).top + (win.scrollY || 0);
    this.scrollTo(top);
  }

  /**
   * Measures every chapter again and shows the text that began the screen before: noted now when
   * the width is the one it was noted at (a font change), else the one noted before the resize.
   */
  relayout = async (): Promise<void> => {
    if (this.relayingOut) {
      // Asked again meanwhile (a font change during a resize's relayout): once more after it.
      this.relayoutAgain = true;
      return;
    }
    this.relayoutAgain = false;
    clearTimeout(this.placeTimer);
    this.notePlace();
    const place = this.place;
    const moves = this.moves;
    this.relayingOut = true;
    try {
      await this.measureAll();
      if (this.destroyed) return;
      // A move of the reader's made meanwhile replaces the return to the place noted before.
      const back = this.moves === moves ? place : null;
      if (back) this.scrollTo(placeOffset(this.heights, back.chapter, back.progression));
      for (const i of Array.from(this.mounted.keys())) this.unmount(i);
      this.mountNear();
      if (back && back.offset !== null) await this.scrollToText(back.chapter, back.offset, 0, moves);
    } finally {
      this.relayingOut = false;
      this.placeWidth = 0;
      if (!this.destroyed) {
        const kept = this.keptMove;
        this.keptMove = null;
        kept?.();
        this.notePlace();
        if (this.relayoutAgain) void this.relayout();
        else this.o.onReady?.();
      }
    }
  };

  /**
   * Scrolls so that the character at `offset` of chapter `i` is `below` pixels under the top of
   * the screen; not when the reader has moved since move `move` (while the chapter loaded).
   */
  private async scrollToText(i: number, offset: number, below = 0, move = this.moves): Promise<void> {
    const win = await this.mount(i);
    const doc = win?.document;
    if (!win || !doc || this.destroyed || move !== this.moves) return;
    const rect = rectAtOffset(doc, offset);
    if (!rect) return;
    // A chapter's first text is shown with the chapter's top above it, as the chapter's first
    // page shows it: scrolled to the text itself, the column cut the heading's margin off.
    const first = firstShownOffset(doc, () => 0);
    const y = first !== null && offset <= first ? 0 : rect.top + (win.scrollY || 0) - below;
    this.scrollTo(Math.floor(this.items[i].offsetTop + y));
  }

  /** The text at the top of the screen: its chapter and offset; null when it has none. */
  textPlace(): { href: string; offset: number } | null {
    clearTimeout(this.placeTimer);
    this.notePlace();
    const p = this.place;
    return p && p.offset !== null ? { href: this.o.hrefs[p.chapter], offset: p.offset } : null;
  }

  /** Scrolls so that the character at text offset `offset` of chapter `href` begins the screen. */
  async goToText(href: string, offset: number): Promise<void> {
    const i = this.o.hrefs.indexOf(href.split('#')[0]);
    if (i < 0) return;
    const move = ++this.moves;
    const win = await this.mount(i);
    if (win && move === this.moves) await this.scrollToText(i, offset);
  }

  /** Scrolls to the `nth` occurrence of `needle` in chapter `href`; whether it was found. */
  async goToOccurrence(href: string, needle: string, nth: number): Promise<boolean> {
    const i = this.o.hrefs.indexOf(href.split('#')[0]);
    if (i < 0) return false;
    const move = ++this.moves;
    const win = await this.mount(i);
    const offset = win && move === this.moves ? occurrenceOffset(win.document, needle, nth) : null;
    if (offset === null) return false;
    await this.scrollToText(i, offset, this.viewport / 3);
    return true;
  }

  redecorate(): void {
    for (const [i, m] of this.mounted) {
      const win = m.frame.contentWindow;
      if (win) this.o.decorate(win, this.o.hrefs[i]);
    }
  }

  goToLocator(href: string, progression: number, anchor?: string): void {
    const i = this.o.hrefs.indexOf(href.split('#')[0]);
    if (i < 0) return;
    this.moves++;
    // While the chapters are measured again, heights of both layouts stand side by side and a
    // progression would land on other text: the move is made once they are all measured.
    if (this.relayingOut) {
      const move = this.moves;
      this.keptMove = () => {
        if (move === this.moves) this.goToLocator(href, progression, anchor);
      };
      return;
    }
    this.scrollTo(placeOffset(this.heights, i, progression));
    if (anchor) {
      const move = ++this.moves;
      void this.mount(i).then((win) => {
        if (win && move === this.moves) this.scrollToAnchor(i, anchor);
      });
    }
  }

  /** Goes to page `n`; while chapters are still measured, once they all are (unless the reader moves on). */
  goToPage(n: number): void {
    const move = ++this.moves;
    if (this.measuring) {
      this.pendingPage = { n, move };
      return;
    }
    this.scrollTo(pageOffset(n, this.heights, this.viewport));
  }

  private goToPendingPage(): void {
    const pending = this.pendingPage;
    this.pendingPage = null;
    if (pending && pending.move === this.moves) this.goToPage(pending.n);
  }
  step(k: number): void {
    this.moves++;
    this.pendingPage = null;
    this.scrollTo(this.root.scrollTop + k * this.viewport);
  }
  first(): void {
    this.moves++;
    this.scrollTo(0);
  }
  last(): void {
    this.moves++;
    this.scrollTo(sum(this.heights));
  }

  destroy(): void {
    this.destroyed = true;
    this.gen++;
    clearTimeout(this.placeTimer);
    this.root.removeEventListener('scroll', this.onScroll);
    for (const i of Array.from(this.mounted.keys())) this.unmount(i);
    for (const c of this.dragCleanup) c();
    this.root.remove();
  }

  offsetOf(i: number): number {
    return offsetOf(this.heights, i);
  }
}

/**
 * Scrolling by mouse drag: a primary-button press starts a drag, whose first real move
 * captures the pointer; each move scrolls by the opposite of the vertical travel, and a
 * click that ends a drag of more than 4 px is swallowed.
 */
function installDrag(target: Element, events: Document | Element, scrollBy: (dy: number) => void): () => void {
  let lastY = 0;
  let travel = 0;
  let captured: number | null = null;
  let swallow = false;
  let held = false;
  const down = (e: Event) => {
    const p = e as PointerEvent;
    if (p.pointerType !== 'mouse' || p.button !== 0) return;
    captured = p.pointerId;
    held = false;
    lastY = p.screenY;
    travel = 0;
    swallow = false;
  };
  const move = (e: Event) => {
    const p = e as PointerEvent;
    if (captured === null || p.pointerId !== captured) return;
    if (!(p.buttons & 1)) return end();
    // The pointer is captured once it really moves: a capture taken at the press would
    // retarget a plain click to the capturing element, and links would never see it.
    if (!held && p.screenY !== lastY) {
      held = true;
      try {
        target.setPointerCapture(p.pointerId);
      } catch {
        /* capture is a nicety */
      }
    }
    const dy = p.screenY - lastY;
    lastY = p.screenY;
    travel += Math.abs(dy);
    if (dy) scrollBy(dy);
  };
  const end = () => {
    if (captured === null) return;
    swallow = dragSwallowsClick(travel);
    captured = null;
  };
  const click = (e: Event) => {
    if (!swallow) return;
    swallow = false;
    e.stopPropagation();
    e.preventDefault();
  };
  const drag = (e: Event) => e.preventDefault();
  events.addEventListener('pointerdown', down);
  events.addEventListener('pointermove', move);
  events.addEventListener('pointerup', end);
  events.addEventListener('pointercancel', end);
  events.addEventListener('lostpointercapture', end);
  events.addEventListener('click', click, true);
  events.addEventListener('dragstart', drag);
  return () => {
    events.removeEventListener('pointerdown', down);
    events.removeEventListener('pointermove', move);
    events.removeEventListener('pointerup', end);
    events.removeEventListener('pointercancel', end);
    events.removeEventListener('lostpointercapture', end);
    events.removeEventListener('click', click, true);
    events.removeEventListener('dragstart', drag);
  };
}
