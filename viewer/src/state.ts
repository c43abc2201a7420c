// The page state, the one holder of the open book, one book at a time: what the shell opened
// (its id, fingerprint, key, language, reading direction and view), the book usage events name,
// the search term, and how the EPUB view shows it (navigator, mode, scroll view; the view's own
// internals are in epub/view-state.ts). Every module, whatever view it serves, reads it through
// `reading` (the direction through `isRtl`); only the named functions below change it, so each
// change has one place.

import type { Locator, Publication } from '@readium/shared';
import type { NavAdapter, ReadDir, ViewHandle, ViewHooks, ViewKind, ViewMode } from './types';

/** What the continuous-scroll view offers the EPUB view's tools and the features. */
interface ScrollViewLike {
  destroy(): void;
  relayout(): void | Promise<void>;
  /** Measuring or laying out again: a move made now would be undone. */
  readonly busy?: boolean;
  goToLocator(href: string, progression: number, anchor?: string): void | Promise<void>;
  currentLocator(): { href: string; progression: number } | undefined;
  /** The text at the top of the screen; null when it has none. */
  textPlace(): { href: string; offset: number } | null;
  /** Scrolls to the `nth` occurrence of `needle` in a chapter; whether it was found. */
  goToOccurrence(href: string, needle: string, nth: number): Promise<boolean>;
  /** Paints every mounted chapter again (highlights, search marks). */
  redecorate(): void;
}

/** The book as the shell opened it. */
interface OpenBook {
  bookId: string;
  /** Counts the books opened: work begun for one opening checks it before it keeps anything. */
  opening: number;
  /** The fingerprint of its content, which its per-book keys carry (bookdata.ts). */
  fingerprint: string;
  bookKey: string;
  language: string;
  /** Its reading direction, read by every view's keys, taps and swipes. */
  direction: ReadDir;
  kind: ViewKind | null;
  handle: ViewHandle | null;
  manifestUrl: string;
}

interface ReadingState extends OpenBook {
  /** The book usage events carry: the last one whose load finished. */
  eventBook: string;
  /** The text searched for in the open book, '' when none. */
  searchTerm: string;
  /** The chapters the page numbering counts, in reading order (empty until it has them). */
  chapters: string[];
  nav: NavAdapter | null;
  host: HTMLElement | null;
  pub: Publication | null;
  positions: Locator[];
  mode: ViewMode;
  /** Set from the moment "scroll" is chosen until the scroll view exists, and while it exists. */
  scrollFlag: boolean;
  scrollView: ScrollViewLike | null;
  /** The scroll view while it is being built, before it takes the page commands. */
  scrollBuilding: ScrollViewLike | null;
  /** next/prev/goto/first/last of the scroll view while it exists. */
  scrollHooks: ViewHooks | null;
  /**
   * Hooks of the shown view when it is not the EPUB view (audiobook, image sequence, PDF); the
   * EPUB view turns its own pages (epub/layout.ts).
   */
  activeHooks: ViewHooks | null;
}

const state: ReadingState = {
  bookId: '',
  opening: 0,
  fingerprint: '',
  bookKey: '',
  language: '',
  direction: 'ltr',
  eventBook: '',
  searchTerm: '',
  chapters: [],
  kind: null,
  handle: null,
  manifestUrl: '',
  nav: null,
  host: null,
  pub: null,
  positions: [],
  mode: '2col',
  scrollFlag: false,
  scrollView: null,
  scrollBuilding: null,
  scrollHooks: null,
  activeHooks: null,
};

export const reading: Readonly<ReadingState> = state;

export const inScroll = () => state.scrollFlag || state.scrollView !== null;

/** A new book replaces the open one (its view follows once built). */
export function openBook(
  book: Pick<OpenBook, 'bookId' | 'fingerprint' | 'bookKey' | 'language' | 'manifestUrl'>,
): void {
  Object.assign(state, book);
  state.opening++;
}

export function isRtl(): boolean {
  return state.direction === 'rtl';
}

/** Sets the open book's direction; the page's styles read it from the root element too. */
export function setReadingDir(dir: ReadDir): void {
  state.direction = dir;
  if (typeof document !== 'undefined') document.documentElement.dataset.readdir = dir;
}

let bookSet = false;
let afterBookSet: Array<() => void> = [];

/**
 * Runs `fn` once the open book is set, at once when it already is. A view's load may
 * decide things (the offer to resume) before the shell has set the book: what it records
 * then waits, and is dropped if that load never finishes.
 */
export function whenBookSet(fn: () => void): void {
  if (bookSet) fn();
  else afterBookSet.push(fn);
}

/** The open book's load has finished: what waited for it runs. */
export function markBookSet(): void {
  bookSet = true;
  const waiting = afterBookSet;
  afterBookSet = [];
  for (const fn of waiting) fn();
}

/** The open book is being replaced: what waited for it is dropped. */
export function unsetBook(): void {
  bookSet = false;
  afterBookSet = [];
}

/** The open book's load has finished: usage events carry it from now on. */
export function setEventBook(bookId: string): void {
  state.eventBook = bookId;
}

export function setSearchTerm(term: string): void {
  state.searchTerm = term;
}

export function setChapters(hrefs: string[]): void {
  state.chapters = hrefs;
}

/** The view that shows the open book, or none while a book is being replaced. */
export function setBookView(kind: ViewKind | null, handle: ViewHandle | null): void {
  state.kind = kind;
  state.handle = handle;
  state.activeHooks = kind === 'book' ? null : (handle?.hooks ?? null);
}

/** No scroll view: how a navigator starts and what it leaves behind. */
function dropLayout(): void {
  state.scrollFlag = false;
  state.scrollView = null;
  state.scrollBuilding = null;
  state.scrollHooks = null;
}

/** The EPUB view starts on a publication: whatever the previous one left is dropped. */
export function startReading(pub: Publication, positions: Locator[], host: HTMLElement): void {
  dropLayout();
  state.activeHooks = null;
  state.pub = pub;
  state.positions = positions;
  state.host = host;
}

export function attachNavigator(nav: NavAdapter): void {
  state.nav = nav;
}

/** The EPUB view of `nav` is gone; a newer view's state is left alone. Whether it was the open one. */
export function endReading(nav: NavAdapter): boolean {
  if (state.nav !== nav) return false;
  state.nav = null;
  state.pub = null;
  state.positions = [];
  state.host = null;
  dropLayout();
  return true;
}

export function setMode(mode: ViewMode): void {
  state.mode = mode;
}

/** "Scroll" is chosen and its view not built yet (true), or that wait is over (false). */
export function setScrollPending(pending: boolean): void {
  state.scrollFlag = pending;
}

/** The scroll view is being built (its chapters measured); it does not take page commands yet. */
export function setScrollBuilding(view: ScrollViewLike): void {
  state.scrollBuilding = view;
}

/** The scroll view now exists: it takes the page commands. */
export function setScrollView(view: ScrollViewLike, hooks: ViewHooks): void {
  state.scrollView = view;
  state.scrollBuilding = null;
  state.scrollHooks = hooks;
  state.scrollFlag = false;
}

/** The scroll view, built or being built, is gone. */
export function clearScrollView(): void {
  state.scrollView = null;
  state.scrollBuilding = null;
  state.scrollHooks = null;
}
