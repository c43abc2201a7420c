// The table of contents panel: the active view's own contents, or the EPUB's.

import { Locator, LocatorLocations } from '@readium/shared';
import { reading } from '../state';
import { goToLocation } from '../epub/layout';
import type { TocItem } from '../types';
import { emptyRow, rowButton, XHTML } from '../rows';

const $ = (id: string) => document.getElementById(id);

interface EpubTocItem {
  title: string;
  href: string;
  children: EpubTocItem[];
}

function epubToc(): EpubTocItem[] {
  const walk = (
    links: { items: Array<{ title?: string; href: string; children?: { items: unknown[] } }> } | undefined,
  ): EpubTocItem[] =>
    (links?.items ?? []).map((l) => ({
      title: l.title ?? '',
      href: l.href,
      children: walk(l.children as never),
    }));
  return walk(reading.pub?.toc as never);
}

function goHref(href: string): void {
  const [path, frag] = href.split('#');
  void goToLocation(
    new Locator({
      href: path,
      type: XHTML,
      locations: new LocatorLocations(frag ? { fragments: [frag] } : { progression: 0 }),
    }),
  );
}

export function buildToc(): void {
  const list = $('toc-list');
  if (!list) return;
  list.replaceChildren();
  const handle = reading.handle;
  // One flat list, each entry's depth in its level: a list nested straight in a list is no
  // list to assistive technology.
  const fill = <T extends { children?: T[] }>(
    into: HTMLElement,
    items: T[],
    label: (t: T) => string,
    go: (t: T) => void,
    depth = 0,
  ) => {
    for (const item of items) {
      const li = document.createElement('li');
      li.setAttribute('aria-level', String(depth + 1));
      li.style.setProperty('--depth', String(depth));
      li.append(rowButton([label(item)]));
      li.addEventListener('click', (e) => {
        e.stopPropagation();
        go(item);
        const panel = $('toc-panel');
        if (panel) panel.hidden = true;
      });
      into.appendChild(li);
      if (item.children?.length) fill(into, item.children, label, go, depth + 1);
    }
  };
  if (handle?.toc) {
    if (!handle.toc.length) return void list.appendChild(emptyRow('목차 없음'));
    fill<TocItem>(
      list,
      handle.toc,
      (t) => t.title,
      (t) => void handle.hooks.goto(t.page),
    );
    return;
  }
  const items = epubToc();
  if (!items.length) return void list.appendChild(emptyRow('목차 없음'));
  fill(
    list,
    items,
    (t) => t.title || t.href,
    (t) => goHref(t.href),
  );
}
