// Taps and swipes on the PDF's pages turn them, as in the other views, except while an
// annotation tool is in use or text is selected: then the reader is working on the page.

import { attachSwipe } from '../epub/controls';
import { tapZone } from '../epub/rules';

interface GestureState {
  /** An annotation tool is in use. */
  editing: boolean;
  /** Some text is selected. */
  selecting: boolean;
}

/** The pages a gesture towards `dir` turns. */
export function turnFor(dir: number, state: GestureState): number {
  return state.editing || state.selecting ? 0 : dir;
}

/** The pages a tap `x` pixels into a box `width` wide turns. */
export function tapTurn(x: number, width: number, rtl: boolean, state: GestureState): number {
  return turnFor(tapZone(x, width, rtl), state);
}

function hasSelection(): boolean {
  const s = window.getSelection?.();
  return !!s && !s.isCollapsed && s.toString() !== '';
}

interface GestureParts {
  wrap: HTMLElement;
  signal: AbortSignal;
  rtl(): boolean;
  editing(): boolean;
  turn(pages: number): void;
}

/** Listens for taps and swipes on the box until the signal aborts; the result detaches the swipes. */
export function wireGestures(parts: GestureParts): () => void {
  const { wrap, signal } = parts;
  const state = (): GestureState => ({ editing: parts.editing(), selecting: hasSelection() });
  wrap.addEventListener(
    'click',
    (e) => {
      const rect = wrap.getBoundingClientRect();
      const d = tapTurn(e.clientX - rect.left, rect.width, parts.rtl(), state());
      if (d !== 0) parts.turn(d);
    },
    { signal },
  );
  return attachSwipe(
    wrap,
    (d) => {
      const n = turnFor(d, state());
      if (n !== 0) parts.turn(n);
    },
    parts.rtl(),
  );
}
