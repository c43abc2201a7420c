// Painting highlights into one content document with the CSS Custom Highlight API: no DOM of
// the book is changed, so CFIs and text offsets stay valid and nothing leaks into the book.

import { resolveCfi } from '../text/cfi';
import { mapOffsets, normalize, type Normalized } from '../text/normalize';
import { ensureRules, highlightName, highlightTints } from '../marks';
import { colorIndex, findAll, type HighlightRecord } from './store';

const SEARCH_LIMIT = 50;

interface HighlightWindow extends Window {
  Highlight?: new (...ranges: Range[]) => unknown;
  CSS: typeof CSS & { highlights?: Map<string, unknown> };
}

function supportsHighlights(win: Window): boolean {
  const w = win as HighlightWindow;
  return typeof w.Highlight === 'function' && !!w.CSS && !!w.CSS.highlights;
}

/** Every text node under the body in document order, with their normalised text. */
function documentText(doc: Document): { nodes: Text[]; norm: Normalized } {
  const nodes: Text[] = [];
  const body = doc.body;
  if (body) {
    const walker = doc.createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
  }
  return { nodes, norm: normalize(nodes.map((n) => n.data).join('')) };
}

/** A DOM range for the normalised range [s, e) of a document's text. */
function rangeForNormalized(doc: Document, nodes: Text[], norm: Normalized, s: number, e: number): Range | null {
  if (s < 0 || e > norm.map.length || s >= e) return null;
  const mapped = mapOffsets(
    nodes.map((n) => n.data.length),
    norm.map[s],
    norm.map[e - 1] + 1,
  );
  if (!mapped) return null;
  try {
    const range = doc.createRange();
    range.setStart(nodes[mapped.startNode], mapped.startOffset);
    range.setEnd(nodes[mapped.endNode], mapped.endOffset);
    return range;
  } catch {
    return null;
  }
}

function rangeFromCfi(doc: Document, cfi: string): Range | null {
  const root = doc.documentElement;
  if (!root) return null;
  const resolved = resolveCfi(root, cfi);
  if (!resolved) return null;
  try {
    const range = doc.createRange();
    range.setStart(resolved.start.node, resolved.start.offset);
    range.setEnd(resolved.end.node, resolved.end.offset);
    return range.collapsed ? null : range;
  } catch {
    return null;
  }
}

/** Where a record's text stands in the document's normalised text, honouring its context. */
export function locateText(
  haystack: string,
  record: Pick<HighlightRecord, 'text' | 'before' | 'after'>,
): [number, number] | null {
  const text = normalize(record.text).text;
  if (!text) return null;
  const before = record.before !== undefined ? normalize(record.before).text : undefined;
  const after = record.after !== undefined ? normalize(record.after).text : undefined;
  const first = haystack.indexOf(text);
  if (first < 0) return null;
  if (before === undefined && after === undefined) return [first, first + text.length];
  for (let at = first; at >= 0; at = haystack.indexOf(text, at + 1)) {
    // Normalising the context trims it, so the one separator between the context and the
    // passage is allowed on either side.
    const okBefore = before === undefined || haystack.slice(0, at).trimEnd().endsWith(before);
    const end = at + text.length;
    const okAfter = after === undefined || haystack.slice(end).trimStart().startsWith(after);
    if (okBefore && okAfter) return [at, end];
  }
  return [first, first + text.length];
}

/** Paints the records of one document and, when given, the active search text. */
export function paintDocument(win: Window, records: readonly HighlightRecord[], searchText: string | null): void {
  const doc = win.document;
  if (!doc?.body || !supportsHighlights(win)) return;
  const w = win as HighlightWindow;
  const registry = w.CSS.highlights!;
  const HighlightCtor = w.Highlight!;
  ensureRules(doc);
  const { nodes, norm } = documentText(doc);
  const buckets: Range[][] = highlightTints().map(() => []);
  for (const record of records) {
    let range = record.cfi ? rangeFromCfi(doc, record.cfi) : null;
    if (!range) {
      const found = locateText(norm.text, record);
      if (found) range = rangeForNormalized(doc, nodes, norm, found[0], found[1]);
    }
    if (range) buckets[colorIndex(record.color)].push(range);
  }
  buckets.forEach((ranges, i) => {
    if (ranges.length) registry.set(highlightName(i), new HighlightCtor(...ranges));
    else registry.delete(highlightName(i));
  });
  const search = searchText?.trim() ? searchText : null;
  const hits = search
    ? findAll(norm.text, normalize(search).text, SEARCH_LIMIT)
        .map(([s, e]) => rangeForNormalized(doc, nodes, norm, s, e))
        .filter((r): r is Range => r !== null)
    : [];
  if (hits.length) registry.set('search', new HighlightCtor(...hits));
  else registry.delete('search');
}
