// The paginated view follows the keyboard focus. Tab into a link of the book makes the browser
// scroll the chapter's columns until the link shows, behind the reader's back: the screen
// changes while the page field still names the old one. So once the focus has moved inside a
// frame, the columns are set square on the screen that holds the focused element and the page
// is reported as after every move.

import { inScroll, isRtl, reading } from '../state';

/** The screen (from 0) of a chapter laid out in `screens` screens of `width` that holds `distance`. */
function screenAt(distance: number, width: number, screens: number): number {
  if (!(width > 0) || screens < 1) return 0;
  return Math.min(screens - 1, Math.max(0, Math.floor((distance + 1) / width)));
}

const following = new WeakSet<Window>();

/** After each focus move within `win` (a paginated frame), squares its columns and calls `moved` (once per window). */
export function followFocus(win: Window, moved: () => void): void {
  if (following.has(win)) return;
  following.add(win);
  win.document.addEventListener('focusin', (e) => {
    const target = e.target as Element | null;
    const el = win.document.scrollingElement;
    const nav = reading.nav;
    if (!target?.getBoundingClientRect || !el || !nav || inScroll() || nav.settings.scroll) return;
    const width = win.innerWidth;
    const rtl = isRtl();
    const r = target.getBoundingClientRect();
    // The distance from the chapter's start to the element, along the way its columns run.
    const distance = rtl ? -el.scrollLeft + (width - r.right) : el.scrollLeft + r.left;
    const screen = screenAt(distance, width, Math.max(1, Math.round(el.scrollWidth / width)));
    const square = (rtl ? -1 : 1) * screen * width;
    if (Math.abs(el.scrollLeft - square) >= 1) el.scrollLeft = square;
    moved();
  });
}
