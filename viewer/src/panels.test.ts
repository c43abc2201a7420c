import { beforeEach, describe, expect, it } from 'vitest';
import { closePanels, initPanels, PANEL_IDS, togglePanel } from './panels';
import { loadPageMarkup } from './testutil';

const hidden = (id: string) => document.getElementById(id)!.hidden;

describe('panels', () => {
  beforeEach(() => {
    loadPageMarkup();
    initPanels();
  });

  it('keeps at most one panel open and mirrors the settings panel on view-btn', () => {
    togglePanel('view-panel');
    expect(hidden('view-panel')).toBe(false);
    expect(document.getElementById('view-btn')!.getAttribute('aria-expanded')).toBe('true');
    document.getElementById('highlight-menu')!.hidden = false;
    togglePanel('toc-panel');
    expect(PANEL_IDS.filter((id) => !hidden(id))).toEqual(['toc-panel']);
    expect(document.getElementById('view-btn')!.getAttribute('aria-expanded')).toBe('false');
    expect(hidden('highlight-menu')).toBe(true);
    togglePanel('toc-panel');
    expect(PANEL_IDS.filter((id) => !hidden(id))).toEqual([]);
  });

  it('builds a panel only when it becomes visible', () => {
    let built = 0;
    togglePanel('scrap-panel', () => built++);
    togglePanel('scrap-panel', () => built++);
    expect(built).toBe(1);
  });

  it('a press outside closes everything; inside a panel or on a toggle it does not', () => {
    togglePanel('tts-panel');
    document.getElementById('tts-rate-inc')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(hidden('tts-panel')).toBe(false);
    document.getElementById('tts-btn')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(hidden('tts-panel')).toBe(false);
    document.getElementById('reader-container')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(hidden('tts-panel')).toBe(true);
  });

  it('the overflow closes with panels unless the settings panel is kept', () => {
    const toolbar = document.getElementById('toolbar')!;
    document.getElementById('more-btn')!.click();
    expect(toolbar.classList.contains('more-open')).toBe(true);
    expect(document.getElementById('more-btn')!.getAttribute('aria-expanded')).toBe('true');
    closePanels('view-panel');
    expect(toolbar.classList.contains('more-open')).toBe(true);
    document.getElementById('toc-btn')!.click();
    expect(toolbar.classList.contains('more-open')).toBe(false);
    expect(hidden('view-panel')).toBe(true);
  });
});
