// Pictures that make a whole screen: an SVG document in the reading order, and a chapter that
// holds nothing but one SVG drawing (and perhaps a short caption).
//
// The navigator shows a reading-order item of an image type as an `img` in a page of its own,
// which cannot carry the drawing's document (its fonts, its text, its links) and which the
// navigator cannot page past; such an item is read as a document instead (`asDocumentLink`)
// and its SVG root is put in an XHTML body. A drawing taller than the screen would be laid
// out at its own size and run over into further columns, its caption cut off at the bottom.
// Both kinds of document are marked (`fitLonePicture`) so that the drawing is scaled down to
// the screen with its caption below it, one screen in every view.

import { isSvgType } from '../mediatype';

/** Text around the drawing longer than this is a text chapter with a picture, left as it is. */
const MAX_CAPTION = 300;

export const FIT_PICTURE_ID = 'tarvo-fit-picture';
export const FIT_PICTURE_ATTR = 'data-tarvo-fit';

// The body becomes a column one screen high: the drawing takes what the caption leaves.
// `100vh` is the frame's height, which is the screen in pages and a window's height in the
// scroll view; the body's own padding (the page margins) is kept inside it.
const FIT_PICTURE_RULES =
  `html:has(body[${FIT_PICTURE_ATTR}]) { height: 100vh !important; }` +
  ` body[${FIT_PICTURE_ATTR}] { box-sizing: border-box !important; height: 100vh !important; max-height: 100vh !important;` +
  ` display: flex !important; flex-direction: column !important; align-items: center !important; justify-content: center !important;` +
  ` overflow: hidden !important; margin-top: 0 !important; margin-bottom: 0 !important; }` +
  ` body[${FIT_PICTURE_ATTR}] > * { flex: none; max-width: 100%; min-height: 0; margin-top: 0; margin-bottom: 0; }` +
  ` body[${FIT_PICTURE_ATTR}] :not(svg)[${FIT_PICTURE_ATTR}] { flex: 1 1 auto !important; display: flex !important; flex-direction: column; align-items: center; justify-content: center; width: 100%; min-height: 0 !important; }` +
  ` svg[${FIT_PICTURE_ATTR}] { display: block !important; flex: 1 1 auto !important; min-height: 0 !important; width: 100% !important; height: 100% !important; max-width: 100% !important; max-height: 100% !important; }`;

/** The reading-order type under which the navigator reads an item: an SVG drawing as a document. */
export function asDocumentType(type: string): string {
  return isSvgType(type) ? 'application/xhtml+xml' : type;
}

/** The body's elements named `name`, in any namespace. */
function named(body: Element, name: string): Element[] {
  return Array.from(body.getElementsByTagName('*')).filter((e) => e.localName.toLowerCase() === name);
}

function svgRoots(body: Element): Element[] {
  const all = named(body, 'svg');
  return all.filter((s) => !all.some((o) => o !== s && o.contains(s)));
}

/** Gives a drawing of a fixed size a view box, so that it scales instead of being cropped. */
function ensureViewBox(svg: Element): void {
  if (svg.hasAttribute('viewBox')) return;
  const w = parseFloat(svg.getAttribute('width') ?? '');
  const h = parseFloat(svg.getAttribute('height') ?? '');
  if (w > 0 && h > 0) svg.setAttribute('viewBox', `0 0 ${w} ${h}`);
}

/**
 * Marks a document whose body is one SVG drawing with at most a short caption, and adds the
 * rules that fit it to the screen. Other documents are left as they are.
 */
export function fitLonePicture(doc: Document, head: Element, body: Element | null | undefined): void {
  if (!body) return;
  const svgs = svgRoots(body);
  if (svgs.length !== 1 || named(body, 'img').length > 0) return;
  const svg = svgs[0];
  const outside = (body.textContent ?? '').length - (svg.textContent ?? '').length;
  if (outside > MAX_CAPTION) return;
  ensureViewBox(svg);
  svg.setAttribute(FIT_PICTURE_ATTR, '');
  // The wrappers between the body and the drawing pass the room on.
  for (let el = svg.parentElement; el && el !== body; el = el.parentElement) el.setAttribute(FIT_PICTURE_ATTR, '');
  body.setAttribute(FIT_PICTURE_ATTR, '');
  const ns = head.namespaceURI;
  const style = ns ? doc.createElementNS(ns, 'style') : doc.createElement('style');
  style.setAttribute('id', FIT_PICTURE_ID);
  style.textContent = FIT_PICTURE_RULES;
  head.appendChild(style);
}
