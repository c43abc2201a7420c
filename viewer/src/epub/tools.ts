// The EPUB view's own tools: its page hooks, through which the toolbar turns and numbers its pages
// (the navigator's, or the scroll view's while that shows), the settings panel's choices (view
// mode, font size, theme, font, line height), taps on the container beside the frames, and what a
// window resize changes in its layout (the place kept, the column rule, the view buttons' marking).

import { notify } from '../features';
import { inScroll, isRtl, reading } from '../state';
import { tapZone } from '../turns';
import { listenForControls } from '../toolbar';
import type { ViewHooks, ViewMode } from '../types';
import { epubView } from './view-state';
import {
  applyColumnRule,
  changeFontSize,
  chooseFontFamily,
  chooseLineHeight,
  chooseTheme,
  chooseView,
  holdReadingPlace,
  markViewButtons,
  refreshViewMarking,
  returnToHeldPlace,
  turnPage,
} from './layout';

const RESIZE_DEBOUNCE_MS = 400;

/** Where first, last and a page number go while the navigator shows: the page numbering. */
interface PageNumbering {
  first(): void;
  last(): void;
  goto(page: number): void;
}
let numbering: PageNumbering | null = null;
export function setPageNumbering(n: PageNumbering | null): void {
  numbering = n;
}

/** The paginated navigator is what the reader sees. */
function navigatorShown(): boolean {
  return !!reading.nav && !inScroll();
}

/** A move to a numbered page: the scroll view's own while it shows, else the page numbering's. */
function numberedMove(kind: 'first' | 'last' | 'goto', n?: number): void {
  notify('onReaderMove');
  const scroll = reading.scrollHooks;
  if (scroll) {
    void (kind === 'goto' ? scroll.goto(n ?? 1) : scroll[kind]());
    return;
  }
  if (!numbering) return;
  if (kind === 'goto') numbering.goto(n ?? 1);
  else numbering[kind]();
}

export const epubHooks: ViewHooks = {
  next: () => turnPage(1),
  prev: () => turnPage(-1),
  goto: (n) => numberedMove('goto', n),
  first: () => numberedMove('first'),
  last: () => numberedMove('last'),
  // The navigator hears the page keys itself, on the page and in its frames.
  takesKey: (e) => navigatorShown() || !!reading.scrollHooks?.takesKey?.(e),
  // The scroll view runs top to bottom in every book.
  keysFollowDirection: () => !inScroll(),
};

/** A tap on the container beside the navigator's frames turns as one on its margins would. */
function onContainerTap(container: HTMLElement, e: Event): void {
  if (e.target !== container || !navigatorShown()) return;
  const d = tapZone((e as MouseEvent).offsetX, container.clientWidth, isRtl());
  if (d === 0) return;
  notify('onUsageEvent', 'page_turn', { method: 'tap', dir: d });
  turnPage(d);
}

/** A theme or view-mode option of the settings panel. */
function onSettingsOption(e: Event): void {
  const opt = (e.target as Element | null)?.closest?.<HTMLElement>('.vs-opt');
  if (opt?.dataset.theme) void chooseTheme(opt.dataset.theme);
  else if (opt?.dataset.view) void chooseView(opt.dataset.view as ViewMode);
}

let resizeTimer: ReturnType<typeof setTimeout> | undefined;
function onResize() {
  // The frames are laid out at the new size already: the place noted before is the one to keep.
  if (reading.nav && !inScroll()) holdReadingPlace();
  void applyColumnRule();
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    refreshViewMarking();
    if (reading.scrollView) {
      void reading.scrollView.relayout();
    } else if (reading.nav?.currentLocator?.href) {
      if (epubView.pending === 0) void returnToHeldPlace();
      notify('measureCurrent', reading.nav.currentLocator.href);
      notify('updatePageDisplay');
      markViewButtons();
      notify('measureAll');
    }
  }, RESIZE_DEBOUNCE_MS);
}

let wired = false;

/** Wires the view's controls once per page, when it first shows a book. */
export function wireEpubTools(): void {
  if (wired || typeof document === 'undefined') return;
  wired = true;
  listenForControls('click', {
    'font-inc-btn': () => void changeFontSize(1),
    'font-dec-btn': () => void changeFontSize(-1),
    'reader-container': onContainerTap,
  });
  listenForControls('change', {
    'font-family-sel': (el) => void chooseFontFamily((el as HTMLSelectElement).value),
    'line-height-sel': (el) => void chooseLineHeight((el as HTMLSelectElement).value),
  });
  document.addEventListener('click', onSettingsOption);
  window.addEventListener('resize', onResize);
}
