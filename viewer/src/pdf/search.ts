// The PDF view's own search: the text of every page is extracted once, at the
// first search, and matched literally and case-insensitively.

import type { SearchHit } from '../types';

export const SEARCH_LIMIT = 100;
const SNIPPET_CONTEXT = 30;

export function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

/** A page's text items joined with single spaces, every white-space run made one space. */
export function pageText(items: readonly unknown[]): string {
  const strs = items.map((it) => (it && typeof it === 'object' && typeof (it as { str?: unknown }).str === 'string' ? (it as { str: string }).str : ''));
  return strs.join(' ').replace(/\s+/g, ' ');
}

/** Hits over page texts (index 0 is page 1), in page order, at most `limit`. */
export function findInPages(pages: readonly string[], query: string, limit = SEARCH_LIMIT): SearchHit[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const re = new RegExp(escapeRegExp(q), 'gi');
  const hits: SearchHit[] = [];
  for (let p = 0; p < pages.length && hits.length < limit; p++) {
    const text = pages[p];
    re.lastIndex = 0;
    let m: RegExpExecArray | null;
    while (hits.length < limit && (m = re.exec(text)) !== null) {
      const start = Math.max(0, m.index - SNIPPET_CONTEXT);
      const end = Math.min(text.length, m.index + m[0].length + SNIPPET_CONTEXT);
      hits.push({ page: p + 1, snippet: text.slice(start, end) });
      if (m[0].length === 0) re.lastIndex++;
    }
  }
  return hits;
}

/** Search over a document whose page texts are fetched once, on first use. */
export class PdfTextSearch {
  private texts: Promise<string[]> | null = null;

  constructor(
    private readonly pageCount: number,
    private readonly pageItems: (pageNumber: number) => Promise<readonly unknown[]>,
  ) {}

  private extract(): Promise<string[]> {
    this.texts ??= (async () => {
      const out: string[] = [];
      for (let n = 1; n <= this.pageCount; n++) {
        try {
          out.push(pageText(await this.pageItems(n)));
        } catch (err) {
          console.warn('pdf text', n, err);
          out.push('');
        }
      }
      return out;
    })();
    return this.texts;
  }

  async search(query: string): Promise<SearchHit[]> {
    if (query.trim() === '') return [];
    return findInPages(await this.extract(), query);
  }
}
