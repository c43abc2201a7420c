// The side panels' rules, for every view: one panel open at a time (the settings panel, the
// toolbar's own, and those the features register in features.ts), the toolbar's overflow pop-up,
// and what closes them: a press elsewhere, in the page or in a book frame, and Escape. The focus
// follows the panels in focus.ts.

import { anyFeature, featurePanels, notify } from './features';
import { canFocus } from './focus';

/** The settings panel, the toolbar's own; the other side panels are the features' (features.ts). */
export const VIEW_PANEL = 'view-panel';
/** Pseudo-ids that `closePanels` understands besides the panels. */
const OVERFLOW = 'overflow';
/** The window width up to which the settings panel shows with the overflow pop-up. */
export const NARROW_QUERY = '(max-width: 1023px)';

/** Every side panel: the features' and the settings panel. */
const panelIds = () => [...featurePanels().map((p) => p.id), VIEW_PANEL];

/** Elements a pointer press may hit without closing the panels. */
const keptOpen = () => [
  ...featurePanels().flatMap((p) => [p.id, p.opener, ...(p.keepOpen ?? []), ...(p.menu ? [p.menu] : [])]),
  VIEW_PANEL,
  'view-btn',
  'more-btn',
  'overflow-actions',
];
/** Buttons whose press closes the toolbar's overflow pop-up. */
export const closesOverflow = () => ['open-btn', ...featurePanels().map((p) => p.opener)];

const $ = (id: string) => document.getElementById(id);

function setExpanded(id: string, on: boolean) {
  $(id)?.setAttribute('aria-expanded', on ? 'true' : 'false');
}

export function overflowOpen(): boolean {
  return !!$('toolbar')?.classList.contains('more-open');
}

export function setOverflow(open: boolean): void {
  const toolbar = $('toolbar');
  if (!toolbar) return;
  if (open) closePanels(OVERFLOW);
  toolbar.classList.toggle('more-open', open);
  setExpanded('more-btn', open);
  const panel = $(VIEW_PANEL);
  if (open) {
    // A folded toolbar hides the settings button: the settings come with the pop-up.
    if (panel && (window.matchMedia?.(NARROW_QUERY).matches || toolbar.classList.contains('folded'))) {
      panel.hidden = false;
      setExpanded('view-btn', true);
    }
  } else if (panel) {
    panel.hidden = true;
    setExpanded('view-btn', false);
  }
}

/** Hides every side panel but `except`, and closes a feature's menu and the overflow unless excepted. */
export function closePanels(except?: string): void {
  for (const id of panelIds()) {
    if (id === except) continue;
    const el = $(id);
    if (el) el.hidden = true;
  }
  if (except !== VIEW_PANEL) setExpanded('view-btn', false);
  const keptMenu = featurePanels().some((p) => p.menu !== undefined && p.menu === except);
  if (!keptMenu && anyFeature('menuShown')) notify('closeMenu');
  if (except !== OVERFLOW && except !== VIEW_PANEL && overflowOpen()) setOverflow(false);
}

/** Shows the panel when it was hidden (building its content), hides it otherwise. */
export function togglePanel(id: string, build?: () => void): boolean {
  const panel = $(id);
  if (!panel) return false;
  const wasHidden = panel.hidden;
  closePanels(id);
  panel.hidden = !wasHidden;
  if (id === VIEW_PANEL) setExpanded('view-btn', wasHidden);
  if (wasHidden) build?.();
  return wasHidden;
}

/** A press outside the panels and the controls that keep them closes them. */
export function closePanelsOnPress(e: Event): void {
  const t = e.target as Node | null;
  if (t && keptOpen().some((id) => $(id)?.contains(t))) return;
  closePanels();
}

/**
 * Escape closes what is open over the reader, the latest first: a feature's menu, a side
 * panel (as its close button does), the settings panel, the toolbar's overflow. The focus goes
 * back to the control that opened it (focus.ts follows the panels). Whether anything closed.
 */
function closeOnEscape(): boolean {
  if (anyFeature('menuShown')) {
    notify('closeMenu');
    return true;
  }
  for (const id of panelIds()) {
    const panel = $(id);
    if (!panel || panel.hidden || id === VIEW_PANEL) continue;
    const close = panel.querySelector<HTMLElement>('.panel-close');
    if (close) close.click();
    else panel.hidden = true;
    return true;
  }
  if (overflowOpen()) {
    setOverflow(false);
    const more = $('more-btn');
    if (canFocus(more)) more.focus();
    return true;
  }
  if ($(VIEW_PANEL)?.hidden === false) {
    togglePanel(VIEW_PANEL);
    return true;
  }
  return false;
}

export function onEscapeKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  if (closeOnEscape()) e.preventDefault();
}

const framesWithRule = new WeakSet<Window>();
/** A press inside a reading frame closes every panel, and so does Escape; installed once per frame window. */
export function installPanelClosing(win: Window): void {
  if (framesWithRule.has(win)) return;
  framesWithRule.add(win);
  win.addEventListener('pointerdown', () => closePanels(), true);
  win.addEventListener('keydown', onEscapeKey);
}
