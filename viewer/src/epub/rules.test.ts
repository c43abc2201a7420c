import { describe, expect, it } from 'vitest';
import { fontSizeLabel, positionAt, progressionOf, stepFontSize, wantedColumnCount, writesVertically } from './rules';
import { typedManifest } from '../testutil';

describe('writesVertically', () => {
  it.each([
    [{ metadata: { readingProgression: 'rtl', language: 'ja' } }, true],
    [{ metadata: { readingProgression: 'rtl', language: ['zh-Hant', 'en'] } }, true],
    [{ metadata: { readingProgression: 'ltr', language: 'ja' } }, false],
    [{ metadata: { language: 'ja' } }, false],
    [{ metadata: { readingProgression: 'rtl', language: 'ar' } }, false],
    [{ metadata: { readingProgression: 'rtl' } }, false],
    [{}, false],
  ])('%j gives %s', (manifest, want) => {
    expect(writesVertically(typedManifest(manifest))).toBe(want);
  });
});

describe('column rule', () => {
  it.each([
    ['2col', false, 1024, 2],
    ['2col', false, 1023, 1],
    ['2col', false, 319, 1],
    ['2col', true, 1400, 1], // scroll view active
    ['1col', false, 1400, 1],
    ['scroll', false, 1400, 1],
  ] as const)('mode %s scroll=%s width %d wants %d', (mode, scroll, width, want) => {
    expect(wantedColumnCount(mode, scroll, width)).toBe(want);
  });
});

describe('font size steps', () => {
  it.each([
    [null, 1, 1.1],
    [undefined, -1, 0.9],
    [1, 1, 1.1],
    [1.1, 1, 1.2], // no 1.2000000000000002
    [3.95, 1, 4],
    [4, 1, 4],
    [0.75, -1, 0.7],
    [0.7, -1, 0.7],
    [0.3, 1, 0.7], // out-of-range settings come back inside
  ] as const)('%s stepped by %d is %d', (cur, step, want) => {
    expect(stepFontSize(cur, step)).toBe(want);
  });

  it('labels as a whole percentage', () => {
    expect([fontSizeLabel(1.1), fontSizeLabel(null), fontSizeLabel(0.7), fontSizeLabel(1.006)]).toEqual([
      '110%',
      '100%',
      '70%',
      '101%',
    ]);
  });
});

describe('progression and position arithmetic', () => {
  const el = (o: Partial<{ scrollTop: number; scrollHeight: number; scrollLeft: number; scrollWidth: number }>) => ({
    scrollTop: 0,
    scrollHeight: 0,
    scrollLeft: 0,
    scrollWidth: 0,
    ...o,
  });

  it.each([
    [el({ scrollLeft: 500, scrollWidth: 1500 }), false, 500, 0.5],
    [el({ scrollLeft: -500, scrollWidth: 1500 }), false, 500, 0.5], // rtl columns scroll negative
    [el({ scrollLeft: 2000, scrollWidth: 1500 }), false, 500, 1],
    [el({ scrollLeft: 0, scrollWidth: 500 }), false, 500, 0], // nothing to scroll
    [el({ scrollTop: 300, scrollHeight: 1200 }), true, 500, 0.25],
    [el({ scrollTop: 300, scrollHeight: 0 }), true, 500, 0],
    [el({ scrollTop: -10, scrollHeight: 100 }), true, 500, 0],
  ])('%j scroll=%s window %d gives %d', (e, scroll, w, want) => {
    expect(progressionOf(e, scroll, w)).toBe(want);
  });

  const positions = [
    { href: 'a.xhtml', locations: { position: 1 } },
    { href: 'b.xhtml', locations: { position: 2 } },
    { href: 'b.xhtml', locations: { position: 3 } },
    { href: 'b.xhtml', locations: { position: 4 } },
    { href: 'b.xhtml', locations: { position: 5 } },
  ];

  it.each([
    ['b.xhtml', 0, 2],
    ['b.xhtml', 0.24, 2],
    ['b.xhtml', 0.25, 3],
    ['b.xhtml', 0.99, 5],
    ['b.xhtml', 1, 5], // the end stays on the last position
    ['a.xhtml', 0.7, 1],
  ])('%s at %d is position %d', (href, p, want) => {
    expect(positionAt(positions, href, p)?.locations.position).toBe(want);
  });

  it('has no position for an unknown href', () => {
    expect(positionAt(positions, 'c.xhtml', 0.5)).toBeUndefined();
  });
});
