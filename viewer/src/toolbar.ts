// The toolbar's page tools, the same for every view and wired once per page: the page buttons and
// the page field, the page keys, the settings button, the overflow pop-up and the narrow-window
// notice. They act on whichever view shows the open book through its hooks (`ViewHooks`,
// types.ts) and name no view; what a view puts in the settings panel it wires itself. Which panel
// is open and what closes it (a press elsewhere, Escape) are the panel rules of panels.ts, whose
// listeners are installed here.

import { notify } from './features';
import { isRtl, reading } from './state';
import { keyAction } from './turns';
import type { ViewHooks } from './types';
import { moveRadioChoice } from './focus';
import {
  closePanelsOnPress,
  closesOverflow,
  onEscapeKey,
  NARROW_QUERY,
  overflowOpen,
  setOverflow,
  togglePanel,
  VIEW_PANEL,
} from './panels';

/** What a control does with an event on it or inside it: the control and the event. */
type ControlHandler = (el: HTMLElement, e: Event) => void;

const MIN_WIDTH = 320;

/** Below this window width no view has room for its content: the notice says so instead. */
export function tooNarrow(windowWidth: number): boolean {
  return windowWidth < MIN_WIDTH;
}

function showNarrowNotice(): void {
  const notice = document.getElementById('too-narrow');
  if (notice) notice.hidden = !tooNarrow(window.innerWidth);
}

/**
 * Calls, for each `type` event on the document, the handler of the nearest element (from the
 * target up) whose id the table names. Listening on the document, the controls work whenever the
 * markup is (re)built.
 */
export function listenForControls(type: 'click' | 'change', table: Record<string, ControlHandler>): void {
  document.addEventListener(type, (e: Event) => {
    for (let el = e.target as HTMLElement | null; el && el !== document.body; el = el.parentElement) {
      const fn = el.id ? table[el.id] : undefined;
      if (fn) return fn(el, e);
    }
  });
}

/** The hooks of the view that shows the open book; none while a book is being replaced. */
function shownHooks(): ViewHooks | null {
  return reading.handle?.hooks ?? null;
}

function isEditable(el: Element | null): boolean {
  return !!el && !!el.closest?.('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

function onDocumentKey(e: KeyboardEvent) {
  // The first listener of every key: a colour row's arrows move its choice, and keys meant for
  // the library or a field never reach a view's page keys behind them.
  if (moveRadioChoice(e)) return;
  const target = e.target as Element | null;
  if (target?.closest?.('#library')) {
    if (keyAction(e.key, false)) e.stopPropagation();
    return;
  }
  if (isEditable(document.activeElement) || isEditable(target)) return;
  const hooks = shownHooks();
  if (!hooks) return;
  const action = keyAction(e.key, (hooks.keysFollowDirection?.() ?? true) && isRtl());
  if (!action || hooks.takesKey?.(e)) return;
  const dir = action === 'page-next' ? 1 : -1;
  e.preventDefault();
  notify('onUsageEvent', 'page_turn', { method: 'key', dir });
  void (dir > 0 ? hooks.next() : hooks.prev());
}

function turnByButton(dir: 1 | -1): void {
  notify('onUsageEvent', 'page_turn', { method: 'btn', dir });
  const hooks = shownHooks();
  if (hooks) void (dir > 0 ? hooks.next() : hooks.prev());
}

function goToTypedPage(field: HTMLElement): void {
  const input = field as HTMLInputElement;
  const n = Math.round(Number(input.value));
  if (input.value !== '' && Number.isFinite(n)) void shownHooks()?.goto(n);
  input.blur();
}

let wired = false;

/** Wires the toolbar, the panels' closing and the page keys once per page. */
export function initToolbar(): void {
  if (wired || typeof document === 'undefined') return;
  wired = true;
  const clicks: Record<string, ControlHandler> = {
    'next-btn': () => turnByButton(1),
    'prev-btn': () => turnByButton(-1),
    'first-btn': () => void shownHooks()?.first(),
    'last-btn': () => void shownHooks()?.last(),
    'more-btn': () => setOverflow(!overflowOpen()),
    'view-btn': () => void togglePanel(VIEW_PANEL),
  };
  for (const id of closesOverflow()) {
    const own = clicks[id];
    clicks[id] = (el, e) => {
      own?.(el, e);
      setOverflow(false);
    };
  }
  listenForControls('click', clicks);
  listenForControls('change', { 'page-input': goToTypedPage });
  const mq = window.matchMedia?.(NARROW_QUERY);
  mq?.addEventListener?.('change', () => setOverflow(false));

  document.addEventListener('pointerdown', closePanelsOnPress);
  // Capture on the window: the EPUB navigator cancels page keys in the document's capture phase.
  window.addEventListener('keydown', onDocumentKey, true);
  document.addEventListener('keydown', onEscapeKey);
  window.addEventListener('resize', showNarrowNotice);
  showNarrowNotice();
}
