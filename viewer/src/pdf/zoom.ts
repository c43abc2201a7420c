// The PDF view's zoom controls: steps, fit to width and a typed percentage of the page-fit size.
// The percentage is always of the fit of the page on screen in the window as it is now: after a
// resize or a turn to a page of another size the field says what is shown, and 100 fits again.

import { nameZoomRange } from '../media/zoom';
import type { PageViewer } from './page-viewer';

const RESIZE_GATHER_MS = 300;
const ZOOM_MIN_PCT = 25;
const ZOOM_MAX_PCT = 500;

/** The typed zoom as a percentage from 25 to 500, or null. */
function parsePdfZoom(text: string): number | null {
  const t = text.replace(/[^0-9.]/g, '');
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) && n >= ZOOM_MIN_PCT && n <= ZOOM_MAX_PCT ? n : null;
}

/** Wires the toolbar's zoom controls to the viewer until the signal aborts; the result stops a pending resize. */
export function wireZoom(
  viewer: PageViewer,
  on: (name: string, fn: (e: Record<string, unknown>) => void) => void,
  signal: AbortSignal,
): () => void {
  const $ = (id: string) => document.getElementById(id);
  const zoomInput = $('zoom-input') as HTMLInputElement | null;
  nameZoomRange(ZOOM_MIN_PCT, ZOOM_MAX_PCT);
  const fitScale = () => viewer.pageFitScale() ?? viewer.currentScale;
  const percent = () => String(Math.round((viewer.currentScale / (fitScale() || 1)) * 100));
  const showZoom = () => {
    if (zoomInput && document.activeElement !== zoomInput) zoomInput.value = percent();
    $('zoom-width-btn')?.setAttribute('aria-pressed', viewer.currentScaleValue === 'page-width' ? 'true' : 'false');
  };
  $('zoom-dec-btn')?.addEventListener('click', () => viewer.decreaseScale(), { signal });
  $('zoom-inc-btn')?.addEventListener('click', () => viewer.increaseScale(), { signal });
  $('zoom-width-btn')?.addEventListener(
    'click',
    () => {
      viewer.currentScaleValue = viewer.currentScaleValue === 'page-width' ? 'page-fit' : 'page-width';
    },
    { signal },
  );
  zoomInput?.addEventListener(
    'change',
    () => {
      const pct = parsePdfZoom(zoomInput.value);
      if (pct === null) {
        zoomInput.value = percent();
        return;
      }
      if (pct === 100) viewer.currentScaleValue = 'page-fit';
      else viewer.currentScale = fitScale() * (pct / 100);
    },
    { signal },
  );
  zoomInput?.addEventListener('blur', () => showZoom(), { signal });
  on('scalechanging', showZoom);
  // A page of another size has another fit.
  on('pagerendered', showZoom);
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener(
    'resize',
    () => {
      if (resizeTimer) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        resizeTimer = null;
        const v = viewer.currentScaleValue;
        if (v === 'page-fit' || v === 'page-width') viewer.currentScaleValue = v;
        showZoom();
      }, RESIZE_GATHER_MS);
    },
    { signal },
  );
  showZoom();
  return () => {
    if (resizeTimer) clearTimeout(resizeTimer);
  };
}
