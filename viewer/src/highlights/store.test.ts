import { describe, expect, it } from 'vitest';
import {
  displayName,
  filterHighlights,
  findAll,
  parseHighlights,
  placeMenu,
  readColor,
  renameHighlight,
  sortHighlights,
  toggleHighlight,
  wordAt,
  type HighlightRecord,
} from './store';

const rec = (over: Partial<HighlightRecord>): HighlightRecord => ({
  id: 'x',
  href: 'c1.xhtml',
  text: 'text',
  at: 1,
  color: '#ffe08a',
  progression: 0,
  ...over,
});

describe('parsing stored highlights', () => {
  it('repairs ids and drops invalid records', () => {
    const stored = JSON.stringify([
      { id: 'hl-1', href: 'a', text: 't', at: 1, color: '#ffe08a' },
      { id: 'hl-1', href: 'a', text: 'u', at: 2, color: '#ffe08a' },
      { href: 'a', text: 'v', at: 5, color: '#ffe08a' },
      { id: '', href: 'a', text: 'w', at: 5, color: '#ffe08a' },
      { id: 'e', href: 'a', text: '', at: 5, color: '#ffe08a' },
      { id: 'n', href: 'a', text: 'z', at: '5', color: '#ffe08a' },
      { id: 'c', href: 'a', text: 'z', at: 5 },
      { id: 'h', href: '', text: 'z', at: 5, color: '#ffe08a' },
      'junk',
      null,
    ]);
    expect(parseHighlights(stored).map((r) => r.id)).toEqual(['hl-1', 'hl-1-2', 'hl-5', 'hl-5-2']);
  });

  it('checks every field: a record with a wrongly typed field is skipped, the others load whole', () => {
    const good = {
      id: 'g',
      href: 'a',
      text: 't',
      at: 1,
      color: '#ffe08a',
      progression: 0.5,
      cfi: '/4/2',
      position: 3,
      name: 'n',
      before: 'b',
      after: 'c',
    };
    const stored = JSON.stringify([
      good,
      { ...good, id: 'cfi', cfi: 7 },
      { ...good, id: 'name', name: 42 },
      { ...good, id: 'pos', position: '3' },
      { ...good, id: 'prog', progression: 'half' },
      { ...good, id: 'before', before: {} },
      { ...good, id: 'after', after: [] },
      { ...good, id: 'nan', progression: null },
      { ...good, id: 'old', progression: undefined, cfi: undefined, name: '', extra: '<b>' },
    ]);
    const list = parseHighlights(stored);
    expect(list.map((r) => r.id)).toEqual(['g', 'old']);
    expect(list[0]).toEqual(good);
    // Absent progression reads as 0, an empty name as none; unknown fields are not carried.
    expect(list[1]).toEqual({
      id: 'old',
      href: 'a',
      text: 't',
      at: 1,
      color: '#ffe08a',
      progression: 0,
      position: 3,
      before: 'b',
      after: 'c',
    });
  });

  it.each([null, '', 'not json', '{"a":1}', '3'])('gives an empty list for %j', (stored) => {
    expect(parseHighlights(stored)).toEqual([]);
  });

  it('reads an unknown stored colour as the first', () => {
    expect(readColor('#000000')).toBe('#ffe08a');
    expect(readColor('#a9d4ff')).toBe('#a9d4ff');
  });
});

