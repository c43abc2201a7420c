// The highlight menu: opened on a book frame's selection or the word under the pointer,
// it adds the passage in the current colour or removes it when it is already marked.

import { currentLocation } from '../epub/layout';
import { inScroll } from '../state';
import { noteContextMenu } from '../epub/view-state';
import { selectionCfi } from '../text/cfi';
import { setStatus, DONE } from '../status';
import { recordEvent } from '../usage';
import {
  applySelectionRule,
  applySelectionRuleAll,
  clearAllSelections,
  frameOf,
  gestures,
  paintAllFrames,
  setSelectionBlock,
} from './frames';
import { currentColor, hl, setList, storeColor, storeList } from './state';
import { highlightTints, labelColourButton } from '../marks';
import { rovingRadios } from '../focus';
import { findHighlight, placeMenu, toggleHighlight, wordAt } from './store';

const $ = (id: string) => document.getElementById(id);

const LABEL_ADD = '하이라이트';
const LABEL_REMOVE = '하이라이트 삭제';

/** Panel parts the menu refreshes (set by the panel module). */
export const panelHooks: { renderList: () => void; renderColors: () => void } = {
  renderList: () => {},
  renderColors: () => {},
};

export function menuShown(): boolean {
  const menu = $('highlight-menu');
  return !!menu && !menu.hidden;
}

/**
 * Fills a colour row: one round button per colour, the current one checked. Presses stay
 * inside the row so that they neither close the menu nor turn a page.
 */
export function buildSwatches(row: HTMLElement, role: string, onPick: () => void): void {
  const current = currentColor();
  const hadFocus = row.contains(document.activeElement);
  row.replaceChildren(
    ...highlightTints().map((color, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'swatch';
      b.setAttribute('role', role);
      b.style.background = color;
      labelColourButton(b, i);
      b.setAttribute('aria-checked', color === current ? 'true' : 'false');
      b.dataset.color = color;
      b.addEventListener('pointerdown', (e) => e.stopPropagation());
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        storeColor(color);
        onPick();
      });
      return b;
    }),
  );
  rovingRadios(row, hadFocus);
}

export function renderMenuColors(): void {
  const row = $('highlight-menu-colors');
  if (!row) return;
  buildSwatches(row, 'menuitemradio', () => {
    renderMenuColors();
    panelHooks.renderColors();
  });
}

/** The caret position at a point of a frame's document. */
function caretAt(doc: Document, x: number, y: number): { node: Node; offset: number } | null {
  const d = doc as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  try {
    if (typeof d.caretPositionFromPoint === 'function') {
      const p = d.caretPositionFromPoint(x, y);
      return p ? { node: p.offsetNode, offset: p.offset } : null;
    }
    if (typeof d.caretRangeFromPoint === 'function') {
      const r = d.caretRangeFromPoint(x, y);
      return r ? { node: r.startContainer, offset: r.startOffset } : null;
    }
  } catch {
    /* no caret there */
  }
  return null;
}

/** Selects the word under a point; gives its text, trimmed, or ''. */
function selectWordAt(win: Window, x: number, y: number): string {
  const caret = caretAt(win.document, x, y);
  if (!caret || caret.node.nodeType !== 3) return '';
  const data = (caret.node as Text).data;
  const word = wordAt(data, caret.offset);
  if (!word) return '';
  const range = win.document.createRange();
  range.setStart(caret.node, word[0]);
  range.setEnd(caret.node, word[1]);
  const sel = win.getSelection();
  if (!sel) return '';
  sel.removeAllRanges();
  sel.addRange(range);
  return sel.toString().trim();
}

function place(menu: HTMLElement, x: number, y: number): void {
  menu.style.visibility = 'hidden';
  menu.style.left = '0px';
  menu.style.top = '0px';
  menu.hidden = false;
  const box = menu.getBoundingClientRect();
  const at = placeMenu(x, y, box.width, box.height, window.innerWidth, window.innerHeight);
  menu.style.left = `${at.left}px`;
  menu.style.top = `${at.top}px`;
  menu.style.visibility = '';
}

/** Opens the menu for the selection in `win`, or the word at (x, y) of that frame. */
function showMenu(win: Window, x: number, y: number): void {
  if (inScroll()) return;
  const menu = $('highlight-menu');
  const frame = frameOf(win);
  if (!menu || !frame) return;
  setSelectionBlock(win, false);
  let text = '';
  try {
    text = win.getSelection()?.toString().trim() ?? '';
    if (!text) text = selectWordAt(win, x, y);
  } catch {
    text = '';
  }
  const loc = currentLocation();
  if (!text || !loc) {
    // Nothing to act on: the frame goes back to its selection rule.
    if (!menuShown()) applySelectionRule(win);
    return;
  }
  hl.pending = {
    text,
    href: loc.href,
    progression: loc.locations?.progression ?? 0,
    ...(loc.locations?.position !== undefined ? { position: loc.locations.position } : {}),
    ...(() => {
      const cfi = selectionCfi(win);
      return cfi ? { cfi } : {};
    })(),
  };
  hl.menuWin = win;
  const exists = !!findHighlight(hl.list, hl.pending);
  const label = $('highlight-menu-label');
  if (label) label.textContent = exists ? LABEL_REMOVE : LABEL_ADD;
  const row = $('highlight-menu-colors');
  if (row) row.hidden = exists;
  renderMenuColors();
  const r = frame.getBoundingClientRect();
  place(menu, r.left + x, r.top + y);
}

export function closeMenu(): void {
  const menu = $('highlight-menu');
  if (menu) menu.hidden = true;
  hl.pending = null;
  hl.menuWin = null;
  applySelectionRuleAll();
}

/** The menu's action: toggles the pending passage with the current colour. */
function menuAction(): void {
  const pending = hl.pending;
  if (!pending) return closeMenu();
  const { list, added } = toggleHighlight(hl.list, pending, currentColor(), Date.now());
  setList(list);
  recordEvent('highlight', { op: added ? 'add' : 'remove' });
  storeList();
  paintAllFrames();
  panelHooks.renderList();
  clearAllSelections();
  setStatus(DONE);
  closeMenu();
}

let wired = false;

export function wireMenu(): void {
  if (wired) return;
  wired = true;
  gestures.showMenu = showMenu;
  gestures.menuShown = menuShown;
  gestures.closeMenu = closeMenu;
  gestures.onContextMenu = noteContextMenu;
  const menu = $('highlight-menu');
  menu?.addEventListener('pointerdown', (e) => e.stopPropagation());
  $('highlight-menu-action')?.addEventListener('click', (e) => {
    e.stopPropagation();
    menuAction();
  });
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (!menuShown()) return;
      const t = e.target as Node | null;
      if (t && $('highlight-menu')?.contains(t)) return;
      closeMenu();
    },
    true,
  );
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && menuShown()) closeMenu();
  });
}
