// The image-sequence view: one image of the reading order at a time, fitted to
// the window and zoomable, turned by tap zones, swipes and the toolbar, with
// the next image preloaded and the index remembered per book.

import { readingItemsOfType } from '../book';
import { readBookData, writeBookData } from '../bookdata';
import { attachSwipe, tapZone } from '../turns';
import type { ViewContext, ViewHandle } from '../types';
import { ZoomController } from './zoom';
import { clampIndex } from './audiobook';
import { isInsidePublication } from '../epub/frame-policy';

const RESIZE_GATHER_MS = 300;

/** A stored index; missing or non-numeric text gives 0. */
export function parseStoredIndex(text: string | null): number {
  if (text === null || text.trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

/** The CSS width in pixels of an image of natural size w×h shown at `factor` of its fit in W×H. */
function fittedWidth(W: number, H: number, w: number, h: number, factor: number): number {
  const fit = Math.min(W / w, H / h);
  return w * fit * factor;
}

export async function openDivinaView(ctx: ViewContext): Promise<ViewHandle> {
  const hrefs = readingItemsOfType(ctx.manifest.model.readingOrder.items, 'image').map((link) => link.href);
  const wrap = document.createElement('div');
  wrap.className = 'divina-viewer';
  const img = document.createElement('img');
  img.alt = '';
  wrap.appendChild(img);
  ctx.container.appendChild(wrap);

  const zoom = new ZoomController({
    wrap,
    content: () =>
      img.naturalWidth > 0 && img.naturalHeight > 0 ? { w: img.naturalWidth, h: img.naturalHeight } : null,
    apply: (factor) => {
      const w = img.naturalWidth;
      const h = img.naturalHeight;
      if (!(w > 0 && h > 0)) return;
      img.style.width = `${fittedWidth(wrap.clientWidth, wrap.clientHeight, w, h, factor)}px`;
    },
  });

  let index = 0;
  // An image from outside the publication is never requested: it shows as nothing.
  const resolve = (href: string) => {
    const url = new URL(href, ctx.baseUrl).href;
    return isInsidePublication(url, ctx.baseUrl) ? url : '';
  };
  function show(k: number): void {
    if (hrefs.length === 0) return;
    index = clampIndex(k, hrefs.length);
    const url = resolve(hrefs[index]);
    if (url) img.src = url;
    else img.removeAttribute('src');
    const ahead = index + 1 < hrefs.length ? resolve(hrefs[index + 1]) : '';
    if (ahead) new Image().src = ahead;
    ctx.setPage(index + 1, hrefs.length);
    writeBookData('divina', String(index));
  }

  const onLoad = () => {
    void zoom.refresh().then(() => wrap.scrollTo(0, 0));
  };
  img.addEventListener('load', onLoad);

  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  const onResize = () => {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      void zoom.refresh();
    }, RESIZE_GATHER_MS);
  };
  window.addEventListener('resize', onResize);

  wrap.addEventListener('click', (e) => {
    const rect = wrap.getBoundingClientRect();
    const d = tapZone(e.clientX - rect.left, rect.width, ctx.rtl());
    if (d !== 0) show(index + d);
  });
  const detachSwipe = attachSwipe(
    wrap,
    (d) => {
      if (!zoom.blocksSwipe()) show(index + d);
    },
    ctx.rtl(),
  );

  show(parseStoredIndex(readBookData('divina')));

  return {
    hooks: {
      next: () => show(index + 1),
      prev: () => show(index - 1),
      goto: (n) => show(n - 1),
      first: () => show(0),
      last: () => show(hrefs.length - 1),
    },
    cleanup() {
      window.removeEventListener('resize', onResize);
      if (resizeTimer) clearTimeout(resizeTimer);
      detachSwipe();
      img.removeEventListener('load', onLoad);
      zoom.cleanup();
      wrap.remove();
    },
  };
}
