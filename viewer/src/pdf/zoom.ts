// The PDF view's zoom controls: steps, fit to width and a typed percentage of the page-fit size,
// which follows the window when it is resized.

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
  let fitScale = viewer.currentScale;
  const zoomInput = $('zoom-input') as HTMLInputElement | null;
  const showZoom = () => {
    const fit = fitScale || 1;
    if (zoomInput && document.activeElement !== zoomInput)
      zoomInput.value = String(Math.round((viewer.currentScale / fit) * 100));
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
        zoomInput.value = String(Math.round((viewer.currentScale / (fitScale || 1)) * 100));
        return;
      }
      viewer.currentScale = fitScale * (pct / 100);
    },
    { signal },
  );
  zoomInput?.addEventListener('blur', () => showZoom(), { signal });
  on('scalechanging', () => {
    if (viewer.currentScaleValue === 'page-fit') fitScale = viewer.currentScale;
    showZoom();
  });
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener(
    'resize',
    () => {
      if (resizeTimer) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        resizeTimer = null;
        const v = viewer.currentScaleValue;
        if (v === 'page-fit' || v === 'page-width') {
          viewer.currentScaleValue = v;
          if (v === 'page-fit') fitScale = viewer.currentScale;
        }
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
