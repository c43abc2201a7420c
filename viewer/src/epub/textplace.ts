// The paginated reader's place as text: the first character on the screen, noted after every
// move and held while the layout changes (a window resize, a font, a column count), so that the
// screen that holds it is shown again afterwards. A progression would not do: the same fraction
// of a chapter laid out anew begins on other text, pages away on a long chapter.

import { firstShownOffset, rectAtOffset, type RectLike, type ScreenSide } from '../text/anchor';

interface TextPlace {
  href: string;
  offset: number;
}

interface ShownDocument {
  win: Window;
  href: string;
}

/** The largest progression that is still inside a chapter (1 reads as past its end). */
const LAST_PROGRESSION = 0.999999999999;

let noted: TextPlace | null = null;
let held = false;
/** The noted place is the one a font step came back to: it may lie anywhere on its screen. */
let cameBack = false;

/** The frame pages towards the left: right to left, or vertical lines. */
function pagesLeftwards(win: Window): boolean {
  const doc = win.document;
  try {
    const root = doc.documentElement;
    const style = root ? win.getComputedStyle(root) : null;
    if (style?.writingMode?.startsWith('vertical')) return true;
    const body = doc.body ?? root;
    const dir = body ? win.getComputedStyle(body).direction : '';
    return (dir || root?.getAttribute('dir') || '').toLowerCase() === 'rtl';
  } catch {
    return false;
  }
}

/** Screens after the one shown (0 on it, negative before) of a box in a paginated frame. */
function screenOfBox(rect: RectLike, width: number, leftwards: boolean): number | null {
  if (rect.width === 0 && rect.height === 0) return null;
  const w = width > 0 ? width : 1;
  return Math.floor((leftwards ? w - rect.right : rect.left) / w);
}

function sideIn(win: Window): ScreenSide {
  const leftwards = pagesLeftwards(win);
  const width = win.innerWidth;
  return (rect) => screenOfBox(rect, width, leftwards);
}

/** The character at text offset `offset` is on the screen `win` shows. */
function onScreen(win: Window, offset: number): boolean {
  const rect = rectAtOffset(win.document, offset);
  return !!rect && sideIn(win)(rect) === 0;
}

/**
 * Notes the text that begins the screen of `shown`, unless a layout change holds the last one.
 * A place font steps came back to is kept while it is on the screen: noting the screen's first
 * character instead would let each further step drift away from the text the reader was at.
 */
export function noteTextPlace(shown: ShownDocument | null): void {
  if (held || !shown) return;
  try {
    if (cameBack && noted && noted.href === shown.href && onScreen(shown.win, noted.offset)) return;
    cameBack = false;
    const offset = firstShownOffset(shown.win.document, sideIn(shown.win));
    noted = offset === null ? null : { href: shown.href, offset };
  } catch {
    noted = null;
  }
}

/**
 * A layout change begins: the noted place is kept until `placeAfterChange`. `shown` notes it
 * afresh first, for a change that has not touched the layout yet (a window resize has, by the
 * time it is heard of).
 */
export function holdTextPlace(shown: ShownDocument | null = null): void {
  if (held) return;
  if (shown) noteTextPlace(shown);
  held = true;
}

/** The text noted last as beginning the screen (held or not). */
export function notedTextPlace(): TextPlace | null {
  return noted;
}

/**
 * Makes `place` the one to come back to, held or not: the text that began the screen of another
 * view (the scroll view being left), which the paginated frames have not shown.
 */
export function keepTextPlace(place: TextPlace): void {
  noted = { ...place };
}

/**
 * Lets the place be noted again: without going back to it (the view left the paginated frames),
 * or, with `cameBackToIt`, once the screen that holds it is shown again.
 */
export function releaseTextPlace(cameBackToIt = false): void {
  held = false;
  cameBack = cameBackToIt && noted !== null;
}

/**
 * The navigator is gone: its place goes with it. The next book's chapters may bear the same
 * names, and a place held when the book closed would otherwise be taken for one of them (and,
 * held, keep that book's own places from being noted).
 */
export function forgetTextPlace(): void {
  noted = null;
  held = false;
  cameBack = false;
}

/**
 * The progression, in the navigator's own measure (offset over the chapter's scroll width), of
 * the screen that holds the held place in `shown` as it is laid out now; null when nothing is
 * held, or the place is not in that document or cannot be found. The place stays held.
 */
export function placeAfterChange(
  shown: ShownDocument | null,
): { href: string; progression: number; moved: boolean } | null {
  const place = held ? noted : null;
  if (!place || !shown || shown.href !== place.href) return null;
  const screen = screenOfOffset(shown.win, place.offset);
  return screen && { href: place.href, ...screen };
}

/**
 * The progression (offset over the chapter's scroll width) of the screen of `win` that holds
 * the character at text offset `offset`, and whether that is another screen than the one shown.
 */
export function screenOfOffset(win: Window, offset: number): { progression: number; moved: boolean } | null {
  try {
    const doc = win.document;
    const rect = rectAtOffset(doc, offset);
    const screens = rect ? sideIn(win)(rect) : null;
    const el = doc.scrollingElement;
    if (screens === null || !el || el.scrollWidth <= 0) return null;
    const leftwards = pagesLeftwards(win);
    const target = Math.abs(win.scrollX + (leftwards ? -screens : screens) * win.innerWidth);
    // Half a pixel into the screen: the frame rounds an offset down to its screen's start.
    return { progression: Math.min(LAST_PROGRESSION, (target + 0.5) / el.scrollWidth), moved: screens !== 0 };
  } catch {
    return null;
  }
}
