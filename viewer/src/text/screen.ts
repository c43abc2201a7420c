// Where a frame's text lies on its screen. The font size is a zoom on the book's body, and
// engines differ in the units they report boxes of zoomed content in: some give the box as
// drawn, WebKit gives it unzoomed, as (shown + scroll) / zoom - scroll. Every question about
// where text is (the place kept, the sentence read aloud, a search hit, a highlight) asks here,
// so that the answer is the box as the reader sees it in the frame's viewport.

import type { RectLike } from './anchor';

/** A probe this wide (CSS pixels, before the zoom) tells how the engine reports zoomed boxes. */
const PROBE_WIDTH = 100;

interface Scale {
  /** The zoom text is drawn with, as its style says. */
  zoom: number;
  /** What a reported length has to be multiplied by to be the length drawn. */
  factor: number;
}

const scales = new WeakMap<Document, Scale>();

/** The zoom of the document's body (1 when none is set or it cannot be read). */
function bodyZoom(doc: Document): number {
  const body = doc.body;
  const view = doc.defaultView;
  if (!body || !view) return 1;
  try {
    const z = parseFloat(String((view.getComputedStyle(body) as CSSStyleDeclaration & { zoom?: string }).zoom ?? ''));
    return Number.isFinite(z) && z > 0 ? z : 1;
  } catch {
    return 1;
  }
}

/**
 * Measures how this document's engine reports a box inside the zoomed body: a probe of a known
 * width is laid out and its reported width compared with the width the zoom draws it at. Kept
 * per document until its zoom changes.
 */
function scaleOf(doc: Document): Scale {
  const zoom = bodyZoom(doc);
  const kept = scales.get(doc);
  if (kept && kept.zoom === zoom) return kept;
  let factor = 1;
  const body = doc.body;
  if (zoom !== 1 && body) {
    const probe = doc.createElement('span');
    probe.setAttribute('data-readium', 'true');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = `position:absolute;display:block;visibility:hidden;width:${PROBE_WIDTH}px;height:0;margin:0;padding:0;border:0`;
    try {
      body.appendChild(probe);
      const reported = probe.getBoundingClientRect().width;
      if (reported > 0) factor = (zoom * PROBE_WIDTH) / reported;
    } catch {
      factor = 1;
    } finally {
      probe.remove();
    }
    // Only two answers are meaningful: the box as drawn, or unzoomed; anything else is noise.
    factor = Math.abs(factor - 1) < Math.abs(factor - zoom) ? 1 : zoom;
  }
  const scale = { zoom, factor };
  scales.set(doc, scale);
  return scale;
}

/** A box of `doc`'s content as reported, in the frame's viewport as drawn. */
export function screenRect(doc: Document, rect: RectLike): RectLike {
  const { factor } = scaleOf(doc);
  if (factor === 1) return rect;
  const view = doc.defaultView;
  const sx = view?.scrollX ?? 0;
  const sy = view?.scrollY ?? 0;
  const left = (rect.left + sx) * factor - sx;
  const top = (rect.top + sy) * factor - sy;
  const width = rect.width * factor;
  const height = rect.height * factor;
  return { left, top, right: left + width, bottom: top + height, width, height };
}

/** The first box of a range (its bounding box when it has none), in the frame's viewport as drawn. */
export function rangeScreenRect(range: Range): RectLike {
  const doc = range.startContainer.ownerDocument ?? (range.startContainer as Document);
  const rects = range.getClientRects();
  return screenRect(doc, rects.length > 0 ? rects[0] : range.getBoundingClientRect());
}

/** An element's box, in its frame's viewport as drawn. */
export function elementScreenRect(el: Element): RectLike {
  return screenRect(el.ownerDocument, el.getBoundingClientRect());
}
