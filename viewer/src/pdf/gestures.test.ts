import { afterEach, describe, expect, it } from 'vitest';
import { tapsPageThing, tapTurn, turnFor, wireGestures } from './gestures';
import { fixBox } from '../testutil';

const idle = { editing: false, selecting: false };

describe('tapTurn', () => {
  it.each([
    // x across 800 pixels, right to left, state, pages turned
    [700, false, idle, 1],
    [100, false, idle, -1],
    [400, false, idle, 0],
    [700, true, idle, -1],
    [100, true, idle, 1],
    [700, false, { editing: true, selecting: false }, 0],
    [100, true, { editing: true, selecting: false }, 0],
    [700, false, { editing: false, selecting: true }, 0],
    [100, false, { editing: true, selecting: true }, 0],
  ])('x=%d rtl=%s %j turns %i', (x, rtl, state, want) => {
    expect(tapTurn(x, 800, rtl, state)).toBe(want);
  });
});

describe('turnFor', () => {
  it.each([
    [1, idle, 1],
    [-1, idle, -1],
    [1, { editing: true, selecting: false }, 0],
    [-1, { editing: false, selecting: true }, 0],
  ])('direction %i %j turns %i', (dir, state, want) => {
    expect(turnFor(dir, state)).toBe(want);
  });
});

describe('wireGestures', () => {
  const ac = new AbortController();
  afterEach(() => {
    window.getSelection()?.removeAllRanges();
    document.body.replaceChildren();
  });

  it('turns on a tap, reads the direction at each tap and ignores taps while text is selected', () => {
    const wrap = document.createElement('div');
    wrap.textContent = 'Some page text';
    document.body.appendChild(wrap);
    fixBox(wrap, 800, 600, 100);
    const turns: number[] = [];
    let rtl = false;
    const detach = wireGestures({
      wrap,
      signal: ac.signal,
      rtl: () => rtl,
      editing: () => false,
      turn: (d) => turns.push(d),
    });
    const tap = (x: number) => wrap.dispatchEvent(new MouseEvent('click', { clientX: x, bubbles: true }));
    tap(850);
    tap(150);
    tap(500);
    rtl = true;
    tap(850);
    window.getSelection()!.selectAllChildren(wrap);
    tap(850);
    expect(turns).toEqual([1, -1, -1]);
    detach();
  });

  it.each([
    ['a link of the annotation layer', '<section class="linkAnnotation"><a href="#">to page 5</a></section>', 'a'],
    ['a checkbox', '<section class="buttonWidgetAnnotation checkBox"><input type="checkbox"></section>', 'input'],
    [
      'an annotation drawn with the editor',
      '<div class="inkEditor" data-editor-rotation="0"><canvas></canvas></div>',
      'canvas',
    ],
    ['a link whose handler took the click', '<span class="plain">text</span>', 'span', true],
    ['text selected at the press, cleared by it', '<span class="plain">text</span>', 'span', false, true],
  ])(
    'a tap in the side quarter on %s does not turn the page',
    (_name, html, sel, prevented = false, selected = false) => {
      const wrap = document.createElement('div');
      wrap.innerHTML = `<p>Page words</p>${html}`;
      document.body.appendChild(wrap);
      fixBox(wrap, 800, 600);
      const turns: number[] = [];
      const detach = wireGestures({
        wrap,
        signal: ac.signal,
        rtl: () => false,
        editing: () => false,
        turn: (d) => turns.push(d),
      });
      const target = wrap.querySelector(sel)!;
      if (selected) window.getSelection()!.selectAllChildren(wrap.querySelector('p')!);
      target.dispatchEvent(new PointerEvent('pointerdown', { clientX: 750, bubbles: true }));
      window.getSelection()!.removeAllRanges();
      const click = new MouseEvent('click', { clientX: 750, bubbles: true, cancelable: true });
      if (prevented) click.preventDefault();
      target.dispatchEvent(click);
      expect(turns).toEqual([]);
      expect(tapsPageThing(target)).toBe(!prevented && !selected);
      // The next plain tap turns again.
      wrap.querySelector('p')!.dispatchEvent(new MouseEvent('click', { clientX: 750, bubbles: true }));
      expect(turns).toEqual([1]);
      detach();
    },
  );
});
