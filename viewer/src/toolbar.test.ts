// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { initToolbar, tooNarrow } from './toolbar';
import { epubHooks } from './epub/tools';
import { closePanels, setOverflow, togglePanel } from './panels';
import { setReadingDir } from './state';
import { registerFeature } from './features';
import { clearScrollView, endReading, reading, setBookView, setScrollPending, setScrollView } from './state';
import type { ViewHooks, ViewKind } from './types';

const PANEL_IDS = ['toc-panel', 'scrap-panel', 'highlight-panel', 'search-panel', 'view-panel', 'tts-panel'];
// The side panels as the features register them (the settings panel is the toolbar's own).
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
/** The shell shows a view of this kind with these hooks. */
const showView = (kind: ViewKind, hooks: ViewHooks) => setBookView(kind, { hooks, cleanup() {} });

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
  setBookView(null, null);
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
  initToolbar();

  it('a press outside the panels closes them; one on a kept control does not', () => {
    togglePanel('toc-panel');
    $('toc-btn').dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(shown()).toEqual(['toc-panel']);
    $('reader-container').dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(shown()).toEqual([]);
  });

  it('keys turn the shown view: flipped for rtl, not while typing, never flipped in the scroll view', () => {
    const turns: number[] = [];
    const hooks = { next: () => void turns.push(1), prev: () => void turns.push(-1), goto() {}, first() {}, last() {} };
    showView('pdf', hooks);
    setReadingDir('rtl');
    const key = (k: string, target: EventTarget = document.body) =>
      target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    key('ArrowLeft');
    key('PageUp');
    key('ArrowRight');
    $('page-input').focus();
    key('ArrowLeft', $('page-input'));
    $('page-input').blur();
    showView('book', epubHooks);
    setScrollView({} as never, hooks);
    key('ArrowLeft');
    expect(turns).toEqual([1, -1, -1, -1]);
    setReadingDir('ltr');
  });

  it('the page buttons turn and record the method', () => {
    const events: unknown[] = [];
    registerFeature({ onUsageEvent: (n, f) => void events.push([n, f]) });
    const turns: number[] = [];
    showView('pdf', {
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

describe('narrow-window notice', () => {
  it('shows only below 320 px', () => {
    expect([319, 320, 1023].map(tooNarrow)).toEqual([true, false, false]);
  });
});
