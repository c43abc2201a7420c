import { describe, expect, it, vi } from 'vitest';
import { escapeRegExp, findInPages, pageText, PdfTextSearch, SEARCH_LIMIT } from './search';

describe('PDF search', () => {
  it('joins items with spaces and folds white-space runs', () => {
    expect(pageText([{ str: 'Chapter' }, { str: 'Two ' }, { type: 'beginMarkedContent' }, { str: '\tend\n' }])).toBe(
      'Chapter Two end ',
    );
  });

  it('escapes regular-expression characters: a.b is literal', () => {
    expect(escapeRegExp('a.b(c)*[d]+?')).toBe('a\\.b\\(c\\)\\*\\[d\\]\\+\\?');
    expect(findInPages(['axb a.b'], 'a.b')).toEqual([{ page: 1, snippet: 'axb a.b' }]);
    expect(findInPages(['price $5 (net)'], '$5 (NET)')).toHaveLength(1);
  });

  it('finds case-insensitively page by page with 30 characters of context', () => {
    const pages = [
      'Chapter One',
      'nothing here',
      'The word xylophone lives on this page.',
      'Last page. A XYLOPHONE appears again.',
    ];
    const hits = findInPages(pages, '  Xylophone ');
    expect(hits.map((h) => h.page)).toEqual([3, 4]);
    expect(hits[0].snippet).toBe('The word xylophone lives on this page.');
    const long = `${'a'.repeat(50)}needle${'b'.repeat(50)}`;
    expect(findInPages([long], 'needle')[0].snippet).toBe(`${'a'.repeat(30)}needle${'b'.repeat(30)}`);
  });

  it('an empty query finds nothing; 150 matches answer the first 100', () => {
    expect(findInPages(['abc'], '   ')).toEqual([]);
    const pages = [Array(80).fill('zz').join(' '), Array(70).fill('zz').join(' ')];
    const hits = findInPages(pages, 'zz');
    expect(hits).toHaveLength(SEARCH_LIMIT);
    expect(hits.filter((h) => h.page === 1)).toHaveLength(80);
    expect(hits.at(-1)!.page).toBe(2);
  });

  it('extracts each page once for the view life', async () => {
    const items = vi.fn(async (n: number) => [{ str: n === 2 ? 'xylophone' : 'plain' }]);
    const s = new PdfTextSearch(3, items);
    expect(await s.search('xylophone')).toEqual([{ page: 2, snippet: 'xylophone' }]);
    expect(await s.search('plain')).toHaveLength(2);
    expect(items).toHaveBeenCalledTimes(3);
  });

  it('reads pages only as far as the search needs, and each once', async () => {
    const items = vi.fn(async (n: number) => [{ str: n <= 3 ? 'zz '.repeat(40) : n === 7 ? 'rare' : 'plain' }]);
    const s = new PdfTextSearch(1000, items);
    const hits = await s.search('zz');
    expect(hits).toHaveLength(SEARCH_LIMIT);
    expect(hits.at(-1)!.page).toBe(3);
    expect(items).toHaveBeenCalledTimes(3);
    expect(await s.search('rare')).toEqual([{ page: 7, snippet: 'rare' }]);
    expect(new Set(items.mock.calls.map((c) => c[0])).size).toBe(items.mock.calls.length);
  });
});
