// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { attachSwipe, initReadingControls } from './controls';
import { closePanels, setOverflow, togglePanel } from '../panels';
import { setReadingDir } from '../state';
import { registerFeature } from '../features';
import { clearScrollView, endReading, reading, setActiveHooks, setScrollPending, setScrollView } from '../state';

const PANEL_IDS = ['toc-panel', 'scrap-panel', 'highlight-panel', 'search-panel', 'view-panel', 'tts-panel'];
// The side panels as the features register them (the settings panel is the controls' own).
registerFeature({
  panels: [
    { id: 'toc-panel', opener: 'toc-btn' },
    { id: 'scrap-panel', opener: 'scrap-btn' },
    { id: 'highlight-panel', opener: 'highlight-btn', menu: 'highlight-menu' },
    { id: 'search-panel', opener: 'search-btn', keepOpen: ['search-box'] },
    { id: 'tts-panel', opener: 'tts-btn' },
  ],
});

function page() {
  document.body.innerHTML = `
    <header id="toolbar">
      <button id="more-btn" aria-expanded="false"></button>
      <div id="overflow-actions">
        <button id="toc-btn"></button><button id="open-btn"></button>
        <div id="search-box"><input id="search-input"><button id="search-btn"></button></div>
        <div id="view-settings"><button id="view-btn" aria-expanded="false"></button>
          <div id="view-panel" hidden></div></div>
      </div>
      <button id="prev-btn"></button><input id="page-input" type="number"><button id="next-btn"></button>
    </header>
    ${PANEL_IDS.filter((p) => p !== 'view-panel')
      .map((p) => `<aside id="${p}" hidden></aside>`)
      .join('')}
    <div id="highlight-menu" hidden></div>
    <div id="reader-container"></div><div id="too-narrow" hidden></div><div id="status"></div>`;
}

const $ = (id: string) => document.getElementById(id)!;
const shown = () => PANEL_IDS.filter((id) => !$(id).hidden);

let narrow = false;
beforeEach(() => {
  page();
  narrow = false;
  window.matchMedia = ((q: string) => ({
    matches: narrow && q === '(max-width: 1023px)',
    addEventListener() {},
  })) as never;
  if (reading.nav) endReading(reading.nav);
  clearScrollView();
  setScrollPending(false);
  setActiveHooks(null);
});

describe('side panels', () => {
  it('toggling opens one panel at a time and closes it again', () => {
    const build = vi.fn();
    expect(togglePanel('toc-panel', build)).toBe(true);
    expect(build).toHaveBeenCalledTimes(1);
    togglePanel('view-panel');
    expect(shown()).toEqual(['view-panel']);
    expect($('view-btn').getAttribute('aria-expanded')).toBe('true');
    togglePanel('toc-panel', build);
    expect(shown()).toEqual(['toc-panel']);
    expect($('view-btn').getAttribute('aria-expanded')).toBe('false');
    expect(togglePanel('toc-panel', build)).toBe(false);
    expect(shown()).toEqual([]);
    expect(build).toHaveBeenCalledTimes(2);
  });

  it('closePanels keeps the excepted one and dismisses the highlight menu unless excepted', () => {
    const dismiss = vi.fn();
    const unregister = registerFeature({ menuShown: () => true, closeMenu: dismiss });
    for (const id of PANEL_IDS) $(id).hidden = false;
    closePanels('search-panel');
    expect(shown()).toEqual(['search-panel']);
    expect(dismiss).toHaveBeenCalledTimes(1);
    closePanels('highlight-menu');
    expect(dismiss).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual([]);
    unregister();
  });
});

describe('toolbar overflow', () => {
  it('a toolbar folded in a wide window shows the settings panel with the pop-up too (its button is folded away)', () => {
    $('toolbar').classList.add('folded');
    setOverflow(true);
    expect(shown()).toEqual(['view-panel']);
    setOverflow(false);
    $('toolbar').classList.remove('folded');
    setOverflow(true);
    expect(shown()).toEqual([]);
    setOverflow(false);
  });

  it('opening closes the panels; on a narrow window it shows the settings panel inline', () => {
    togglePanel('toc-panel');
    narrow = true;
    setOverflow(true);
    expect($('toolbar').classList.contains('more-open')).toBe(true);
    expect($('more-btn').getAttribute('aria-expanded')).toBe('true');
    expect(shown()).toEqual(['view-panel']);
    expect($('view-btn').getAttribute('aria-expanded')).toBe('true');
    setOverflow(false);
    expect(shown()).toEqual([]);
    expect($('view-btn').getAttribute('aria-expanded')).toBe('false');
  });

  it('on a wide window opens without the settings panel; opening a panel closes it, the settings panel does not', () => {
    setOverflow(true);
    expect(shown()).toEqual([]);
    togglePanel('view-panel');
    expect($('toolbar').classList.contains('more-open')).toBe(true);
    togglePanel('scrap-panel');
    expect($('toolbar').classList.contains('more-open')).toBe(false);
  });
});

describe('wired controls', () => {
  initReadingControls();

  it('a press outside the panels closes them; one on a kept control does not', () => {
    togglePanel('toc-panel');
    $('toc-btn').dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(shown()).toEqual(['toc-panel']);
    $('reader-container').dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(shown()).toEqual([]);
  });

  it('keys turn the active view: flipped for rtl, not while typing, never flipped in the scroll view', () => {
    const turns: number[] = [];
    const hooks = { next: () => void turns.push(1), prev: () => void turns.push(-1), goto() {}, first() {}, last() {} };
    setActiveHooks(hooks);
    setReadingDir('rtl');
    const key = (k: string, target: EventTarget = document.body) =>
      target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    key('ArrowLeft');
    key('PageUp');
    key('ArrowRight');
    $('page-input').focus();
    key('ArrowLeft', $('page-input'));
    $('page-input').blur();
    setActiveHooks(null);
    setScrollView({} as never, hooks);
    key('ArrowLeft');
    expect(turns).toEqual([1, -1, -1, -1]);
    setReadingDir('ltr');
  });

  it('the page buttons turn and record the method', () => {
    const events: unknown[] = [];
    registerFeature({ onUsageEvent: (n, f) => void events.push([n, f]) });
    const turns: number[] = [];
    setActiveHooks({
      next: () => void turns.push(1),
      prev: () => void turns.push(-1),
      goto() {},
      first() {},
      last() {},
    });
    $('next-btn').click();
    $('prev-btn').click();
    expect(turns).toEqual([1, -1]);
    expect(events).toEqual([
      ['page_turn', { method: 'btn', dir: 1 }],
      ['page_turn', { method: 'btn', dir: -1 }],
    ]);
  });

  it('clicking a toolbar action closes the overflow', () => {
    setOverflow(true);
    $('search-btn').click();
    expect($('toolbar').classList.contains('more-open')).toBe(false);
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
