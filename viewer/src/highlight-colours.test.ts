// @vitest-environment happy-dom
// A colour added to the table reaches every view's code path: its paint name and rule, the
// EPUB panel's and menu's swatches, the stored choice, and the PDF view's chips and palette.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { loadPageMarkup } from './testutil';
import { editorPalette, highlightRules } from './marks';
import { paintDocument } from './highlights/paint';
import { renderMenuColors } from './highlights/menu';
import { setHighlightMode, wirePanel } from './highlights/panel';
import { colorIndex, readColor } from './highlights/store';
import { buildColourChips } from './pdf/toolbar';
import { defaultToolValues } from './pdf/tools';

const FIFTH = vi.hoisted(() => ({ tint: '#ffc9a0', name: '주황', editorName: 'orange' }));

vi.mock('./highlight-colours', async (importOriginal) => {
  const real = await importOriginal<typeof import('./highlight-colours')>();
  return { HIGHLIGHT_COLOURS: [...real.HIGHLIGHT_COLOURS, FIFTH] };
});

describe('a fifth highlight colour', () => {
  beforeAll(() => {
    loadPageMarkup();
    wirePanel();
  });

  it('is painted in a bucket of its own, with a rule for it', () => {
    const p = document.createElement('p');
    p.textContent = 'The zanzibar fox';
    document.body.append(p);
    const painted = new Map<string, Range[]>();
    const win = {
      document,
      Highlight: class {
        constructor(...ranges: Range[]) {
          return ranges;
        }
      },
      CSS: {
        highlights: {
          set: (k: string, ranges: Range[]) => painted.set(k, ranges),
          delete: (k: string) => painted.delete(k),
        },
      },
    } as unknown as Window;
    const record = { id: 'r', href: 'c.xhtml', text: 'zanzibar', at: 1, color: FIFTH.tint, progression: 0 };
    expect(() => paintDocument(win, [record], null)).not.toThrow();
    expect([...painted.keys()]).toEqual(['hl-4']);
    expect(painted.get('hl-4')!.map(String)).toEqual(['zanzibar']);
    expect(highlightRules()).toContain(`::highlight(hl-4) { background-color: ${FIFTH.tint};`);
    expect([colorIndex(FIFTH.tint), readColor(FIFTH.tint)]).toEqual([4, FIFTH.tint]);
  });

  it('has a swatch in the panel and the menu, labelled like the others, that can be chosen', () => {
    localStorage.clear();
    setHighlightMode(true);
    renderMenuColors();
    for (const id of ['highlight-colors', 'highlight-menu-colors']) {
      const swatches = [...document.querySelectorAll<HTMLElement>(`#${id} .swatch`)];
      expect(swatches.map((s) => s.getAttribute('aria-label'))).toEqual(['색 1', '색 2', '색 3', '색 4', '색 5']);
      expect(swatches[4].title).toBe(FIFTH.name);
    }
    document.querySelector<HTMLElement>(`#highlight-colors .swatch[data-color="${FIFTH.tint}"]`)!.click();
    expect(readColor(localStorage.getItem('highlight-color'))).toBe(FIFTH.tint);
    expect(document.querySelector('#highlight-menu-colors [aria-checked="true"]')?.getAttribute('aria-label')).toBe(
      '색 5',
    );
  });

  it('has a PDF chip named by its colour, and a place in the editor’s palette', () => {
    buildColourChips();
    const chips = [...document.querySelectorAll<HTMLElement>('#pdf-hl-colors .annot-chip')];
    expect(chips.map((c) => [c.dataset.color, c.getAttribute('aria-label'), c.title])[4]).toEqual([
      FIFTH.tint,
      FIFTH.name,
      FIFTH.name,
    ]);
    expect(chips).toHaveLength(5);
    expect(editorPalette().split(',')).toContain(`orange=${FIFTH.tint}`);
    expect(defaultToolValues().hlColor).toBe('#ffe08a');
  });
});
