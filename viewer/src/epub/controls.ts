// The reading controls around every view: page buttons and the page field, keys, the settings
// panel's choices (view mode, font size, theme, font, line height), the narrow-window notice and
// window resizes. Which panel is open and what closes it (a press elsewhere, Escape) are the
// panel rules of panels.ts, whose listeners are installed here.

import { isRtl } from '../state';
import { notify } from '../features';
import { inScroll, reading } from '../state';
import { keyAction, swipeDirection, tapZone } from './rules';
import type { ViewMode } from '../types';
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
import type { ViewHooks } from '../types';
import { epubView } from './view-state';
import { moveRadioChoice } from '../focus';
import {
  closePanelsOnPress,
  closesOverflow,
  onEscapeKey,
  NARROW_QUERY,
  overflowOpen,
  setOverflow,
  togglePanel,
  VIEW_PANEL,
} from '../panels';

const RESIZE_DEBOUNCE_MS = 400;

/** Calls back with -1 / 1 for horizontal swipes on the element; `rtl` is fixed when attached. */
export function attachSwipe(el: HTMLElement, cb: (dir: -1 | 1) => void, rtl: boolean): () => void {
  let x = NaN;
  let y = NaN;
  let t = NaN;
  const start = (e: TouchEvent) => {
    const p = e.changedTouches[0];
    if (!p) return;
    x = p.clientX;
    y = p.clientY;
    t = e.timeStamp;
  };
  const end = (e: TouchEvent) => {
    const p = e.changedTouches[0];
    if (!p) return;
    const d = swipeDirection(p.clientX - x, p.clientY - y, e.timeStamp - t, rtl);
    if (d !== 0) cb(d);
  };
  el.addEventListener('touchstart', start, { passive: true });
  el.addEventListener('touchend', end, { passive: true });
  return () => {
    el.removeEventListener('touchstart', start);
    el.removeEventListener('touchend', end);
  };
}

function isEditable(el: Element | null): boolean {
  return !!el && !!el.closest?.('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

/** Hooks of the view that is not the navigator: the scroll view's, else a non-EPUB view's. */
function viewHooks(): ViewHooks | null {
  return reading.scrollHooks ?? reading.activeHooks;
}

/** The paginated navigator is what the reader sees (it then reports keys itself). */
function navigatorShown(): boolean {
  return !!reading.nav && !inScroll() && !reading.activeHooks;
}

function onDocumentKey(e: KeyboardEvent) {
  // The first listener of every key: a colour row's arrows move its choice, and keys meant for
  // the library or a field never reach the navigator's page keys behind them.
  if (moveRadioChoice(e)) return;
  const target = e.target as Element | null;
  if (target?.closest?.('#library')) {
    if (keyAction(e.key, false)) e.stopPropagation();
    return;
  }
  if (isEditable(document.activeElement) || isEditable(target)) return;
  if (navigatorShown()) return;
  const action = keyAction(e.key, inScroll() ? false : isRtl());
  if (!action) return;
  if (!reading.nav && !viewHooks()) return;
  if (viewHooks()?.takesKey?.(e)) return;
  const dir = action === 'page-next' ? 1 : -1;
  e.preventDefault();
  notify('onUsageEvent', 'page_turn', { method: 'key', dir });
  turnPage(dir);
}

/** The place `first`/`last`/`goto` go through when no view hooks exist (page numbering). */
interface PageNumbering {
  first(): void;
  last(): void;
  goto(page: number): void;
}
let numbering: PageNumbering | null = null;
export function setPageNumbering(n: PageNumbering | null): void {
  numbering = n;
}

export function pageCommand(kind: 'first' | 'last' | 'goto', n?: number) {
  notify('onReaderMove');
  const hooks = viewHooks();
  if (hooks) {
    void (kind === 'goto' ? hooks.goto(n ?? 1) : hooks[kind]());
    return;
  }
  if (!numbering) return;
  if (kind === 'goto') numbering.goto(n ?? 1);
  else numbering[kind]();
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

/** The handler registered for the nearest element (from the target up) with an id in the table. */
function delegate(table: Record<string, (el: HTMLElement, e: Event) => void>) {
  return (e: Event) => {
    for (let el = e.target as HTMLElement | null; el && el !== document.body; el = el.parentElement) {
      const fn = el.id ? table[el.id] : undefined;
      if (fn) return fn(el, e);
      const opt = el.classList?.contains('vs-opt') ? el : null;
      if (opt?.dataset.theme) return void chooseTheme(opt.dataset.theme);
      if (opt?.dataset.view) return void chooseView(opt.dataset.view as ViewMode);
    }
  };
}

/**
 * Wires the toolbar, panels and keys once per page. Listeners sit on the document and
 * find their control by id, so they work whenever the markup is (re)built.
 */
export function initReadingControls(): void {
  if (wired || typeof document === 'undefined') return;
  wired = true;
  const clicks: Record<string, (el: HTMLElement, e: Event) => void> = {
    'next-btn': () => {
      notify('onUsageEvent', 'page_turn', { method: 'btn', dir: 1 });
      turnPage(1);
    },
    'prev-btn': () => {
      notify('onUsageEvent', 'page_turn', { method: 'btn', dir: -1 });
      turnPage(-1);
    },
    'first-btn': () => pageCommand('first'),
    'last-btn': () => pageCommand('last'),
    'font-inc-btn': () => void changeFontSize(1),
    'font-dec-btn': () => void changeFontSize(-1),
    'more-btn': () => setOverflow(!overflowOpen()),
    'view-btn': () => void togglePanel(VIEW_PANEL),
    'reader-container': (c, e) => {
      if (e.target !== c || inScroll() || reading.activeHooks) return;
      const d = tapDir((e as MouseEvent).offsetX, c.clientWidth);
      if (d) {
        notify('onUsageEvent', 'page_turn', { method: 'tap', dir: d });
        turnPage(d);
      }
    },
  };
  for (const id of closesOverflow()) {
    const own = clicks[id];
    clicks[id] = (el, e) => {
      own?.(el, e);
      setOverflow(false);
    };
  }
  const changes: Record<string, (el: HTMLElement, e: Event) => void> = {
    'page-input': (el) => {
      const input = el as HTMLInputElement;
      const n = Math.round(Number(input.value));
      if (input.value !== '' && Number.isFinite(n)) pageCommand('goto', n);
      input.blur();
    },
    'font-family-sel': (el) => void chooseFontFamily((el as HTMLSelectElement).value),
    'line-height-sel': (el) => void chooseLineHeight((el as HTMLSelectElement).value),
  };
  document.addEventListener('click', delegate(clicks));
  document.addEventListener('change', delegate(changes));
  const mq = window.matchMedia?.(NARROW_QUERY);
  mq?.addEventListener?.('change', () => setOverflow(false));

  document.addEventListener('pointerdown', closePanelsOnPress);
  // Capture on the window: the navigator cancels page keys in the document's capture phase.
  window.addEventListener('keydown', onDocumentKey, true);
  document.addEventListener('keydown', onEscapeKey);
  window.addEventListener('resize', onResize);
  void applyColumnRule();
}

function tapDir(x: number, width: number) {
  return tapZone(x, width, isRtl());
}
