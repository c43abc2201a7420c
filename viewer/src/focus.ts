// Keyboard focus around what pops up over the reader: the side panels, the settings panel,
// the resume offer and the library. What opens takes the focus; what closes gives it back to
// the control it came from (else to the control that opens it), so that a keyboard reader is
// never dropped at the top of the page; the buttons that open a panel say whether it is open.
// Whoever shows or hides these elements only flips `hidden`: the rules follow that attribute.
// The features' side panels are those they register (features.ts).

import { featurePanels } from './features';

/** The page's own pop-ups and the control focus goes back to when nothing better is known. */
const PAGE_OPENERS: Record<string, string> = {
  'view-panel': 'view-btn',
  'resume-ask': '',
  library: 'library-btn',
};

/** Each pop-up and the control focus goes back to when nothing better is known. */
function openers(): Record<string, string> {
  const panels = featurePanels().map((p) => [p.id, p.focusBack ?? p.opener]);
  return { ...Object.fromEntries(panels), ...PAGE_OPENERS };
}

/** The button whose expanded state is a panel's (the settings button follows the overflow rule). */
function expands(id: string): string | undefined {
  const panel = featurePanels().find((p) => p.id === id);
  return panel && panel.openerExpands !== false ? panel.opener : undefined;
}

/** What the library covers: made inert while it is shown. */
function underLibrary(): string[] {
  const panels = featurePanels();
  return [
    'toolbar',
    ...panels.map((p) => p.id),
    'resume-ask',
    ...panels.flatMap((p) => (p.menu ? [p.menu] : [])),
    'reader-container',
  ];
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

const $ = (id: string) => document.getElementById(id);
const returnTo = new Map<string, HTMLElement>();

/** Whether an element can take the focus now: laid out, not inert. */
export function canFocus(el: Element | null | undefined): el is HTMLElement {
  return !!el && el instanceof HTMLElement && el.getClientRects().length > 0 && !el.closest('[inert]');
}

/** Focuses the first control inside `root` (a close button only when there is nothing else). */
export function focusFirstIn(root: HTMLElement, skip = '.panel-close'): boolean {
  const all = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(canFocus);
  const first = all.find((el) => !el.matches(skip)) ?? all[0];
  first?.focus();
  return !!first;
}

function focusLost(popup: HTMLElement): boolean {
  const active = document.activeElement;
  return !active || active === document.body || popup.contains(active);
}

/**
 * Gives the focus back to where it was before `id` opened, else to its opener, else the
 * overflow button; with none of them on screen, nothing inside the closed pop-up keeps it.
 */
function giveBack(id: string, popup: HTMLElement): void {
  const to = [returnTo.get(id), $(openers()[id] ?? ''), $('more-btn')].find(canFocus);
  returnTo.delete(id);
  if (to) to.focus();
  else if (popup.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
}

function setUnderLibraryInert(on: boolean): void {
  for (const id of underLibrary()) {
    const el = $(id);
    if (el) el.inert = on;
  }
}

function shown(id: string, popup: HTMLElement): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && !popup.contains(active)) returnTo.set(id, active);
  if (id === 'library') {
    // The library is shown with its cards built: the first card's open button takes the focus.
    setUnderLibraryInert(true);
    popup.inert = false;
    return void focusFirstIn(popup, ':not(.lib-open)');
  }
  if (id === 'resume-ask') return void $('resume-ask-yes')?.focus();
  // In the folded toolbar the settings come with the overflow pop-up, which keeps the focus.
  if (id === 'view-panel' && $('toolbar')?.classList.contains('more-open')) return;
  if (!popup.contains(document.activeElement)) focusFirstIn(popup);
}

function hiddenNow(id: string, popup: HTMLElement): void {
  const lost = focusLost(popup);
  if (id === 'library') {
    setUnderLibraryInert(false);
    popup.inert = true;
  }
  if (lost) giveBack(id, popup);
  else returnTo.delete(id);
}

function syncExpanded(id: string, open: boolean): void {
  const btn = expands(id);
  if (btn) $(btn)?.setAttribute('aria-expanded', open ? 'true' : 'false');
}

let watching = false;

/** Starts following the pop-ups' `hidden` attribute (once per page). */
export function watchPopups(): void {
  if (watching || typeof MutationObserver === 'undefined') return;
  watching = true;
  // Only a change counts: hiding what is hidden already (closing every panel) writes the
  // attribute again and is reported too.
  const wasOpen = new Map<string, boolean>();
  const observer = new MutationObserver((records) => {
    const seen = new Set<HTMLElement>();
    for (const r of records) seen.add(r.target as HTMLElement);
    for (const popup of seen) {
      const open = !popup.hidden;
      if (wasOpen.get(popup.id) === open) continue;
      wasOpen.set(popup.id, open);
      syncExpanded(popup.id, open);
      if (open) shown(popup.id, popup);
      else hiddenNow(popup.id, popup);
    }
  });
  for (const id of Object.keys(openers())) {
    const el = $(id);
    if (!el) continue;
    observer.observe(el, { attributes: true, attributeFilter: ['hidden'] });
    wasOpen.set(id, !el.hidden);
    syncExpanded(id, !el.hidden);
    if (id === 'library') el.inert = el.hidden;
  }
}

const RADIO = '[role="radio"], [role="menuitemradio"]';
const RADIO_STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/**
 * The radio pattern of a colour row: the arrows move the choice within the row (and never turn
 * the page), Home and End go to its ends, and the focus stays on the chosen colour although the
 * row is rebuilt by the choice. Only the chosen radio is in the Tab order. Whether the key was
 * the row's.
 */
export function moveRadioChoice(e: KeyboardEvent): boolean {
  const target = e.target as Element | null;
  const radio = target?.closest?.<HTMLElement>(RADIO);
  const group = radio?.parentElement;
  if (!radio || !group) return false;
  const radios = [...group.querySelectorAll<HTMLElement>(RADIO)];
  const at = radios.indexOf(radio);
  const n = radios.length;
  let next: number;
  if (e.key in RADIO_STEPS) next = (at + RADIO_STEPS[e.key] + n) % n;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = n - 1;
  else return false;
  e.preventDefault();
  e.stopPropagation();
  radios[next]?.click();
  group.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
  return true;
}

/** Keeps only a row's chosen radio in the Tab order, and the focus on it when the row was rebuilt under it. */
export function rovingRadios(group: HTMLElement, hadFocus: boolean): void {
  const radios = [...group.querySelectorAll<HTMLElement>(RADIO)];
  const checked = radios.find((r) => r.getAttribute('aria-checked') === 'true') ?? radios[0];
  for (const r of radios) r.tabIndex = r === checked ? 0 : -1;
  if (hadFocus) checked?.focus();
}
