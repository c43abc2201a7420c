// `PageCounter`: global page numbers for the paginated EPUB view. It counts the screens
// of every chapter by laying the chapters out in hidden frames that copy the visible
// navigator frame's size, style sheets and layout variables, caches the counts per book
// and layout, keeps the toolbar's page field current and turns page numbers into places.

import { Locator, LocatorLocations } from '@readium/shared';
import { reading, inScroll, setChapters } from '../state';
import { dropOtherPageCounts, pageCountKeys } from '../bookdata';
import { setPage } from '../page-display';
import { dropKeptMove, goToLocation, visibleFrame } from '../epub/layout';
import {
  allCounted,
  anyCounted,
  cacheRecord,
  cacheSignature,
  chapterOfHref,
  chapterOfPath,
  chapterTable,
  effectiveCounts,
  fillerColumns,
  layoutSignature,
  pageDisplay,
  pageOfPlace,
  pagesPerScreen,
  pageTarget,
  pushLimited,
  readCache,
  screensOf,
  totalScreens,
  type PositionLike,
} from './arith';
import {
  XHTML_NS,
  bookFrame,
  loadFrame,
  objectUrl,
  parseChapter,
  prepareChapter,
  readChapterText,
  settleDocument,
  styleOf,
} from './frames';

const MAX_WORKERS = 4;
const REMEASURE_DELAY_MS = 700;
const SIZE_READS = 16;
const SIZE_GAP_MS = 250;
const MEASURE_TAIL_MS = 60;

interface MeasureEntry {
  href: string;
  S: number;
  sw: number;
  sh: number;
  iw: number;
  ih: number;
  imgs: string;
}

