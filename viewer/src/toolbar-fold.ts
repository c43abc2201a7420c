// Folds the toolbar to the window. Up to 1023px the toolbar is always folded: the book title
// and the common tools give way to the overflow pop-up behind `more-btn`. A view that adds
// tools of its own (zoom, the PDF annotation tools) may need more room than that even in a
// wide window, so wherever the row would not fit, the toolbar folds too, and those groups
// move into the pop-up one after another until the row fits. Each group keeps its own
// listeners: it is moved, never copied, and goes back to its place when there is room.

import { NARROW_QUERY } from './panels';

/** Groups moved into the pop-up, the first the first to go. */
const MOVABLE = ['pdf-annot-tools', 'zoom-controls'];
/** A title squeezed below this (px) no longer says which book is open: the row is too full. */
const TITLE_MIN = 64;

const $ = (id: string) => document.getElementById(id);

interface Home {
  el: HTMLElement;
  parent: Node;
  next: Node | null;
}

const homes = new Map<string, Home>();

function shown(el: HTMLElement | null): el is HTMLElement {
  return !!el && el.getClientRects().length > 0;
}

/**
 * Whether the toolbar's row holds everything without running off it, nor, while a view's own
 * tools are in the row, crushing the title (the common tools alone leave the title little room
 * at 1024px by design).
 */
function rowFits(toolbar: HTMLElement, overflow: HTMLElement): boolean {
  if (toolbar.scrollWidth > toolbar.clientWidth + 1) return false;
  const viewTools = MOVABLE.some((id) => {
    const group = $(id);
    return shown(group) && group.parentNode !== overflow;
  });
  const title = $('book-title');
  return (
    !viewTools ||
    !shown(title) ||
    title.textContent === '' ||
    title.clientWidth >= Math.min(TITLE_MIN, title.scrollWidth)
  );
}

function putBack(): void {
  for (const { el, parent, next } of homes.values())
    parent.insertBefore(el, next && next.parentNode === parent ? next : null);
  homes.clear();
}

function moveIntoOverflow(el: HTMLElement, overflow: HTMLElement): void {
  homes.set(el.id, { el, parent: el.parentNode!, next: el.nextSibling });
  overflow.appendChild(el);
}

function narrow(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(NARROW_QUERY).matches;
}

/** Lays the toolbar out for the window as it is now. */
function refold(): void {
  const toolbar = $('toolbar');
  const overflow = $('overflow-actions');
  if (!toolbar || !overflow) return;
  putBack();
  toolbar.classList.toggle('folded', narrow());
  if (rowFits(toolbar, overflow)) return;
  toolbar.classList.add('folded');
  for (const id of MOVABLE) {
    if (rowFits(toolbar, overflow)) return;
    const group = $(id);
    if (shown(group) && group.parentNode !== overflow) moveIntoOverflow(group, overflow);
  }
  if (!rowFits(toolbar, overflow))
    console.warn('toolbar: the row does not fit even folded', toolbar.scrollWidth, toolbar.clientWidth);
}

let started = false;

/** Folds now and again whenever the window, the view's mode or the page-number width changes. */
export function startToolbarFolding(): void {
  if (started || typeof document === 'undefined') return;
  started = true;
  refold();
  window.addEventListener('resize', refold);
  window.matchMedia?.(NARROW_QUERY).addEventListener?.('change', refold);
  new MutationObserver(refold).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  const nav = $('page-nav');
  if (nav && typeof ResizeObserver === 'function') new ResizeObserver(() => refold()).observe(nav);
}
