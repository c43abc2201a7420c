import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadPageMarkup, fixBox } from '../testutil';
import {
  clampZoom,
  parseTypedZoom,
  parseZoomMode,
  pinchRound,
  stepDown,
  stepUp,
  widthFactor,
  ZoomController,
  zoomFactor,
} from './zoom';

describe('zoom arithmetic', () => {
  it.each([
    // factor, up, down
    [1.26, 1.5, 1.25],
    [1.004, 1.25, 0.75],
    [1, 1.25, 0.75],
    [0.5, 0.75, 0.5],
    [0.4, 0.5, 0.5],
    [4, 4, 3],
    [3.998, 4, 3],
    [2.5, 3, 2],
  ])('steps from %f: up %f, down %f', (f, up, down) => {
    expect(stepUp(f)).toBe(up);
    expect(stepDown(f)).toBe(down);
  });

  it.each([
    ['page', 'page'],
    ['width', 'width'],
    ['2', 2],
    ['0.5', 0.5],
    ['4', 4],
    ['4.5', 'page'],
    ['0.2', 'page'],
    ['NaN', 'page'],
    ['Infinity', 'page'],
    ['', 'page'],
    ['wide', 'page'],
    [null, 'page'],
  ] as const)('stored mode %j reads as %j', (text, mode) => {
    expect(parseZoomMode(text)).toBe(mode);
  });

  it.each([
    ['150%', 1.5],
    [' 150 % ', 1.5],
    ['20', 0.5],
    ['1000', 4],
    ['abc', null],
    ['', null],
    ['%', null],
    ['Infinity', null],
  ] as const)('typed %j gives %j', (text, v) => {
    expect(parseTypedZoom(text)).toBe(v);
  });

  it('clamps and keeps non-finite factors at 1', () => {
    expect(clampZoom(NaN)).toBe(1);
    expect(clampZoom(Infinity)).toBe(1);
    expect(clampZoom(0.1)).toBe(0.5);
    expect(clampZoom(9)).toBe(4);
  });

  it('rounds a pinch to the nearest 0.05', () => {
    expect(pinchRound(1.37)).toBe(1.35);
    expect(pinchRound(1.38)).toBe(1.4);
    expect(pinchRound(0.31)).toBe(0.5);
    expect(pinchRound(7)).toBe(4);
  });

  it('width factor: landscape view, portrait image is wider than the fit', () => {
    // 1200×800 view, 400×800 image: fit = min(3, 1) = 1; as wide as the view = 3.
    expect(widthFactor(1200, 800, 400, 800)).toBe(3);
    // a landscape image already fills the width
    expect(widthFactor(1200, 800, 1200, 400)).toBe(1);
    expect(widthFactor(0, 800, 400, 800)).toBe(1);
    expect(widthFactor(1200, 800, 0, 0)).toBe(1);
  });

  it('factor by mode, clamped, 1 without a content size', () => {
    const view = { W: 1200, H: 800 };
    expect(zoomFactor('width', view, null)).toBe(1);
    expect(zoomFactor('page', view, { w: 400, h: 800 })).toBe(1);
    expect(zoomFactor('width', view, { w: 400, h: 800 })).toBe(3);
    expect(zoomFactor('width', view, { w: 100, h: 800 })).toBe(4);
    expect(zoomFactor(2, view, { w: 400, h: 800 })).toBe(2);
  });
});

