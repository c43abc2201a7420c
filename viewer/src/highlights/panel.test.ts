// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loadPageMarkup, openTestBook } from '../testutil';
import { paintDocument } from './paint';
import { renderList, setHighlightMode, wirePanel } from './panel';
import { hl, setList } from './state';
import { bookDataKey } from '../bookdata';
import type { HighlightRecord } from './store';

const rec = (over: Partial<HighlightRecord>): HighlightRecord => ({
  id: 'x',
  href: 'c1.xhtml',
  text: 'text',
  at: 1,
  color: '#ffe08a',
  progression: 0,
  ...over,
});

/** A window stand-in whose highlight registry records what is painted. */
function paintTarget(body: string) {
  // The test window's own document: ranges made in a parsed document lose their start here.
  const doc = document;
  doc.getElementById('app-highlight-rules')?.remove();
  doc.body.innerHTML = body;
  const registry = new Map<string, Range[]>();
  class FakeHighlight {
    ranges: Range[];
    constructor(...ranges: Range[]) {
      this.ranges = ranges;
    }
  }
  const win = {
    document: doc,
    Highlight: FakeHighlight,
    CSS: {
      highlights: {
        set: (k: string, h: FakeHighlight) => registry.set(k, h.ranges),
        delete: (k: string) => registry.delete(k),
      },
    },
  } as unknown as Window;
  // Every painted range lies in one text node here; its text is read from that node.
  const text = (r: Range) => (r.startContainer as Text).data.slice(r.startOffset, r.endOffset);
  const texts = () => Object.fromEntries([...registry].map(([k, ranges]) => [k, ranges.map(text)]));
  return { win, doc, registry, texts };
}

describe('painting a content document', () => {
  it.each<[string, Partial<HighlightRecord>[], string | null, Record<string, string[]>]>([
    [
      'a CFI range in its colour bucket',
      [{ cfi: '/4/2,/1:10,/1:15', text: 'brown', color: '#a8e6a1' }],
      null,
      { 'hl-1': ['brown'] },
    ],
    ['an unknown colour paints with the first', [{ text: 'fox', color: 'tomato' }], null, { 'hl-0': ['fox'] }],
    [
      'a stale CFI falls back to the text',
      [{ cfi: '/4/8/1:0', text: 'lazy', color: '#f7b1d8' }],
      null,
      { 'hl-3': ['lazy'] },
    ],
    ['context picks the second occurrence', [{ text: 'the', before: 'over' }], null, { 'hl-0': ['the'] }],
    ['text missing from the document is skipped', [{ text: 'cat' }], null, {}],
    ['search marks, case folded', [], 'THE', { search: ['The', 'the'] }],
  ])('%s', (_name, records, search, expected) => {
    const t = paintTarget('<p>The quick brown fox</p><p>jumps over <i>the</i> lazy dog</p>');
    t.registry.set('hl-2', []);
    t.registry.set('search', []);
    paintDocument(
      t.win,
      records.map((r, i) => rec({ id: `r${i}`, ...r })),
      search,
    );
    expect(t.texts()).toEqual(expected);
    expect(t.doc.getElementById('app-highlight-rules')?.parentElement?.tagName).toBe('HEAD');
  });

  it('the context range starts at the occurrence after the context', () => {
    const t = paintTarget('<p>the cat</p><p>over the cat</p>');
    paintDocument(t.win, [rec({ text: 'the cat', before: 'over' })], null);
    const [range] = t.registry.get('hl-0')!;
    expect(range.startContainer.parentElement?.textContent).toBe('over the cat');
  });
});

