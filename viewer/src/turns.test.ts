// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { attachSwipe, keyAction, swipeDirection, tapZone } from './turns';

describe('tapZone', () => {
  it.each([
    // x, width, rtl, expected
    [10, 1000, false, -1],
    [10, 1000, true, 1],
    [990, 1000, false, 1],
    [990, 1000, true, -1],
    [500, 1000, false, 0],
    [250, 1000, false, 0], // the quarter line itself is the middle
    [750, 1000, true, 0],
    [249.9, 1000, false, -1],
    [10, 0, false, 0],
    [10, -5, true, 0],
  ])('x=%d width=%d rtl=%s gives %d', (x, w, rtl, want) => {
    expect(tapZone(x, w, rtl)).toBe(want);
  });
});

describe('swipeDirection', () => {
  it.each([
    [-60, 0, 100, false, 1],
    [60, 0, 100, false, -1],
    [-60, 0, 100, true, -1],
    [60, 0, 100, true, 1],
    [-49, 0, 100, false, 0], // too short
    [60, 41, 100, false, 0], // too steep: 60 < 1.5 * 41
    [60, 40, 100, false, -1], // 60 = 1.5 * 40 is still horizontal
    [-80, 0, 701, false, 0], // too slow
    [-80, 0, 700, false, 1],
    [Number.NaN, 0, 100, false, 0],
    ['x' as unknown as number, 0, 100, false, 0],
  ])('dx=%s dy=%s ms=%s rtl=%s gives %d', (dx, dy, ms, rtl, want) => {
    expect(swipeDirection(dx, dy, ms, rtl)).toBe(want);
  });
});

describe('keyAction', () => {
  it.each([
    ['ArrowLeft', false, 'page-prev'],
    ['ArrowLeft', true, 'page-next'],
    ['ArrowRight', false, 'page-next'],
    ['ArrowRight', true, 'page-prev'],
    ['PageUp', false, 'page-prev'],
    ['PageUp', true, 'page-prev'], // page keys do not flip
    ['PageDown', true, 'page-next'],
    ['Enter', false, undefined],
    ['ArrowUp', true, undefined],
  ])('%s rtl=%s gives %s', (key, rtl, want) => {
    expect(keyAction(key, rtl)).toBe(want);
  });
});

describe('attachSwipe', () => {
  it('reports horizontal swipes with the direction fixed when attached', () => {
    const el = document.createElement('div');
    const got: number[] = [];
    attachSwipe(el, (d) => got.push(d), true);
    const touch = (type: string, x: number, y: number, t: number) => {
      const e = new Event(type) as Event & { changedTouches: unknown; timeStamp: number };
      Object.defineProperty(e, 'changedTouches', { value: [{ clientX: x, clientY: y }] });
      Object.defineProperty(e, 'timeStamp', { value: t });
      el.dispatchEvent(e);
    };
    touch('touchstart', 300, 100, 1000);
    touch('touchend', 200, 110, 1200); // leftward in rtl: previous
    touch('touchstart', 300, 100, 2000);
    touch('touchend', 251, 100, 2100); // 49 px: nothing
    touch('touchstart', 100, 100, 3000);
    touch('touchend', 200, 100, 3800); // too slow
    expect(got).toEqual([-1]);
  });
});
