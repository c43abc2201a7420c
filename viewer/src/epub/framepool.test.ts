import { describe, expect, it } from 'vitest';
import { Locator, LocatorLocations } from '@readium/shared';
import { poolPositions } from './framepool';

/**
 * What the navigator's frame pool does with a position list when it moves to entry `at`
 * (the wanted entry is the first whose position number matches): it builds a frame for every
 * chapter within two entries of it and releases the frames of chapters more than five away.
 */
function poolRule(list: { href: string; locations: { position?: number } }[], position: number) {
  const i = list.findIndex((l) => l.locations.position === position);
  const built = new Set<string>();
  const released = new Set<string>();
  list.forEach((l, j) => {
    if (j > i + 5 || j < i - 5) released.add(l.href);
    if (j < i + 3 && j > i - 3) built.add(l.href);
  });
  for (const h of built) released.delete(h);
  return { built, released, shown: list[i]?.href };
}

/** Chapters c0, c1, ... with the given numbers of positions, numbered from 1 as the navigator does. */
function positions(sizes: number[]): Locator[] {
  const out: Locator[] = [];
  sizes.forEach((n, c) => {
    for (let k = 0; k < n; k++) {
      out.push(
        new Locator({
          href: `c${c}.xhtml`,
          type: 'application/xhtml+xml',
          locations: new LocatorLocations({ position: out.length + 1, progression: k / n }),
        }),
      );
    }
  });
  return out;
}

describe('the position list given to the frame pool', () => {
  const all = positions([1, 7, 2, 30, 1, 1, 12, 3, 1, 9]);
  const chapters = [...new Set(all.map((p) => p.href))];
  const places = all.map((_, at) => at);

  it.each(places)('a move to entry %i builds only its chapter and releases neither neighbour', (at) => {
    const { built, released, shown } = poolRule(poolPositions(all, at, false), all[at].locations.position!);
    const c = chapters.indexOf(all[at].href);
    expect(shown).toBe(all[at].href);
    expect([...built]).toEqual([all[at].href]);
    for (const n of [chapters[c - 1], chapters[c + 1]]) if (n) expect(released.has(n)).toBe(false);
  });

  it.each(places)('preparing at entry %i builds the chapters either side and releases every other', (at) => {
    const { built, released, shown } = poolRule(poolPositions(all, at, true), all[at].locations.position!);
    const c = chapters.indexOf(all[at].href);
    const near = chapters.slice(Math.max(0, c - 1), c + 2);
    expect(shown).toBe(all[at].href);
    expect([...built].sort()).toEqual([...near].sort());
    expect([...released].sort()).toEqual(chapters.filter((h) => !near.includes(h)).sort());
  });

  it('keeps the wanted entry itself, so the pool finds it and scrolls to its progression', () => {
    const list = poolPositions(all, 20, true);
    expect(list.filter((l) => l.locations.position === all[20].locations.position)).toEqual([all[20]]);
  });
});