describe('highlight panel', () => {
  beforeAll(() => {
    loadPageMarkup();
    wirePanel();
  });
  beforeEach(() => {
    localStorage.clear();
    // The book 'book' is open and its list was read.
    openTestBook('book');
    hl.loaded = true;
    hl.filter = '';
    hl.mode = false;
    (document.getElementById('highlight-filter') as HTMLInputElement).value = '';
    setList([]);
  });

  const items = () => [...document.querySelectorAll('#highlight-list li')] as HTMLLIElement[];

  it('says when there are no highlights and when the filter leaves none', () => {
    renderList();
    expect(items().map((li) => [li.className, li.textContent])).toEqual([['empty', '하이라이트 없음']]);
    setList([rec({ text: 'abc' })]);
    hl.filter = 'zzz';
    renderList();
    expect(items().map((li) => [li.className, li.textContent])).toEqual([['empty', '찾는 별명·본문이 없음']]);
  });

  it('lists records in reading order with their own border colour and tooltips', () => {
    setList([
      rec({ id: 'b', text: 'second', progression: 0.5, color: 'tomato' }),
      rec({ id: 'a', text: 'a first passage that is far too long to show', progression: 0.1, name: '처음' }),
    ]);
    renderList();
    const boxes = items().map((li) => li.querySelector('.name-box') as HTMLElement);
    expect(boxes.map((b) => b.textContent)).toEqual(['처음', 'second']);
    expect(boxes[1].style.borderBottom).toContain('tomato');
    expect(boxes.map((b) => b.title)).toEqual([
      'a first passage that is far too long to show (눌러서 별명 수정)',
      '눌러서 별명 붙이기',
    ]);
    expect(boxes[0].getAttribute('role')).toBe('button');
  });

  it.each([
    ['Enter saves the trimmed name', '  새 이름 ', 'Enter', '새 이름'],
    ['Escape keeps the old name', 'other', 'Escape', '옛 이름'],
    ['spaces only remove the name', '   ', 'Enter', undefined],
  ])('rename: %s', (_name, typed, key, expected) => {
    setList([rec({ id: 'a', text: 'passage', name: '옛 이름' })]);
    renderList();
    (items()[0].querySelector('.name-box') as HTMLElement).click();
    const input = document.querySelector('#highlight-list input.rename') as HTMLInputElement;
    expect(input.value).toBe('옛 이름');
    expect(input.getAttribute('aria-label')).toBe('하이라이트 별명');
    input.value = typed;
    input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    expect(hl.list[0].name).toBe(expected);
    expect(items()[0].querySelector('.name-box')?.textContent).toBe(expected ?? 'passage');
    const saved = JSON.parse(localStorage.getItem(bookDataKey('highlights')) ?? 'null');
    expect(saved?.[0]?.name).toBe(key === 'Enter' ? expected : undefined);
  });

  it('filters on input and clears on Escape without the key reaching the page', () => {
    setList([rec({ id: 'a', text: 'xx abc yy' }), rec({ id: 'b', text: 'other' })]);
    setHighlightMode(true);
    expect(document.getElementById('highlight-panel')!.hidden).toBe(false);
    expect(document.getElementById('highlight-btn')!.getAttribute('aria-pressed')).toBe('true');
    expect(document.querySelectorAll('#highlight-colors .swatch[role="radio"]').length).toBe(4);
    const filter = document.getElementById('highlight-filter') as HTMLInputElement;
    filter.value = 'ab c';
    filter.dispatchEvent(new Event('input', { bubbles: true }));
    expect(items().length).toBe(1);
    let reached = false;
    const spy = () => (reached = true);
    document.addEventListener('keydown', spy);
    filter.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.removeEventListener('keydown', spy);
    expect([filter.value, hl.filter, items().length, reached]).toEqual(['', '', 2, false]);
    setHighlightMode(false);
    expect(document.getElementById('highlight-panel')!.hidden).toBe(true);
  });

  it('deletes a record and stores the list', () => {
    setList([rec({ id: 'a', text: 'one' }), rec({ id: 'b', text: 'two' })]);
    renderList();
    (items()[0].querySelector('.del') as HTMLButtonElement).click();
    expect(hl.list.map((r) => r.id)).toEqual(['b']);
    expect(JSON.parse(localStorage.getItem(bookDataKey('highlights'))!).map((r: HighlightRecord) => r.id)).toEqual([
      'b',
    ]);
  });
});
