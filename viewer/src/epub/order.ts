// The reading order the EPUB view pages through: one entry per content document.
//
// Real books list one document several times in their reading order, often with
// fragment identifiers ("about.xhtml", "about.xhtml#o8", "about.xhtml#o12", ...), to
// cut one file into sections. The navigator can only go to a document by its address
// without the fragment (it always lands in the first entry of that document) and shows
// the whole document for each entry, so a reader would page through the same text once
// per entry while the page numbers, search and resume could never tell the entries
// apart. Each document is therefore read once, at its first entry, under its address
// without the fragment; the position list keeps only that entry's positions, numbered
// again from 1 so that a position number stays its index in the list.

import { Link, Links, Manifest } from '@readium/shared';

const documentOf = (href: string): string => href.split('#')[0];

interface OrderLink {
  href: string;
}

/** Indexes of the entries that stay: the first entry of every document. */
export function firstEntries(order: readonly OrderLink[]): number[] {
  const seen = new Set<string>();
  const keep: number[] = [];
  order.forEach((l, i) => {
    const doc = documentOf(l.href);
    if (doc !== '' && seen.has(doc)) return;
    seen.add(doc);
    keep.push(i);
  });
  return keep;
}

/** A copy of the manifest whose reading order lists every document once, without fragments. */
export function uniqueDocuments(manifest: Manifest): Manifest {
  const order = manifest.readingOrder.items;
  const keep = firstEntries(order);
  if (keep.length === order.length && order.every((l) => !l.href.includes('#'))) return manifest;
  const readingOrder = new Links(
    keep.map((i) => new Link({ ...order[i], href: documentOf(order[i].href) || order[i].href })),
  );
  return new Manifest({ ...manifest, readingOrder });
}

interface PositionFields {
  href: string;
  progression: number;
}

/**
 * Which reading-order entry each position belongs to (-1 when none). Positions come in
 * reading order, one run per entry; a run ends where the href changes or where the
 * progression starts again (the same href listed twice in a row).
 */
export function entryOfPositions(positions: readonly PositionFields[], order: readonly OrderLink[]): number[] {
  const out: number[] = [];
  let cursor = -1;
  let entry = -1;
  let prev: PositionFields | undefined;
  for (const p of positions) {
    if (!prev || p.href !== prev.href || !(p.progression > prev.progression)) {
      let j = cursor + 1;
      while (j < order.length && order[j].href !== p.href) j++;
      entry = j < order.length ? (cursor = j) : -1;
    }
    out.push(entry);
    prev = p;
  }
  return out;
}

/**
 * The positions of the entries that stay, each under its document's address, numbered
 * from 1 with their share of the whole; `make` builds one position from those fields.
 */
export function uniquePositions<P>(
  positions: readonly P[],
  order: readonly OrderLink[],
  fieldsOf: (p: P) => PositionFields,
  make: (p: P, href: string, position: number, totalProgression: number) => P,
): P[] {
  const fields = positions.map(fieldsOf);
  const kept = new Set(firstEntries(order));
  const entries = entryOfPositions(fields, order);
  const stay = positions.filter((_, i) => entries[i] < 0 || kept.has(entries[i]));
  if (stay.length === positions.length && fields.every((f) => !f.href.includes('#'))) return positions.slice();
  return stay.map((p, i) => {
    const href = fieldsOf(p).href;
    return make(p, documentOf(href) || href, i + 1, i / stay.length);
  });
}