declare global {
  interface Window {
    __measure?: MeasureEntry[];
  }
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function settings() {
  return (reading.nav?.settings ?? {}) as Record<string, unknown> & {
    scroll?: boolean | null;
    columnCount?: number | null;
  };
}

/**
 * Fills the last screen of a hidden chapter with empty columns the way the navigator does
 * in its own frame (same element ids), so both count the same screens.
 */
function fillLastScreen(win: Window): void {
  const doc = win.document;
  const root = doc.documentElement;
  const body = doc.body ?? doc.getElementsByTagNameNS('*', 'body')[0];
  if (!root || !body) return;
  let perScreen = 1;
  try {
    perScreen = parseInt(win.getComputedStyle(root).columnCount, 10) || 1;
  } catch {
    return;
  }
  const el = doc.scrollingElement ?? root;
  const n = fillerColumns(el.scrollWidth, win.visualViewport?.width ?? win.innerWidth, perScreen);
  for (let i = 0; i < n; i++) {
    const div = doc.createElementNS(XHTML_NS, 'div');
    div.setAttribute('id', `readium-virtual-page-${i}`);
    (div as HTMLElement).style.breakBefore = 'column';
    div.textContent = '\u200b';
    body.appendChild(div);
  }
}

/** An off-screen frame of the shown frame's size, to lay chapters out in unseen. */
function hiddenFrame(size: { w: number; h: number }): HTMLIFrameElement {
  const f = bookFrame(false);
  Object.assign(f.style, {
    position: 'absolute',
    left: '-10000px',
    top: '0',
    width: `${size.w}px`,
    height: `${size.h}px`,
    visibility: 'hidden',
  });
  document.body.appendChild(f);
  return f;
}

/** What a chapter's count is noted with (`window.__measure`): its sizes and which pictures had loaded. */
function measureEntry(href: string, screens: number, el: Element, win: Window): MeasureEntry {
  return {
    href,
    S: screens,
    sw: el.scrollWidth,
    sh: el.scrollHeight,
    iw: win.innerWidth,
    ih: win.innerHeight,
    imgs: Array.from(win.document.images)
      .map((im) => (im.complete ? '1' : '0'))
      .join(''),
  };
}

function currentLayoutSignature(): string {
  return layoutSignature(settings(), window.innerWidth, window.innerHeight);
}

export class PageCounter {
  hrefs: string[] = [];
  positions: number[] = [];
  counts: (number | undefined)[] = [];
  /** Chapters the last full run could not read, parse or load. */
  failed = new Set<number>();
  chapter = 0;
  screen = 0;
  signature = '';
  token = 0;
  /** The opening of a book (state.ts) the chapter table is of: work for an earlier one stops. */
  opening = 0;
  /** Time the last full run spent per step, summed over its workers (read by the benchmark). */
  phaseMs = { read: 0, parse: 0, load: 0, settle: 0 };
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** The latest page number asked for while the pages were counted or the scroll view built. */
  private keptPage: number | null = null;
  /** Called whenever the display was refreshed with every chapter counted. */
  onCounted: () => void = () => {};
  /** Called after each display refresh (bookmark labels follow it). */
  onDisplay: () => void = () => {};

  reset(positions: readonly PositionLike[]): void {
    const t = chapterTable(positions);
    this.hrefs = t.hrefs;
    setChapters(t.hrefs);
    this.positions = t.positions;
    this.counts = t.hrefs.map(() => undefined);
    this.failed.clear();
    this.chapter = 0;
    this.screen = 0;
    this.signature = '';
    this.token++;
    this.opening = reading.opening;
    this.keptPage = null;
    clearTimeout(this.timer);
  }

  clear(): void {
    this.reset([]);
  }

  k(): 1 | 2 {
    return pagesPerScreen(settings(), inScroll());
  }
  allCounted(): boolean {
    return allCounted(this.counts, this.hrefs.length);
  }
  /** Every chapter is counted or was found unreadable by a finished run. */
  settled(): boolean {
    return this.hrefs.length > 0 && this.hrefs.every((_, i) => this.counts[i] !== undefined || this.failed.has(i));
  }
  anyCounted(): boolean {
    return anyCounted(this.counts);
  }
  total(): number {
    return totalScreens(this.counts, this.positions) * this.k();
  }

  private setCount(i: number, n: number) {
    this.counts[i] = n;
    this.failed.delete(i);
  }

  /** Empties the counts when the layout changed, and schedules a full run. */
  private checkSignature(): void {
    const sig = currentLayoutSignature();
    if (sig === this.signature) return;
    this.signature = sig;
    this.counts = this.hrefs.map(() => undefined);
    this.failed.clear();
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.measureAll(), REMEASURE_DELAY_MS);
  }

  /** Counts the chapter the navigator shows and notes the screen shown. */
  measureCurrent(href?: string): void {
    if (inScroll() || !reading.nav || reading.opening !== this.opening) return;
    this.checkSignature();
    const frame = visibleFrame();
    const win = frame?.contentWindow;
    const doc = frame?.contentDocument;
    if (!win || !doc || !(win.innerWidth > 0)) return;
    let i = -1;
    const base = doc.querySelector('base')?.href;
    if (base) i = chapterOfPath(base, this.hrefs);
    if (i < 0 && href !== undefined) i = this.hrefs.indexOf(href.split('#')[0]);
    if (i < 0) return;
    const el = doc.scrollingElement ?? doc.documentElement;
    const { screens, current } = screensOf(el, win.innerWidth, win.innerHeight, !!settings().scroll);
    this.setCount(i, screens);
    this.chapter = i;
    this.screen = current;
  }

  /** Waits until the visible frame's size holds still for 250 ms. */
  private async stableSize(token: number): Promise<{ w: number; h: number } | undefined> {
    let last: { w: number; h: number } | undefined;
    for (let n = 0; n < SIZE_READS; n++) {
      if (token !== this.token || inScroll()) return undefined;
      const win = visibleFrame()?.contentWindow;
      if (!win || !(win.innerWidth > 0)) return undefined;
      const now = { w: win.innerWidth, h: win.innerHeight };
      if (last && last.w === now.w && last.h === now.h) return now;
      last = now;
      if (n < SIZE_READS - 1) await sleep(SIZE_GAP_MS);
    }
    return last;
  }

  /**
   * The counts follow the content, not the file: a library book's key changes at every opening
   * (its file's time is set), its fingerprint does not, and a count depends only on the content
   * and the layout (which the record's signature holds).
   */
  private storageKey(): string {
    return pageCountKeys().key;
  }

  /** The stored counts for this layout: under the content's key, else under the file's (older records). */
  private cachedCounts(sig: string): number[] | undefined {
    const key = this.storageKey();
    for (const from of new Set([key, pageCountKeys().earlier])) {
      try {
        const text = localStorage.getItem(from);
        const counts = readCache(text, sig, this.hrefs.length);
        if (!counts || !text) continue;
        if (from !== key) {
          localStorage.setItem(key, text);
          localStorage.removeItem(from);
        }
        return counts;
      } catch {
        return undefined;
      }
    }
    return undefined;
  }

  /** Takes the counts of the current layout at the frame size `size` from the cache; false when none is stored. */
  private takeCached(size: { w: number; h: number }): boolean {
    const cached = this.cachedCounts(cacheSignature(this.signature, size.w, size.h));
    if (!cached) return false;
    cached.forEach((c, i) => {
      if (this.counts[i] === undefined) this.setCount(i, c);
    });
    this.updatePageDisplay();
    return true;
  }

  /** Counts every chapter in up to four hidden frames, or takes the counts from the cache. */
  async measureAll(): Promise<void> {
    // Between another book's tear-down and its tables being built, these tables are the old book's.
    if (inScroll() || !reading.nav || !reading.pub || reading.opening !== this.opening) return;
    const token = ++this.token;
    clearTimeout(this.timer);
    // A record of the layout and frame size shown now needs no wait for the size to hold still:
    // a book opened again shows its total with its text.
    const shown = visibleFrame()?.contentWindow;
    const shownSize = shown && shown.innerWidth > 0 ? { w: shown.innerWidth, h: shown.innerHeight } : undefined;
    if (shownSize && currentLayoutSignature() === this.signature && this.takeCached(shownSize)) return;
    const size = await this.stableSize(token);
    if (!size || token !== this.token || inScroll()) return;
    const frame = visibleFrame();
    const doc = frame?.contentDocument;
    const pub = reading.pub;
    if (!doc || !pub) return;
    const sigAtStart = currentLayoutSignature();
    if (sigAtStart !== this.signature) {
      // Counts of another layout are stale; start this one from nothing.
      this.signature = sigAtStart;
      this.counts = this.hrefs.map(() => undefined);
      this.failed.clear();
    }
    const cacheSig = cacheSignature(sigAtStart, size.w, size.h);
    if (this.takeCached(size)) return;
    const style = styleOf(doc);
    const manifestUrl = pub.linkWithRel('self')?.href ?? location.href;
    const log = (window.__measure ??= []);
    const attempted = new Set<number>();
    let next = 0;
    const worker = async () => {
      const f = hiddenFrame(size);
      try {
        for (;;) {
          const i = next++;
          if (i >= this.hrefs.length || token !== this.token || currentLayoutSignature() !== sigAtStart) return;
          // Counted in this very layout already (by an overtaken run or the navigator itself).
          if (this.counts[i] !== undefined) continue;
          attempted.add(i);
          const href = this.hrefs[i];
          let t = performance.now();
          const lap = (k: keyof PageCounter['phaseMs']) => {
            const now = performance.now();
            this.phaseMs[k] += now - t;
            t = now;
          };
          const text = await readChapterText(pub, href);
          lap('read');
          if (text === undefined || token !== this.token) continue;
          const cdoc = parseChapter(text);
          if (!cdoc) continue;
          const url = objectUrl(prepareChapter(cdoc, href, manifestUrl, style));
          lap('parse');
          const win = await loadFrame(f, url);
          URL.revokeObjectURL(url);
          lap('load');
          const fdoc = win?.document;
          if (!win || !fdoc || fdoc.URL !== url) continue;
          await settleDocument(fdoc, MEASURE_TAIL_MS);
          lap('settle');
          if (token !== this.token) return;
          if (!settings().scroll) fillLastScreen(win);
          const el = fdoc.scrollingElement ?? fdoc.documentElement;
          const { screens } = screensOf(el, win.innerWidth, win.innerHeight, !!settings().scroll);
          // The navigator's own frame may have counted it meanwhile; what the reader pages through wins.
          if (this.counts[i] === undefined) this.setCount(i, screens);
          pushLimited(log, measureEntry(href, screens, el, win));
        }
      } finally {
        f.remove();
      }
    };
    this.phaseMs = { read: 0, parse: 0, load: 0, settle: 0 };
    const n = Math.min(MAX_WORKERS, this.hrefs.length);
    await Promise.all(Array.from({ length: n }, worker));
    if (token !== this.token) return;
    for (const i of attempted) if (this.counts[i] === undefined) this.failed.add(i);
    if (this.allCounted() && reading.opening === this.opening) this.storeCounts(cacheSig);
    this.updatePageDisplay();
  }

  /** Keeps the whole book's counts for its next opening in this layout and size. */
  private storeCounts(cacheSig: string): void {
    try {
      localStorage.setItem(this.storageKey(), cacheRecord(cacheSig, this.counts as number[]));
      dropOtherPageCounts(this.storageKey(), localStorage);
    } catch {
      /* a full storage only costs a re-count next time */
    }
  }

  updatePageDisplay(): void {
    if (inScroll() || this.hrefs.length === 0) return;
    if (!this.settled()) {
      setPage(0, 0, false);
    } else {
      const d = pageDisplay(this.counts, this.positions, this.chapter, this.screen, this.k());
      setPage(d.page, d.total);
    }
    if (this.settled()) {
      const kept = this.takeKeptPage();
      if (kept !== null) this.goToPageNumber(kept);
      this.onCounted();
    }
    this.onDisplay();
  }

  /** The page number kept while the view was not ready, forgotten once taken. */
  takeKeptPage(): number | null {
    const n = this.keptPage;
    this.keptPage = null;
    return n;
  }

  /** Another move was made: a page number kept before it is not gone to. */
  dropKeptPage(): void {
    this.keptPage = null;
  }

  /**
   * Moves to page n; while some chapter is not counted, or the scroll view is built, n is kept
   * and gone to once they are (the latest move wins).
   */
  goToPageNumber(n: number): void {
    if (!this.settled() || inScroll()) {
      this.keptPage = n;
      dropKeptMove();
      return;
    }
    const counts = this.effective();
    const scroll = !!settings().scroll;
    const inChapter = (i: number) => reading.positions.filter((p) => p.href === this.hrefs[i]);
    const t = pageTarget(n, counts, this.k(), scroll, (i) => inChapter(i).length);
    const href = this.hrefs[t.chapter];
    const pos = inChapter(t.chapter)[t.positionIndex]?.locations?.position;
    void goToLocation(
      new Locator({
        href,
        type: 'application/xhtml+xml',
        locations: new LocatorLocations({
          progression: t.progression,
          ...(pos !== undefined ? { position: pos } : {}),
        }),
      }),
    );
  }

  first(): void {
    this.goToPageNumber(1);
  }
  last(): void {
    this.goToPageNumber(totalScreens(this.counts, this.positions) * this.k());
  }

  pageOfLocation(place: { href: string; progression?: unknown } | null | undefined): number | undefined {
    return pageOfPlace(place, this.hrefs, this.counts, this.positions, this.k());
  }

  /** Counts for chapters, estimated where not measured. */
  effective(): number[] {
    return effectiveCounts(this.counts, this.positions);
  }

  chapterOf(href: string): number {
    return chapterOfHref(href, this.hrefs);
  }
}

export const pageCounter = new PageCounter();