describe('list operations', () => {
  it('toggles a passage on and off, matching by cfi when both have one', () => {
    const pending = { href: 'c1.xhtml', text: 'word', progression: 0.5, position: 3, cfi: '/4/2/1:0' };
    const added = toggleHighlight([], pending, '#a8e6a1', 1000, () => 0.123456);
    expect(added.added).toBe(true);
    expect(added.list[0]).toMatchObject({ id: 'hl-1000-4fzy', color: '#a8e6a1', position: 3, cfi: '/4/2/1:0' });
    const removed = toggleHighlight(added.list, { ...pending, text: 'other text' }, '#ffe08a', 2000);
    expect(removed).toEqual({ list: [], added: false });
    // Another cfi in the same document is a different highlight even with the same text.
    expect(toggleHighlight(added.list, { ...pending, cfi: '/4/2/1:9' }, '#ffe08a', 3000).added).toBe(true);
  });

  it('draws a new id while the drawn one is taken', () => {
    const draws = [0.5, 0.5, 0.25];
    const first = toggleHighlight([], { href: 'a', text: 't', progression: 0 }, '#ffe08a', 7, () => 0.5);
    const second = toggleHighlight(first.list, { href: 'a', text: 'u', progression: 0 }, '#ffe08a', 7, () =>
      draws.shift()!,
    );
    expect(second.list.map((r) => r.id)).toEqual(['hl-7-i000', 'hl-7-9000']);
  });

  it('sorts by chapter order, then progression, then time', () => {
    const list = [
      rec({ id: 'a', href: 'x.xhtml', progression: 0, at: 1 }),
      rec({ id: 'b', href: 'c2.xhtml', progression: 0.5, at: 1 }),
      rec({ id: 'c', href: 'c2.xhtml', progression: 0.1, at: 9 }),
      rec({ id: 'd', href: 'c1.xhtml', progression: 0.9, at: 3 }),
      rec({ id: 'e', href: 'c2.xhtml', progression: 0.1, at: 2 }),
    ];
    expect(sortHighlights(list, ['c1.xhtml', 'c2.xhtml']).map((r) => r.id)).toEqual(['d', 'e', 'c', 'b', 'a']);
  });

  it('renames, and an empty name removes it', () => {
    const list = [rec({ id: 'a', text: 'a long    passage of text that is shown shortened' })];
    const named = renameHighlight(list, 'a', '  좋은 문장 ');
    expect(named[0].name).toBe('좋은 문장');
    expect(displayName(named[0])).toBe('좋은 문장');
    const cleared = renameHighlight(named, 'a', '   ');
    expect('name' in cleared[0]).toBe(false);
    expect(displayName(cleared[0])).toBe('a long passage of tex…');
  });

  it.each([
    ['', ['a', 'b', 'c']],
    ['ab c', ['a']],
    ['FAVOURITE', ['b']],
    ['  ', ['a', 'b', 'c']],
    ['zzz', []],
  ])('filter %j', (filter, ids) => {
    const list = [
      rec({ id: 'a', text: 'xx abc yy' }),
      rec({ id: 'b', text: 'other', name: 'My favourite' }),
      rec({ id: 'c', text: 'third' }),
    ];
    expect(filterHighlights(list, filter).map((r) => r.id)).toEqual(ids);
  });

  it('finds non-overlapping case-folded occurrences up to a limit', () => {
    expect(findAll('aAaA', 'aa', 10)).toEqual([
      [0, 2],
      [2, 4],
    ]);
    expect(findAll('abab', 'AB', 1)).toEqual([[0, 2]]);
    expect(findAll('abc', '', 5)).toEqual([]);
  });
});

describe('menu placement and word picking', () => {
  it.each([
    ['fits below right of the point', [100, 100], { left: 100, top: 108 }],
    ['flips left at the right edge', [750, 100], { left: 630, top: 108 }],
    ['flips above at the bottom edge', [100, 560], { left: 100, top: 492 }],
    ['clamps into the window', [50, 20], { left: 50, top: 28 }],
  ])('%s', (_n, [x, y], expected) => {
    expect(placeMenu(x, y, 120, 60, 800, 600)).toEqual(expected);
  });

  it('clamps a menu larger than the window to the origin', () => {
    expect(placeMenu(10, 10, 900, 700, 800, 600)).toEqual({ left: 0, top: 0 });
  });

  it.each([
    ['hello world', 1, [0, 5]],
    ['hello world', 5, [0, 5]],
    ['hello world', 11, [6, 11]],
    ['hello world', 6, [6, 11]],
    ['  ', 1, null],
    ['', 0, null],
  ])('wordAt(%j, %i)', (text, offset, expected) => {
    expect(wordAt(text, offset)).toEqual(expected);
  });
});
