import { describe, expect, it } from 'vitest';
import {
  clampScroll,
  estimatedHeights,
  currentPage,
  dragSwallowsClick,
  mountRange,
  pageOffset,
  placeAt,
  placeOffset,
  totalPages,
  wholeAbove,
} from './arith';

describe('pages and places of the column', () => {
  it('reports page 3, progression 0.625 at 1,250 px of a 2,000 px chapter in a 500 px viewport', () => {
    const h = [2000, 300];
    expect(currentPage(h, 500, 1250)).toBe(3);
    expect(placeAt(h, 1250)).toEqual({ chapter: 0, progression: 0.625 });
  });

  it('counts 3 pages for chapters of 700 and 800 px, and page 5 goes to the last reachable offset', () => {
    const h = [700, 800];
    expect(totalPages(h, 500)).toBe(3);
    expect(clampScroll(pageOffset(5, h, 500), h, 500)).toBe(1000);
    expect(pageOffset(0, h, 500)).toBe(0);
    expect(pageOffset(2.4, h, 500)).toBe(500);
  });

  it('places the scroll position at chapter boundaries and the end', () => {
    const h = [100, 0, 200];
    expect(placeAt(h, 100)).toEqual({ chapter: 2, progression: 0 });
    expect(placeAt(h, 99)).toEqual({ chapter: 0, progression: 0.99 });
    expect(placeAt(h, 400)).toEqual({ chapter: 2, progression: 1 });
    expect(placeAt([], 0)).toBeNull();
    expect(placeOffset(h, 2, 0.5)).toBe(200);
  });

  it('never scrolls outside the column', () => {
    expect(clampScroll(-5, [300], 500)).toBe(0);
    expect(clampScroll(900, [700, 800], 500)).toBe(900);
    expect(clampScroll(1200, [700, 800], 500)).toBe(1000);
    expect(totalPages([], 500)).toBe(1);
  });
});

describe('mounting near the viewport', () => {
  it('keeps one chapter either side of the visible ones', () => {
    const h = [500, 500, 500, 500, 500];
    expect(mountRange(h, 1200, 500)).toEqual([1, 4]);
    expect(mountRange(h, 0, 500)).toEqual([0, 1]);
    expect(mountRange(h, 2000, 500)).toEqual([3, 4]);
  });

  it('mounts the first two chapters while nothing is measured', () => {
    expect(mountRange([0, 0, 0], 0, 500)).toEqual([0, 1]);
  });

  it('compensates growth only for chapters wholly above the viewport', () => {
    expect(wholeAbove([400, 400], 0, 400)).toBe(true);
    expect(wholeAbove([400, 400], 0, 399)).toBe(false);
    expect(wholeAbove([0, 400], 0, 0)).toBe(false);
  });
});

describe('drags', () => {
  it('lets the click through after 3 px of travel but not after 5', () => {
    expect(dragSwallowsClick(3)).toBe(false);
    expect(dragSwallowsClick(5)).toBe(true);
  });
});

describe('heights before every chapter is measured', () => {
  it.each([
    [
      'scaled from the measured chapters by weight',
      [900, 0, 0],
      [true, false, false],
      [3, 1, 6],
      700,
      [900, 300, 1800],
    ],
    ['a viewport a weight when none is measured', [0, 0], [false, false], [2, 1], 700, [1400, 700]],
    [
      'measured heights kept, a weightless chapter one unit',
      [500, 40, 0],
      [true, true, false],
      [5, 0, 0],
      700,
      [500, 40, 100],
    ],
  ])('%s', (_what, heights, measured, weights, viewport, want) => {
    expect(estimatedHeights(heights, measured, weights, viewport)).toEqual(want);
  });
});
