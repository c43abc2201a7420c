// The PDF's outline as the page's contents: each entry with the page its destination names.

import type { PDFDocumentProxy } from 'pdfjs-dist';
import type { TocItem } from '../types';

const UNTITLED = '(제목 없음)';

type OutlineNode = { title?: string; dest?: unknown; items?: OutlineNode[] };

export async function outlineToc(doc: PDFDocumentProxy): Promise<TocItem[]> {
  const outline = ((await doc.getOutline()) ?? []) as OutlineNode[];
  const pageOf = async (dest: unknown): Promise<number> => {
    try {
      const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : dest;
      if (!Array.isArray(explicit) || explicit.length === 0) return 1;
      const ref = explicit[0];
      if (typeof ref === 'number' && Number.isInteger(ref)) return ref + 1;
      if (ref && typeof ref === 'object') return (await doc.getPageIndex(ref as { num: number; gen: number })) + 1;
    } catch {
      /* unresolved: the first page */
    }
    return 1;
  };
  const build = async (nodes: OutlineNode[], depth: number): Promise<TocItem[]> => {
    const out: TocItem[] = [];
    for (const n of nodes) {
      const item: TocItem = { title: n.title || UNTITLED, page: await pageOf(n.dest) };
      if (Array.isArray(n.items) && n.items.length > 0 && depth < 32) item.children = await build(n.items, depth + 1);
      out.push(item);
    }
    return out;
  };
  return build(outline, 0);
}
