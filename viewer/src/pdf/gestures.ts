// Taps and swipes on the PDF's pages turn them, as in the other views, except while an
// annotation tool is in use or text is selected: then the reader is working on the page. A tap
// on something of the page's own (a link, a form control, an annotation) does that thing only.

import { attachSwipe, tapZone } from '../turns';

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

/**
 * What a tap on the page acts on by itself: the links and form controls of the annotation layer,
 * any control, and the annotations of the editor layer (each marked with its rotation).
 */
const PAGE_OWN = 'a, button, input, select, textarea, label, .annotationLayer section, [data-editor-rotation]';

/** Whether a tap on `target` belongs to something on the page rather than to the page turn. */
export function tapsPageThing(target: EventTarget | null): boolean {
  return target instanceof Element && !!target.closest(PAGE_OWN);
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
  // The press clears a selection before the click comes: whether text was selected is read at
  // the press, and holds until that press's click or swipe has been judged.
  let selectedAtPress = false;
  wrap.addEventListener('pointerdown', () => void (selectedAtPress = hasSelection()), { capture: true, signal });
  wrap.addEventListener('touchstart', () => void (selectedAtPress = hasSelection()), {
    capture: true,
    passive: true,
    signal,
  });
  const state = (): GestureState => ({ editing: parts.editing(), selecting: selectedAtPress || hasSelection() });
  wrap.addEventListener(
    'click',
    (e) => {
      const selecting = state();
      selectedAtPress = false;
      // A link's own handler has already acted (and kept the browser from following it).
      if (e.defaultPrevented || tapsPageThing(e.target)) return;
      const rect = wrap.getBoundingClientRect();
      const d = tapTurn(e.clientX - rect.left, rect.width, parts.rtl(), selecting);
      if (d !== 0) parts.turn(d);
    },
    { signal },
  );
  return attachSwipe(
    wrap,
    (d) => {
      const n = turnFor(d, state());
      selectedAtPress = false;
      if (n !== 0) parts.turn(n);
    },
    parts.rtl(),
  );
}
