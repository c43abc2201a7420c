// The toolbar's panel rules: at most one side panel open, the overflow pop-up of
// narrow windows, closing on a press outside, and the narrow-window notice.

export const PANEL_IDS = ['toc-panel', 'scrap-panel', 'highlight-panel', 'search-panel', 'view-panel', 'tts-panel'] as const;
type PanelId = (typeof PANEL_IDS)[number];

/** Presses inside these leave the panels open. */
const KEEP_OPEN_IDS = [...PANEL_IDS, 'highlight-menu', 'toc-btn', 'scrap-btn', 'highlight-btn', 'view-btn', 'tts-btn', 'search-box', 'more-btn', 'overflow-actions'];
const OVERFLOW_CLOSERS = ['open-btn', 'toc-btn', 'scrap-btn', 'highlight-btn', 'tts-btn', 'search-btn'];
const NARROW_QUERY = '(max-width: 1023px)';
const MIN_WIDTH = 320;

const el = (id: string) => document.getElementById(id);

/** Dismisses the highlight menu; the highlight module may replace it with its own. */
const panelHooks: { dismissHighlightMenu: () => void } = {
  dismissHighlightMenu: () => {
    const menu = el('highlight-menu');
    if (menu) menu.hidden = true;
  },
};

function narrow(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(NARROW_QUERY).matches;
}

function overflowOpen(): boolean {
  return el('toolbar')?.classList.contains('more-open') ?? false;
}

function setViewExpanded(on: boolean): void {
  el('view-btn')?.setAttribute('aria-expanded', on ? 'true' : 'false');
}

function closeOverflow(): void {
  el('toolbar')?.classList.remove('more-open');
  el('more-btn')?.setAttribute('aria-expanded', 'false');
  const vp = el('view-panel');
  if (vp) vp.hidden = true;
  setViewExpanded(false);
}

function openOverflow(): void {
  closePanels();
  el('toolbar')?.classList.add('more-open');
  el('more-btn')?.setAttribute('aria-expanded', 'true');
  if (narrow() || el('toolbar')?.classList.contains('folded')) {
    const vp = el('view-panel');
    if (vp) vp.hidden = false;
    setViewExpanded(true);
  }
}

/** Hides every panel but `except` ("highlight-menu" and "overflow" may be excepted too). */
export function closePanels(except?: string): void {
  for (const id of PANEL_IDS) {
    if (id === except) continue;
    const p = el(id);
    if (p) p.hidden = true;
  }
  if (except !== 'view-panel') setViewExpanded(false);
  if (except !== 'highlight-menu') panelHooks.dismissHighlightMenu();
  if (except !== 'overflow' && except !== 'view-panel' && overflowOpen()) closeOverflow();
}

/** Flips one panel, closing the others; `build` fills it when it becomes visible. */
export function togglePanel(id: PanelId, build?: () => void): boolean {
  const p = el(id);
  if (!p) return false;
  const wasHidden = p.hidden;
  closePanels(id);
  p.hidden = !wasHidden;
  if (id === 'view-panel') setViewExpanded(!p.hidden);
  if (!p.hidden) build?.();
  return !p.hidden;
}

function pressKeepsPanels(target: EventTarget | null): boolean {
  if (!(target instanceof Node)) return false;
  return KEEP_OPEN_IDS.some((id) => el(id)?.contains(target));
}

function updateTooNarrow(): void {
  const n = el('too-narrow');
  if (n) n.hidden = window.innerWidth >= MIN_WIDTH;
}

export function initPanels(): void {
  el('more-btn')?.addEventListener('click', () => (overflowOpen() ? closeOverflow() : openOverflow()));
  el('view-btn')?.addEventListener('click', () => {
    togglePanel('view-panel');
  });
  for (const id of OVERFLOW_CLOSERS) {
    el(id)?.addEventListener('click', () => {
      if (overflowOpen()) closeOverflow();
    });
  }
  for (const btn of Array.from(document.querySelectorAll<HTMLElement>('.panel-close'))) {
    btn.addEventListener('click', () => {
      const panel = btn.closest('aside');
      if (panel instanceof HTMLElement) panel.hidden = true;
    });
  }
  document.addEventListener(
    'pointerdown',
    (ev) => {
      if (!pressKeepsPanels(ev.target)) closePanels();
    },
    { capture: true },
  );
  if (typeof window.matchMedia === 'function') {
    window.matchMedia(NARROW_QUERY).addEventListener('change', () => {
      if (overflowOpen()) closeOverflow();
    });
  }
  window.addEventListener('resize', updateTooNarrow);
  updateTooNarrow();
}
