// A place in a document as text: how many characters of the body's text come before it. Unlike
// a progression it survives a new layout (other widths, fonts, columns) and a new frame of the
// same document, so the text that began the screen can begin it again.

import { screenRect } from './screen';

const SKIPPED = new Set(['script', 'style', 'noscript', 'template']);

/**
 * Whether an element's text is no part of the body's text, for every walk over it: scripts,
 * styles and templates, and the column fillers the navigator adds (a zero-width space each).
 */
export function skipsText(el: Element): boolean {
  return SKIPPED.has((el.localName || el.tagName || '').toLowerCase()) || el.getAttribute('data-readium') === 'true';
}

const ELEMENT = 1;
const TEXT = 3;
/** Characters looked at past a white-space character that has no box of its own. */
const BOX_LOOKAHEAD = 32;

export interface RectLike {
  left: number;
  right: number;
  top: number;
  bottom: number;
  width: number;
  height: number;
}

/**
 * Where a box lies from the screen: negative before it, 0 on it, positive after it, null when
 * the box has no place. It must not decrease along the text (columns and lines in order).
 */
export type ScreenSide = (rect: RectLike) => number | null;

interface TextList {
  nodes: Text[];
  /** Characters of the body's text before each node. */
  starts: number[];
}

const lists = new WeakMap<Document, TextList>();

function walk(body: Element): TextList {
  const nodes: Text[] = [];
  const starts: number[] = [];
  let total = 0;
  const visit = (node: Node) => {
    for (let c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === TEXT) {
        nodes.push(c as Text);
        starts.push(total);
        total += (c as Text).data.length;
      } else if (c.nodeType === ELEMENT) {
        if (skipsText(c as Element)) continue;
        visit(c);
      }
    }
  };
  visit(body);
  return { nodes, starts };
}

/** The body's text nodes; walked again after the document changes (search marks split nodes). */
function textOf(doc: Document): TextList | null {
  const body = doc.body;
  if (!body) return null;
  const kept = lists.get(doc);
  if (kept) return kept;
  const fresh = walk(body);
  lists.set(doc, fresh);
  try {
    const view = doc.defaultView as (Window & { MutationObserver?: typeof MutationObserver }) | null;
    const Observer = view?.MutationObserver ?? MutationObserver;
    const watch = new Observer(() => {
      watch.disconnect();
      lists.delete(doc);
    });
    watch.observe(body, { childList: true, characterData: true, subtree: true });
  } catch {
    // Without a watch the list is not kept.
    lists.delete(doc);
  }
  return fresh;
}

function charRect(doc: Document, node: Text, offset: number): RectLike | null {
  const range = doc.createRange();
  range.setStart(node, offset);
  range.setEnd(node, offset + 1);
  const rects = range.getClientRects();
  const r = rects.length > 0 ? rects[0] : null;
  return r && (r.width > 0 || r.height > 0) ? screenRect(doc, r) : null;
}

/** The side of the first character at or after `offset` in `node` that has a box. */
function sideFrom(
  doc: Document,
  node: Text,
  offset: number,
  side: ScreenSide,
): { side: number; offset: number } | null {
  const end = Math.min(node.data.length, offset + BOX_LOOKAHEAD);
  for (let k = offset; k < end; k++) {
    const rect = charRect(doc, node, k);
    const s = rect && side(rect);
    if (s !== null && s !== undefined) return { side: s, offset: k };
  }
  return null;
}

/** The side of a whole node's last box: where the node ends. */
function nodeEndSide(doc: Document, node: Text, side: ScreenSide): number | null {
  if (!node.data.trim()) return null;
  const range = doc.createRange();
  range.selectNodeContents(node);
  const rects = range.getClientRects();
  for (let i = rects.length - 1; i >= 0; i--) {
    const r = rects[i];
    if (r.width <= 0 && r.height <= 0) continue;
    const s = side(screenRect(doc, r));
    if (s !== null) return s;
  }
  return null;
}

/**
 * The text offset of the first character on the screen (or, when none is, the first after it);
 * null when the document has no text with a box. Halves its way through nodes and characters,
 * so a long chapter costs a few dozen measurements.
 */
export function firstShownOffset(doc: Document, side: ScreenSide): number | null {
  const list = textOf(doc);
  if (!list || list.nodes.length === 0) return null;
  const { nodes, starts } = list;
  // The first node that ends on the screen or after it; nodes without a box count with the
  // nearest node after them that has one.
  let lo = 0;
  let hi = nodes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    let probe = mid;
    let s: number | null = null;
    while (probe < hi && (s = nodeEndSide(doc, nodes[probe], side)) === null) probe++;
    if (s === null) hi = mid;
    else if (s >= 0) hi = mid;
    else lo = probe + 1;
  }
  for (let i = lo; i < nodes.length; i++) {
    const node = nodes[i];
    if (!node.data.trim()) continue;
    // The first character of the node that lies on the screen or after it.
    let a = 0;
    let b = node.data.length;
    let found: number | null = null;
    while (a < b) {
      const mid = (a + b) >> 1;
      const at = sideFrom(doc, node, mid, side);
      if (!at) {
        b = mid;
      } else if (at.side >= 0) {
        found = at.offset;
        b = mid;
      } else {
        a = at.offset + 1;
      }
    }
    const first = found ?? sideFrom(doc, node, a, side)?.offset ?? null;
    if (first !== null) return starts[i] + first;
  }
  return null;
}

/** A range over the character at `offset` (or the first after it with a box); null when there is none. */
function rangeAtOffset(doc: Document, offset: number): Range | null {
  const list = textOf(doc);
  if (!list || list.nodes.length === 0 || !(offset >= 0)) return null;
  const { nodes, starts } = list;
  let lo = 0;
  let hi = nodes.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  for (let i = lo; i < Math.min(nodes.length, lo + BOX_LOOKAHEAD); i++) {
    const node = nodes[i];
    const from = i === lo ? Math.min(offset - starts[i], node.data.length) : 0;
    for (let k = from; k < Math.min(node.data.length, from + BOX_LOOKAHEAD); k++) {
      if (!charRect(doc, node, k)) continue;
      const range = doc.createRange();
      range.setStart(node, k);
      range.setEnd(node, k + 1);
      return range;
    }
  }
  return null;
}

/** The box of the character at `offset`, as `rangeAtOffset` finds it. */
export function rectAtOffset(doc: Document, offset: number): RectLike | null {
  const range = rangeAtOffset(doc, offset);
  const rects = range?.getClientRects();
  return rects && rects.length > 0 ? screenRect(doc, rects[0]) : null;
}

/**
 * The text offset of the `nth` (from 0) case-insensitive occurrence of `needle` in the body's
 * text; the last one when there are fewer; null when there is none.
 */
export function occurrenceOffset(doc: Document, needle: string, nth: number): number | null {
  const list = textOf(doc);
  const want = needle.toLowerCase();
  if (!list || !want) return null;
  const text = list.nodes
    .map((n) => n.data)
    .join('')
    .toLowerCase();
  let found: number | null = null;
  for (let at = text.indexOf(want), k = 0; at >= 0 && k <= nth; at = text.indexOf(want, at + want.length), k++)
    found = at;
  return found;
}
