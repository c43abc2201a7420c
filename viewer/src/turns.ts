// How the reader turns pages in every view: which key turns which way, where a tap lands and
// what a swipe means (each mirrored for a right-to-left book where the gesture follows the
// page), and the swipe listener the views attach to what they show.

type Dir = -1 | 0 | 1;
type KeyActionName = 'page-next' | 'page-prev';

/** Page-turn keys: name, key code, action in a left-to-right book, whether rtl flips it. */
export const PAGE_KEYS: ReadonlyArray<{ key: string; code: number; action: KeyActionName; flips: boolean }> = [
  { key: 'ArrowLeft', code: 37, action: 'page-prev', flips: true },
  { key: 'PageUp', code: 33, action: 'page-prev', flips: false },
  { key: 'ArrowRight', code: 39, action: 'page-next', flips: true },
  { key: 'PageDown', code: 34, action: 'page-next', flips: false },
];

export function keyAction(key: string, rtl: boolean): KeyActionName | undefined {
  const entry = PAGE_KEYS.find((k) => k.key === key);
  if (!entry) return undefined;
  if (rtl && entry.flips) return entry.action === 'page-next' ? 'page-prev' : 'page-next';
  return entry.action;
}

/** Left quarter = previous, right quarter = next (mirrored for rtl), middle = nothing. */
export function tapZone(x: number, width: number, rtl: boolean): Dir {
  if (!(width > 0)) return 0;
  if (x < 0.25 * width) return rtl ? 1 : -1;
  if (x > 0.75 * width) return rtl ? -1 : 1;
  return 0;
}

const SWIPE_MAX_MS = 700;
const SWIPE_MIN_PX = 50;

export function swipeDirection(dx: number, dy: number, ms: number, rtl: boolean): Dir {
  const nums = [dx, dy, ms];
  if (nums.some((n) => typeof n !== 'number' || Number.isNaN(n))) return 0;
  if (ms > SWIPE_MAX_MS) return 0;
  if (Math.abs(dx) < SWIPE_MIN_PX) return 0;
  if (Math.abs(dx) < 1.5 * Math.abs(dy)) return 0;
  const d: Dir = dx < 0 ? 1 : -1;
  return rtl ? (-d as Dir) : d;
}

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
