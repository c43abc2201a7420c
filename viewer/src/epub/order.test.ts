import { describe, expect, it } from 'vitest';
import type { Manifest } from '@readium/shared';
import { entryOfPositions, firstEntries, uniqueDocuments, uniquePositions } from './order';
import { typedManifest } from '../testutil';

const links = (...hrefs: string[]) => hrefs.map((href) => ({ href, type: 'application/xhtml+xml' }));
/** The reading order of a typed manifest as the plain links `links` builds. */
const orderOf = (m: Manifest) => m.readingOrder.items.map((l) => ({ href: l.href, type: l.type }));

/** Positions as the native side writes them: P per entry, progression i / P, in order. */
function positionsOf(order: { href: string }[], per: number[]) {
  const out: { href: string; progression: number; position: number; total: number }[] = [];
  order.forEach((l, j) => {
    for (let i = 0; i < per[j]; i++)
      out.push({ href: l.href, progression: i / per[j], position: out.length + 1, total: 0 });
  });
  return out;
}

const unique = (order: { href: string }[], per: number[]) =>
  uniquePositions(
    positionsOf(order, per),
    order,
    (p) => p,
    (p, href, position, total) => ({ ...p, href, position, total }),
  );

describe('one reading-order entry per document', () => {
  it('keeps the first entry of each document, under its address without the fragment', () => {
    const order = links('about.xhtml', 'about.xhtml#o8', 'other.xhtml', 'about.xhtml#o12', 'other.xhtml');
    expect(firstEntries(order)).toEqual([0, 2]);
    const read = typedManifest({ metadata: { title: 't' }, readingOrder: order });
    const m = uniqueDocuments(read);
    expect(orderOf(m)).toEqual(links('about.xhtml', 'other.xhtml'));
    expect(m.metadata).toBe(read.metadata);
    // The copy is new: the manifest as read keeps every entry.
    expect(orderOf(read)).toEqual(order);
    // Only fragments: the first one stands for the document.
    expect(orderOf(uniqueDocuments(typedManifest({ readingOrder: links('a.xhtml#s1', 'a.xhtml#s2') })))).toEqual(
      links('a.xhtml'),
    );
  });

  it('leaves a reading order without repeats or fragments as it is', () => {
    const m = typedManifest({ readingOrder: links('a.xhtml', 'b.xhtml') });
    expect(uniqueDocuments(m)).toBe(m);
    const ps = positionsOf(m.readingOrder.items, [2, 1]);
    expect(
      uniquePositions(
        ps,
        m.readingOrder.items,
        (p) => p,
        () => {
          throw new Error('not rebuilt');
        },
      ),
    ).toEqual(ps);
  });

  it('keeps the positions of the entries that stay, numbered again from 1', () => {
    const order = links('about.xhtml', 'about.xhtml#o8', 'other.xhtml', 'about.xhtml#o12');
    const out = unique(order, [3, 3, 2, 3]);
    expect(out.map((p) => [p.href, p.progression, p.position, p.total])).toEqual([
      ['about.xhtml', 0, 1, 0],
      ['about.xhtml', 1 / 3, 2, 0.2],
      ['about.xhtml', 2 / 3, 3, 0.4],
      ['other.xhtml', 0, 4, 0.6],
      ['other.xhtml', 0.5, 5, 0.8],
    ]);
  });

  it('tells apart the same href listed twice in a row by its progression starting again', () => {
    const order = links('a.xhtml', 'a.xhtml', 'b.xhtml');
    const ps = positionsOf(order, [2, 2, 1]);
    expect(entryOfPositions(ps, order)).toEqual([0, 0, 1, 1, 2]);
    expect(unique(order, [2, 2, 1]).map((p) => p.href)).toEqual(['a.xhtml', 'a.xhtml', 'b.xhtml']);
  });

  it('keeps positions that belong to no entry where they are', () => {
    const order = links('a.xhtml', 'a.xhtml#x');
    const ps = [...positionsOf(order, [1, 1]), { href: 'stray.xhtml', progression: 0, position: 3, total: 0 }];
    expect(entryOfPositions(ps, order)).toEqual([0, 1, -1]);
    const out = uniquePositions(
      ps,
      order,
      (p) => p,
      (p, href, position, total) => ({ ...p, href, position, total }),
    );
    expect(out.map((p) => [p.href, p.position])).toEqual([
      ['a.xhtml', 1],
      ['stray.xhtml', 2],
    ]);
  });
});
