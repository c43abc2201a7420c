// The text of one content document as read aloud: its text nodes, the normalised text with
// paragraph breaks, the chunks, the language, and the way back from a chunk to a DOM range.

import { skipsText } from '../text/anchor';
import { mapOffsets, normalize } from '../text/normalize';
import { SentenceSplitter, type ReadAloudChunk } from '../text/sentences';
import { rangeScreenRect } from '../text/screen';

const CHUNK_LIMIT = 160;

export interface FrameDesc {
  w: Window;
  href: string;
}

export interface ReadingText {
  w: Window;
  href: string;
  nodes: Text[];
  lengths: number[];
  /** For every character of `text`, its offset in the raw text (all nodes joined). */
  map: number[];
  text: string;
  items: ReadAloudChunk[];
  lang: string;
}

const BLOCKS = new Set([
  'address',
  'article',
  'aside',
  'blockquote',
  'body',
  'caption',
  'dd',
  'details',
  'div',
  'dl',
  'dt',
  'figcaption',
  'figure',
  'footer',
  'form',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'header',
  'hgroup',
  'li',
  'main',
  'nav',
  'ol',
  'p',
  'pre',
  'section',
  'summary',
  'table',
  'tbody',
  'td',
  'tfoot',
  'th',
  'thead',
  'tr',
  'ul',
]);

const ELEMENT = 1;
const TEXT = 3;

const tagOf = (el: Element) => (el.localName || el.tagName || '').toLowerCase();

function blockOf(node: Node): Element | null {
  for (let p = node.parentNode; p; p = p.parentNode) {
    if (p.nodeType === ELEMENT && BLOCKS.has(tagOf(p as Element))) return p as Element;
  }
  return null;
}

/** The body's text nodes in order and the raw offsets where a paragraph break lies. */
function collectText(body: Element): { nodes: Text[]; breaks: Set<number> } {
  const nodes: Text[] = [];
  const breaks = new Set<number>();
  let offset = 0;
  let sawBr = false;
  let prevBlock: Element | null = null;
  const visit = (node: Node) => {
    for (let c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === TEXT) {
        const block = blockOf(c);
        if (nodes.length > 0 && (sawBr || block !== prevBlock)) breaks.add(offset);
        nodes.push(c as Text);
        offset += (c as Text).data.length;
        prevBlock = block;
        sawBr = false;
      } else if (c.nodeType === ELEMENT) {
        if (skipsText(c as Element)) continue;
        if (tagOf(c as Element) === 'br') {
          sawBr = true;
          continue;
        }
        visit(c);
      }
    }
  };
  visit(body);
  return { nodes, breaks };
}

const XML_NS = 'http://www.w3.org/XML/1998/namespace';

/** The document's language: root `lang`, root `xml:lang`, the nearest `lang` above the text, the book's. */
function documentLang(doc: Document, firstText: Node | undefined, bookLang: string): string {
  const root = doc.documentElement as HTMLElement | null;
  if (root) {
    const prop = typeof root.lang === 'string' ? root.lang : '';
    if (prop) return prop;
    const xml = root.getAttributeNS?.(XML_NS, 'lang') || root.getAttribute('xml:lang');
    if (xml) return xml;
  }
  for (let p = firstText?.parentNode ?? null; p; p = p.parentNode) {
    if (p.nodeType === ELEMENT) {
      const v = (p as Element).getAttribute('lang');
      if (v) return v;
    }
  }
  return bookLang || '';
}

/** The reading text of a frame's document; null when it cannot be read or has no body. */
export function buildReadingText(frame: FrameDesc | null | undefined, bookLang: string): ReadingText | null {
  if (!frame) return null;
  let doc: Document;
  try {
    doc = frame.w.document;
  } catch {
    return null;
  }
  const body = doc?.body;
  if (!body) return null;
  const { nodes, breaks } = collectText(body);
  const raw = nodes.map((n) => n.data).join('');
  const norm = normalize(raw, breaks);
  return {
    w: frame.w,
    href: frame.href,
    nodes,
    lengths: nodes.map((n) => n.data.length),
    map: norm.map,
    text: norm.text,
    items: new SentenceSplitter(CHUNK_LIMIT).split(norm.text),
    lang: documentLang(doc, nodes[0], bookLang),
  };
}

/** The DOM range of a chunk, or null when the mapping or the range fails. */
export function chunkRange(rt: ReadingText, chunk: ReadAloudChunk): Range | null {
  if (chunk.start < 0 || chunk.end > rt.map.length || chunk.start >= chunk.end) return null;
  const mapped = mapOffsets(rt.lengths, rt.map[chunk.start], rt.map[chunk.end - 1] + 1);
  if (!mapped) return null;
  try {
    const range = rt.w.document.createRange();
    range.setStart(rt.nodes[mapped.startNode], mapped.startOffset);
    range.setEnd(rt.nodes[mapped.endNode], mapped.endOffset);
    return range;
  } catch {
    return null;
  }
}

/** The text went away under the reader: no nodes, its frame gone, or its nodes moved elsewhere. */
export function isStale(rt: ReadingText): boolean {
  if (rt.nodes.length === 0) return true;
  try {
    const fe = rt.w.frameElement;
    if (!fe || !fe.isConnected) return true;
    return rt.nodes[0].ownerDocument !== rt.w.document || !rt.w.document.contains(rt.nodes[0]);
  } catch {
    return true;
  }
}

/** floor(n / d), or 0 when d is not above 0 or n is not finite. */
export function screensFloor(n: number, d: number): number {
  if (!(d > 0) || !Number.isFinite(n)) return 0;
  return Math.floor(n / d);
}

interface RectLike {
  left: number;
  right: number;
  top: number;
  width: number;
  height: number;
}

/** Screens after the current one of a paginated document (0 = on screen, negative = before). */
export function pagedDelta(rect: RectLike, innerWidth: number, rtl: boolean): number | null {
  if (rect.width === 0 && rect.height === 0) return null;
  const iw = innerWidth || 1;
  return rtl ? screensFloor(iw - rect.right, iw) : screensFloor(rect.left, iw);
}

/** Screens below the current one in the continuous-scroll view. */
export function scrollDelta(
  rect: RectLike,
  frameTop: number,
  containerTop: number,
  containerHeight: number,
): number | null {
  if (rect.width === 0 && rect.height === 0) return null;
  return screensFloor(frameTop + rect.top - containerTop, containerHeight);
}

/** The document pages right to left: its body's (else root's) direction, else the root's `dir`. */
export function documentRtl(doc: Document): boolean {
  const view = doc.defaultView;
  const el = doc.body ?? doc.documentElement;
  let dir = '';
  try {
    if (view && el) dir = view.getComputedStyle(el).direction || '';
  } catch {
    dir = '';
  }
  if (!dir) dir = doc.documentElement?.getAttribute('dir') ?? '';
  return dir.toLowerCase() === 'rtl';
}

/** A range's first box as drawn in its frame's viewport. */
export function rangeRect(range: Range): RectLike {
  return rangeScreenRect(range);
}
