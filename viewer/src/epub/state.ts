// Page-wide reading state (one book at a time) and the seams through which the
// features built elsewhere (page numbers, scroll view, resume, highlights,
// read-aloud, usage events) plug into the reading view. Each seam does nothing
// until its feature registers itself with `extendReading`.

import type { NavAdapter, Publication, Locator } from './navigator';
import type { ViewMode } from './rules';
import type { ViewHooks } from '../types';

/** What the continuous-scroll view offers the reading controls. */
interface ScrollViewLike {
  destroy(): void;
  relayout(): void | Promise<void>;
  goToLocator(href: string, progression: number, anchor?: string): void | Promise<void>;
  currentLocator(): { href: string; progression: number } | undefined;
}

interface ReadingState {
  nav: NavAdapter | null;
  host: HTMLElement | null;
  pub: Publication | null;
  positions: Locator[];
  bookId: string;
  mode: ViewMode;
  /** Set from the moment "scroll" is chosen until the scroll view exists, and while it exists. */
  scrollFlag: boolean;
  scrollView: ScrollViewLike | null;
  /** next/prev/goto/first/last of the scroll view while it exists. */
  scrollHooks: ViewHooks | null;
  /** Hooks of the active non-navigator view (audiobook, image sequence, PDF). */
  activeHooks: ViewHooks | null;
  /** Column count last submitted to the navigator; 0 = none. */
  submittedCols: number;
  chain: Promise<void>;
  pending: number;
  noted: Locator | undefined;
  skipRelayout: boolean;
  navToken: number;
  /** Time of the last context menu opened in a frame (taps right after it do not turn). */
  lastContextMenu: number;
}

export const reading: ReadingState = {
  nav: null,
  host: null,
  pub: null,
  positions: [],
  bookId: '',
  mode: '2col',
  scrollFlag: false,
  scrollView: null,
  scrollHooks: null,
  activeHooks: null,
  submittedCols: 0,
  chain: Promise.resolve(),
  pending: 0,
  noted: undefined,
  skipRelayout: false,
  navToken: 0,
  lastContextMenu: 0,
};

export const inScroll = () => reading.scrollFlag || reading.scrollView !== null;

interface ReadingExtensions {
  recordEvent(name: string, fields?: Record<string, unknown>): void;
  setStatus(text: string): void;
  /** Stops read-aloud; the notice is shown only when it was not idle. */
  stopReadAloud(notice?: string): void;
  dismissResumePrompt(): void;
  /** Highlight menu shown (taps do not turn then). */
  highlightMenuShown(): boolean;
  dismissHighlightMenu(): void;
  /** Per-frame rules of other features (highlight gesture, selection); re-run on every move. */
  installFrameRules(win: Window): void;
  /** A frame has loaded: paint highlights when it shows a reading-order document. */
  onFrameLoaded(win: Window, belongsToReadingOrder: boolean): void;
  onPositionChanged(locator: Locator): void;
  measureCurrent(href?: string): void | Promise<void>;
  updatePageDisplay(): void;
  measureAll(): void | Promise<void>;
  /** Extra work once the navigator has loaded (chapter tables, highlights, first measuring). */
  afterLoad(): void | Promise<void>;
  /** Last step of opening a book, after the column rule: the offer to resume. */
  offerResume(): void | Promise<void>;
  /** Builds the continuous-scroll view; left undefined when that view is not part of the page. */
  enterScroll?: () => Promise<void>;
  leaveScroll?: () => Promise<void>;
}

const noop = () => {};

export const ext: ReadingExtensions = {
  recordEvent: noop,
  setStatus(text) {
    const el = typeof document !== 'undefined' ? document.getElementById('status') : null;
    if (el) el.textContent = text;
  },
  stopReadAloud: noop,
  dismissResumePrompt: noop,
  highlightMenuShown: () => false,
  dismissHighlightMenu: noop,
  installFrameRules: noop,
  onFrameLoaded: noop,
  onPositionChanged: noop,
  measureCurrent: noop,
  updatePageDisplay: noop,
  measureAll: noop,
  afterLoad: noop,
  offerResume: noop,
};

/** Registers the parts of another feature that the reading view calls. */
export function extendReading(parts: Partial<ReadingExtensions>): void {
  Object.assign(ext, parts);
}
