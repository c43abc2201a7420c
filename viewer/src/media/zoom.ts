// Zoom for the image-sequence view: steps, a typed percentage, Ctrl with the
// wheel or the +/-/0 keys, pinching and double taps, remembered per book.
// The factor is relative to the content fitted whole into the view. The PDF view shares the
// toolbar's zoom controls: what a view leaves them as and the range their tooltip names are here.

import { readBookData, writeBookData } from '../bookdata';

const ZOOM_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4] as const;
const ZOOM_MIN = 0.5;
const ZOOM_MAX = 4;
const TOL = 0.005;
const PINCH_QUIET_MS = 400;
const DOUBLE_TAP_MS = 350;
const DOUBLE_TAP_PX = 30;

type ZoomMode = 'page' | 'width' | number;

interface ContentSize {
  w: number;
  h: number;
}

export function clampZoom(f: number): number {
  if (!Number.isFinite(f)) return 1;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, f));
}

/** A stored mode; anything but "page", "width" or a finite number in range reads as "page". */
export function parseZoomMode(text: string | null | undefined): ZoomMode {
  if (text === 'page' || text === 'width') return text;
  if (typeof text !== 'string' || text.trim() === '') return 'page';
  const n = Number(text);
  return Number.isFinite(n) && n >= ZOOM_MIN && n <= ZOOM_MAX ? n : 'page';
}

export function stepUp(f: number): number {
  for (const s of ZOOM_STEPS) if (s > f + TOL) return s;
  return ZOOM_MAX;
}

export function stepDown(f: number): number {
  for (let i = ZOOM_STEPS.length - 1; i >= 0; i--) if (ZOOM_STEPS[i] < f - TOL) return ZOOM_STEPS[i];
  return ZOOM_MIN;
}

/** The factor (of the fitted size) that makes content of size w×h as wide as a W×H view. */
export function widthFactor(W: number, H: number, w: number, h: number): number {
  if (!(W > 0 && H > 0 && w > 0 && h > 0)) return 1;
  return W / w / Math.min(W / w, H / h);
}

/** A pinched factor brought to the nearest multiple of 0.05, clamped. */
export function pinchRound(f: number): number {
  if (!Number.isFinite(f)) return 1;
  return clampZoom(Math.round(Math.round(f / 0.05) * 5) / 100);
}

/** A typed zoom: "%" and white space dropped, read as a percentage; null when refused. */
export function parseTypedZoom(text: string): number | null {
  const t = text.replace(/[%\s]/g, '');
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  return clampZoom(n / 100);
}

export function zoomFactor(
  mode: ZoomMode,
  view: { W: number; H: number },
  content: ContentSize | null | undefined,
): number {
  if (!content) return 1;
  if (mode === 'page') return 1;
  if (mode === 'width') return clampZoom(widthFactor(view.W, view.H, content.w, content.h));
  return clampZoom(mode);
}