describe('ZoomController', () => {
  let wrap: HTMLElement;
  let applied: [number, boolean][];
  let z: ZoomController;

  const make = () => {
    z = new ZoomController({
      wrap,
      bookId: 'b1',
      content: () => ({ w: 400, h: 800 }),
      apply: (f, t) => void applied.push([f, t]),
    });
    return z;
  };

  beforeEach(() => {
    loadPageMarkup();
    localStorage.clear();
    wrap = document.createElement('div');
    Object.defineProperty(wrap, 'clientWidth', { value: 1200 });
    Object.defineProperty(wrap, 'clientHeight', { value: 800 });
    fixBox(wrap, 1200, 800);
    document.body.appendChild(wrap);
    applied = [];
  });
  afterEach(() => z?.cleanup());

  const input = () => document.getElementById('zoom-input') as HTMLInputElement;
  const click = (x: number, t: number) => {
    const e = new MouseEvent('click', { clientX: x, clientY: 100, bubbles: true });
    Object.defineProperty(e, 'timeStamp', { value: t });
    wrap.dispatchEvent(e);
  };

  it('buttons step, store and update the controls', async () => {
    localStorage.setItem('zoom:b1', '1.26');
    make();
    expect(input().value).toBe('126');
    document.getElementById('zoom-inc-btn')!.click();
    await Promise.resolve();
    expect(localStorage.getItem('zoom:b1')).toBe('1.5');
    expect(applied.at(-1)).toEqual([1.5, false]);
    document.getElementById('zoom-dec-btn')!.click();
    document.getElementById('zoom-dec-btn')!.click();
    expect(localStorage.getItem('zoom:b1')).toBe('1');
    await z.applyMode(4);
    expect((document.getElementById('zoom-inc-btn') as HTMLButtonElement).disabled).toBe(true);
    await z.applyMode(0.5);
    expect((document.getElementById('zoom-dec-btn') as HTMLButtonElement).disabled).toBe(true);
  });

  it('width button toggles width and page, pressed only in width', async () => {
    make();
    const btn = document.getElementById('zoom-width-btn')!;
    btn.click();
    expect(localStorage.getItem('zoom:b1')).toBe('width');
    expect(btn.getAttribute('aria-pressed')).toBe('true');
    expect(input().value).toBe('300');
    btn.click();
    expect(localStorage.getItem('zoom:b1')).toBe('page');
    expect(btn.getAttribute('aria-pressed')).toBe('false');
  });

  it('keys with Ctrl zoom unless a field has the focus', () => {
    make();
    const key = (k: string) => {
      const e = new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true });
      document.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(key('=')).toBe(true);
    expect(localStorage.getItem('zoom:b1')).toBe('1.25');
    expect(key('+')).toBe(true);
    expect(localStorage.getItem('zoom:b1')).toBe('1.5');
    expect(key('-')).toBe(true);
    expect(localStorage.getItem('zoom:b1')).toBe('1.25');
    expect(key('0')).toBe(true);
    expect(localStorage.getItem('zoom:b1')).toBe('page');
    expect(key('x')).toBe(false);
    document.getElementById('search-input')!.focus();
    expect(key('=')).toBe(false);
    expect(localStorage.getItem('zoom:b1')).toBe('page');
  });

  it('Ctrl with the wheel steps and is always cancelled', () => {
    make();
    const wheel = (dy: number, ctrlKey = true) => {
      const e = new WheelEvent('wheel', { deltaY: dy, cancelable: true, bubbles: true });
      Object.defineProperty(e, 'ctrlKey', { value: ctrlKey });
      wrap.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(wheel(-100)).toBe(true);
    expect(localStorage.getItem('zoom:b1')).toBe('1.25');
    expect(wheel(100)).toBe(true);
    expect(localStorage.getItem('zoom:b1')).toBe('1');
    expect(wheel(-100, false)).toBe(false);
  });

  it('typed zoom commits on Enter and refuses nonsense', () => {
    make();
    const type = (text: string, key = 'Enter') => {
      input().focus();
      input().value = text;
      input().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    };
    type('150%');
    expect(localStorage.getItem('zoom:b1')).toBe('1.5');
    expect(input().value).toBe('150');
    type('20');
    expect(localStorage.getItem('zoom:b1')).toBe('0.5');
    type('abc');
    expect(input().value).toBe('50');
    expect(localStorage.getItem('zoom:b1')).toBe('0.5');
    type('300', 'Escape');
    expect(input().value).toBe('50');
    expect(localStorage.getItem('zoom:b1')).toBe('0.5');
  });

  it('double tap in the middle zooms to 2, again to page; swipes blocked while zoomed', () => {
    make();
    expect(z.blocksSwipe()).toBe(false);
    click(600, 1000);
    click(605, 1200);
    expect(localStorage.getItem('zoom:b1')).toBe('2');
    expect(z.blocksSwipe()).toBe(true);
    click(600, 2000);
    click(600, 2100);
    expect(localStorage.getItem('zoom:b1')).toBe('page');
    // too slow, too far, or outside the middle half: no double tap
    click(600, 3000);
    click(600, 3400);
    click(600, 4000);
    click(650, 4100);
    click(100, 5000);
    click(100, 5100);
    expect(localStorage.getItem('zoom:b1')).toBe('page');
  });

  it('a pinch applies transiently and stores the rounded factor', () => {
    make();
    const touches = (d: number) => [
      { clientX: 500, clientY: 400, identifier: 1, target: wrap },
      { clientX: 500 + d, clientY: 400, identifier: 2, target: wrap },
    ];
    const fire = (type: string, list: unknown[], changed: unknown[] = []) => {
      const e = new Event(type, { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'touches', { value: list });
      Object.defineProperty(e, 'changedTouches', { value: changed });
      wrap.dispatchEvent(e);
      return e;
    };
    fire('touchstart', touches(100));
    const mv = fire('touchmove', touches(137));
    expect(mv.defaultPrevented).toBe(true);
    expect(applied.at(-1)).toEqual([1.37, true]);
    expect(localStorage.getItem('zoom:b1')).toBeNull();
    fire('touchend', [touches(137)[0]]);
    expect(localStorage.getItem('zoom:b1')).toBe('1.35');
    expect(z.blocksSwipe()).toBe(true);
  });

  it('cleanup removes its listeners and leaves the shared controls as the page starts them', () => {
    // Zoomed to the upper limit, fitted to the width: the step up is disabled, the figure is 400.
    for (const [stored, disabled] of [
      ['4', 'zoom-inc-btn'],
      ['0.5', 'zoom-dec-btn'],
    ] as const) {
      localStorage.setItem('zoom:b1', stored);
      make();
      expect((document.getElementById(disabled) as HTMLButtonElement).disabled).toBe(true);
      document.getElementById('zoom-width-btn')!.setAttribute('aria-pressed', 'true');
      z.cleanup();
      const shown = ['zoom-dec-btn', 'zoom-inc-btn'].map(
        (id) => (document.getElementById(id) as HTMLButtonElement).disabled,
      );
      expect([shown, input().value, document.getElementById('zoom-width-btn')!.getAttribute('aria-pressed')]).toEqual([
        [false, false],
        '100',
        'false',
      ]);
      localStorage.removeItem('zoom:b1');
      document.getElementById('zoom-inc-btn')!.click();
      expect(localStorage.getItem('zoom:b1')).toBeNull();
    }
  });
});
