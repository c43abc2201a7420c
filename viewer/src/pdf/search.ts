// The PDF view's own search: each page's text is extracted once, when a search first
// reaches it, and matched literally and case-insensitively.

import type { SearchHit } from '../types';

export const SEARCH_LIMIT = 100;
const SNIPPET_CONTEXT = 30;

export function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

/** A page's text items joined with single spaces, every white-space run made one space. */
export function pageText(items: readonly unknown[]): string {
  const strs = items.map((it) =>
    it && typeof it === 'object' && typeof (it as { str?: unknown }).str === 'string'
      ? (it as { str: string }).str
      : '',
  );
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

/**
 * Search over a document whose page texts are read as the search reaches them, each once: a
 * search stops reading at its last hit, so a word found early never reads the rest of a long
 * document, and the window stays free between pages.
 */
export class PdfTextSearch {
  private readonly texts = new Map<number, Promise<string>>();

  constructor(
    private readonly pageCount: number,
    private readonly pageItems: (pageNumber: number) => Promise<readonly unknown[]>,
  ) {}

  private text(n: number): Promise<string> {
    let t = this.texts.get(n);
    if (!t) {
      t = this.pageItems(n).then(pageText, (err: unknown) => {
        console.warn('pdf text', n, err);
        return '';
      });
      this.texts.set(n, t);
    }
    return t;
  }

  async search(query: string): Promise<SearchHit[]> {
    if (query.trim() === '') return [];
    const hits: SearchHit[] = [];
    for (let n = 1; n <= this.pageCount && hits.length < SEARCH_LIMIT; n++) {
      for (const hit of findInPages([await this.text(n)], query, SEARCH_LIMIT - hits.length))
        hits.push({ ...hit, page: n });
    }
    return hits;
  }
}