function isTypingTarget(el: Element | null): boolean {
  return !!el && !!el.closest?.('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

interface ZoomOptions {
  wrap: HTMLElement;
  content: () => ContentSize | null | undefined;
  apply: (factor: number, transient: boolean) => void | Promise<void>;
}

const byId = (id: string) => document.getElementById(id);

/**
 * Names the range the zoom field takes in the field's tooltip: the image view and the PDF view
 * share the field but not the range, so each view names its own while it is open.
 */
export function nameZoomRange(minPct: number, maxPct: number): void {
  byId('zoom-input')?.setAttribute('title', `배율 입력 (${minPct}~${maxPct}, 100 = 페이지 맞춤)`);
}

/**
 * The shared zoom controls as the page starts them: both steps enabled, 100, not fitted to
 * the width, the tooltip the markup's. A view that changed them calls this when it closes, so
 * the next view never inherits a disabled step, a stale figure or another view's range.
 */
export function resetZoomControls(): void {
  for (const id of ['zoom-dec-btn', 'zoom-inc-btn']) {
    const b = byId(id) as HTMLButtonElement | null;
    if (b) b.disabled = false;
  }
  const input = byId('zoom-input') as HTMLInputElement | null;
  if (input) input.value = '100';
  byId('zoom-width-btn')?.setAttribute('aria-pressed', 'false');
  nameZoomRange(ZOOM_MIN * 100, ZOOM_MAX * 100);
}

export class ZoomController {
  private mode: ZoomMode;
  private factor = 1;
  private lastPinchEnd = -Infinity;
  private pinch: { dist: number; factor: number; pinched: number | null } | null = null;
  private lastClick: { t: number; x: number; y: number } | null = null;
  private readonly off: (() => void)[] = [];

  constructor(private readonly opts: ZoomOptions) {
    this.mode = parseZoomMode(readBookData('zoom'));
    nameZoomRange(ZOOM_MIN * 100, ZOOM_MAX * 100);
    this.wire();
    this.current();
  }

  get zoomMode(): ZoomMode {
    return this.mode;
  }

  /** Recomputes the factor, updates the controls and answers the factor. */
  current(): number {
    const { wrap } = this.opts;
    this.factor = zoomFactor(this.mode, { W: wrap.clientWidth, H: wrap.clientHeight }, this.opts.content());
    const input = byId('zoom-input') as HTMLInputElement | null;
    if (input && document.activeElement !== input) input.value = String(Math.round(this.factor * 100));
    const dec = byId('zoom-dec-btn') as HTMLButtonElement | null;
    if (dec) dec.disabled = this.factor <= ZOOM_MIN + TOL;
    const inc = byId('zoom-inc-btn') as HTMLButtonElement | null;
    if (inc) inc.disabled = this.factor >= ZOOM_MAX - TOL;
    byId('zoom-width-btn')?.setAttribute('aria-pressed', this.mode === 'width' ? 'true' : 'false');
    return this.factor;
  }

  /** Re-applies the factor, keeping the view's centre where it was. */
  refresh(transient = false): Promise<void> {
    const { wrap } = this.opts;
    const fx = wrap.scrollWidth > 0 ? (wrap.scrollLeft + wrap.clientWidth / 2) / wrap.scrollWidth : 0.5;
    const fy = wrap.scrollHeight > 0 ? (wrap.scrollTop + wrap.clientHeight / 2) / wrap.scrollHeight : 0.5;
    const f = this.current();
    return Promise.resolve(this.opts.apply(f, transient)).then(() => {
      wrap.scrollLeft = fx * wrap.scrollWidth - wrap.clientWidth / 2;
      wrap.scrollTop = fy * wrap.scrollHeight - wrap.clientHeight / 2;
    });
  }

  /** Sets the mode (stored unless transient) and lays the content out again. */
  applyMode(mode: ZoomMode, transient = false): Promise<void> {
    this.mode = mode;
    if (!transient) writeBookData('zoom', String(mode));
    return this.refresh(transient);
  }

  blocksSwipe(): boolean {
    return this.factor > 1 + TOL || performance.now() - this.lastPinchEnd < PINCH_QUIET_MS;
  }

  cleanup(): void {
    for (const f of this.off.splice(0)) f();
    resetZoomControls();
  }

  private listen<K extends keyof HTMLElementEventMap>(
    target: EventTarget | null,
    type: K | string,
    fn: (e: never) => void,
    options?: AddEventListenerOptions,
  ): void {
    if (!target) return;
    const h = fn as unknown as EventListener;
    target.addEventListener(type, h, options);
    this.off.push(() => target.removeEventListener(type, h, options));
  }

  private wire(): void {
    const { wrap } = this.opts;
    const up = () => void this.applyMode(stepUp(this.factor));
    const down = () => void this.applyMode(stepDown(this.factor));
    this.listen(byId('zoom-inc-btn'), 'click', up);
    this.listen(byId('zoom-dec-btn'), 'click', down);
    this.listen(byId('zoom-width-btn'), 'click', () => void this.applyMode(this.mode === 'width' ? 'page' : 'width'));

    this.wireField();

    this.listen(document, 'keydown', (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      if (isTypingTarget(document.activeElement)) return;
      if (e.key === '=' || e.key === '+') up();
      else if (e.key === '-') down();
      else if (e.key === '0') void this.applyMode('page');
      else return;
      e.preventDefault();
    });
    this.listen(
      wrap,
      'wheel',
      (e: WheelEvent) => {
        if (!e.ctrlKey) return;
        e.preventDefault();
        if (e.deltaY < 0) up();
        else if (e.deltaY > 0) down();
      },
      { passive: false },
    );

    this.wirePinch();

    this.listen(wrap, 'click', (e: MouseEvent) => {
      const prev = this.lastClick;
      const now = { t: e.timeStamp, x: e.clientX, y: e.clientY };
      this.lastClick = now;
      if (!prev) return;
      if (now.t - prev.t >= DOUBLE_TAP_MS || Math.hypot(now.x - prev.x, now.y - prev.y) >= DOUBLE_TAP_PX) return;
      const rect = wrap.getBoundingClientRect();
      const x = e.clientX - rect.left;
      if (!(x > 0.25 * rect.width && x < 0.75 * rect.width)) return;
      this.lastClick = null;
      void this.applyMode(Math.abs(this.factor - 1) > TOL ? 'page' : 2);
    });
  }

  /** The typed percentage: taken on Enter or on leaving the field, Escape puts the zoom shown back. */
  private wireField(): void {
    const input = byId('zoom-input') as HTMLInputElement | null;
    const shown = () => String(Math.round(this.factor * 100));
    const commit = () => {
      if (!input) return;
      const v = parseTypedZoom(input.value);
      if (v === null) input.value = shown();
      else void this.applyMode(v);
    };
    this.listen(input, 'keydown', (e: KeyboardEvent) => {
      if (!input) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        commit();
        input.blur();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        input.value = shown();
        input.blur();
      }
    });
    this.listen(input, 'blur', () => {
      if (!input) return;
      if (input.value.replace(/[%\s]/g, '') !== shown()) commit();
      input.value = shown();
    });
    this.listen(input, 'focus', () => input?.select());
  }

  /** Two fingers pinching zoom with them; the factor is rounded when they lift. */
  private wirePinch(): void {
    const { wrap } = this.opts;
    const dist = (t: TouchList) => Math.hypot(t[0].clientX - t[1].clientX, t[0].clientY - t[1].clientY);
    this.listen(
      wrap,
      'touchstart',
      (e: TouchEvent) => {
        if (e.touches.length === 2) this.pinch = { dist: dist(e.touches), factor: this.factor, pinched: null };
      },
      { passive: true },
    );
    this.listen(
      wrap,
      'touchmove',
      (e: TouchEvent) => {
        const p = this.pinch;
        if (!p || e.touches.length !== 2) return;
        e.preventDefault();
        const f = clampZoom(p.dist > 0 ? (p.factor * dist(e.touches)) / p.dist : p.factor);
        p.pinched = f;
        void this.applyMode(f, true);
      },
      { passive: false },
    );
    const end = (e: TouchEvent) => {
      const p = this.pinch;
      if (!p || e.touches.length >= 2) return;
      this.pinch = null;
      this.lastPinchEnd = e.timeStamp;
      void this.applyMode(p.pinched === null ? this.mode : pinchRound(p.pinched));
    };
    this.listen(wrap, 'touchend', end, { passive: true });
    this.listen(wrap, 'touchcancel', end, { passive: true });
  }
}
