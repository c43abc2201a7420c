// The book frames of the paginated view: painting, the selection block and the gestures
// that open the highlight menu. Per-document bookkeeping, since a frame that loads another
// document keeps its window object but loses every listener.

import { installPanelClosing } from '../panels';
import { reading } from '../state';
import { frameHref } from '../hrefs';
import { paintDocument } from './paint';
import { LongPress } from './press';
import { chapterHrefs, hl } from './state';

/** Opens the highlight menu; set by the menu module (frames only report the gesture). */
export const gestures: {
  showMenu: (win: Window, x: number, y: number) => void;
  menuShown: () => boolean;
  closeMenu: () => void;
  onContextMenu: () => void;
} = {
  showMenu: () => {},
  menuShown: () => false,
  closeMenu: () => {},
  onContextMenu: () => {},
};

/** The frames inside `nav-host`, with their windows. */
function navFrames(): { frame: HTMLIFrameElement; win: Window }[] {
  const host = reading.host;
  if (!host) return [];
  const out: { frame: HTMLIFrameElement; win: Window }[] = [];
  for (const frame of Array.from(host.querySelectorAll('iframe'))) {
    try {
      const win = frame.contentWindow;
      if (win && win.document) out.push({ frame, win });
    } catch {
      /* another origin: not a book frame */
    }
  }
  return out;
}

export function frameOf(win: Window): HTMLIFrameElement | null {
  return navFrames().find((f) => f.win === win)?.frame ?? null;
}

function clearSelection(win: Window): void {
  try {
    win.getSelection()?.removeAllRanges();
  } catch {
    /* a frame going away */
  }
}

const blocks = new WeakMap<Document, (e: Event) => void>();

/** Blocks text selection in a frame (clearing what is selected), or lifts the block. */
export function setSelectionBlock(win: Window, on: boolean): void {
  let doc: Document;
  try {
    doc = win.document;
  } catch {
    return;
  }
  const fn = blocks.get(doc);
  if (on && !fn) {
    const cancel = (e: Event) => e.preventDefault();
    doc.addEventListener('selectstart', cancel, true);
    blocks.set(doc, cancel);
    clearSelection(win);
  } else if (!on && fn) {
    doc.removeEventListener('selectstart', fn, true);
    blocks.delete(doc);
  }
}

/** Selection is allowed only in highlight mode and in the frame whose menu is shown. */
export function applySelectionRule(win: Window): void {
  if (gestures.menuShown() && hl.menuWin === win) return;
  setSelectionBlock(win, !hl.mode);
}

export function applySelectionRuleAll(): void {
  for (const { win } of navFrames()) applySelectionRule(win);
}

const withGestures = new WeakSet<Document>();

/** The context menu, long press and drag rules of one frame; once per document. */
function installGestures(win: Window): void {
  const doc = win.document;
  if (withGestures.has(doc)) return;
  withGestures.add(doc);
  const press = new LongPress(
    (x, y) => gestures.showMenu(win, x, y),
    () => gestures.menuShown(),
  );
  const opts = { capture: true };
  win.addEventListener(
    'contextmenu',
    (e) => {
      gestures.onContextMenu();
      e.preventDefault();
      gestures.showMenu(win, e.clientX, e.clientY);
    },
    opts,
  );
  win.addEventListener('pointerdown', (e) => press.down(e.pointerType, e.clientX, e.clientY), opts);
  win.addEventListener('pointermove', (e) => press.move(e.clientX, e.clientY), opts);
  win.addEventListener('pointerup', () => press.up(), opts);
  win.addEventListener('pointercancel', () => press.cancel(), opts);
  win.addEventListener('dragstart', (e) => e.preventDefault(), opts);
  // After a right click the keyboard focus is in the frame, where the page's keys never arrive.
  win.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && gestures.menuShown()) gestures.closeMenu();
  });
}

/** Gives a book frame its menu listeners, the panel-closing rule and the selection rule. */
export function installFrame(win: Window): void {
  try {
    if (!win.document) return;
  } catch {
    return;
  }
  installGestures(win);
  installPanelClosing(win);
  applySelectionRule(win);
}

/** Paints one content document with the records of its href and the search marks. */
export function paintHref(win: Window, href: string): void {
  installPanelClosing(win);
  try {
    paintDocument(win, hl.index.byHref.get(href) ?? [], reading.searchTerm || null);
  } catch (err) {
    console.warn('highlight paint', err);
  }
}

/** Paints a navigator frame when its document is a chapter of the book. */
export function paintFrame(win: Window): void {
  installPanelClosing(win);
  let base = '';
  try {
    base = win.document.baseURI || '';
  } catch {
    return;
  }
  const href = frameHref(base, chapterHrefs());
  if (href) paintHref(win, href);
}

/** Every frame of `nav-host`: listeners, selection rule, paint. */
export function paintAllFrames(): void {
  for (const { win } of navFrames()) {
    installFrame(win);
    paintFrame(win);
  }
}

export function clearAllSelections(): void {
  for (const { win } of navFrames()) clearSelection(win);
}
