// Small, pure reading rules shared by every view: where a tap lands, what a swipe
// or a key means, which way a book reads, how many columns fit, font steps, and the
// arithmetic between progressions and positions. No DOM, no navigator.

import type { Manifest } from '@readium/shared';
import { readingDirection } from '../book';
import type { ViewMode } from '../types';

type Dir = -1 | 0 | 1;
type KeyActionName = 'page-next' | 'page-prev';

/** Page-turn keys: name, key code, action in a left-to-right book, whether rtl flips it. */
export const PAGE_KEYS: ReadonlyArray<{ key: string; code: number; action: KeyActionName; flips: boolean }> = [
  { key: 'ArrowLeft', code: 37, action: 'page-prev', flips: true },
  { key: 'PageUp', code: 33, action: 'page-prev', flips: false },
  { key: 'ArrowRight', code: 39, action: 'page-next', flips: true },
  { key: 'PageDown', code: 34, action: 'page-next', flips: false },
];

export function keyAction(key: string, rtl: boolean): KeyActionName | undefined {
  const entry = PAGE_KEYS.find((k) => k.key === key);
  if (!entry) return undefined;
  if (rtl && entry.flips) return entry.action === 'page-next' ? 'page-prev' : 'page-next';
  return entry.action;
}

/** Left quarter = previous, right quarter = next (mirrored for rtl), middle = nothing. */
export function tapZone(x: number, width: number, rtl: boolean): Dir {
  if (!(width > 0)) return 0;
  if (x < 0.25 * width) return rtl ? 1 : -1;
  if (x > 0.75 * width) return rtl ? -1 : 1;
  return 0;
}

const SWIPE_MAX_MS = 700;
const SWIPE_MIN_PX = 50;

export function swipeDirection(dx: number, dy: number, ms: number, rtl: boolean): Dir {
  const nums = [dx, dy, ms];
  if (nums.some((n) => typeof n !== 'number' || Number.isNaN(n))) return 0;
  if (ms > SWIPE_MAX_MS) return 0;
  if (Math.abs(dx) < SWIPE_MIN_PX) return 0;
  if (Math.abs(dx) < 1.5 * Math.abs(dy)) return 0;
  const d: Dir = dx < 0 ? 1 : -1;
  return rtl ? (-d as Dir) : d;
}

/** Languages whose books paged right to left are set in vertical lines. */
const VERTICAL_LANGS = new Set(['ja', 'zh', 'ko']);

/**
 * Whether the book is set in vertical lines: paged right to left in Chinese, Japanese or
 * Korean (the rule by which reading systems pick their vertical-text styles).
 */
export function writesVertically(manifest: Manifest): boolean {
  if (readingDirection(manifest) !== 'rtl') return false;
  const lang: unknown = manifest.metadata.languages?.[0];
  return typeof lang === 'string' && VERTICAL_LANGS.has(lang.split('-')[0].toLowerCase());
}

const MIN_WIDTH = 320;
const TWO_COL_WIDTH = 1024;

/** How many columns the navigator should lay out for this window. */
export function wantedColumnCount(mode: ViewMode, inScroll: boolean, windowWidth: number): 1 | 2 {
  return mode === '2col' && !inScroll && windowWidth >= TWO_COL_WIDTH ? 2 : 1;
}

export function tooNarrow(windowWidth: number): boolean {
  return windowWidth < MIN_WIDTH;
}

const FONT_MIN = 0.7;
const FONT_MAX = 4;

/** One font-size step from the current setting (1 when unset), two decimals, clamped. */
export function stepFontSize(current: number | null | undefined, step: 1 | -1): number {
  const base = typeof current === 'number' && Number.isFinite(current) ? current : 1;
  const next = Math.round((base + 0.1 * step) * 100) / 100;
  return Math.min(FONT_MAX, Math.max(FONT_MIN, next));
}

export function fontSizeLabel(size: number | null | undefined): string {
  const s = typeof size === 'number' && Number.isFinite(size) ? size : 1;
  return `${Math.round(s * 100)}%`;
}

export interface Theme {
  backgroundColor: string | null;
  textColor: string | null;
  container: string;
  /** Every link in the theme (the book's own colours are made for a light page); null keeps the book's. */
  linkColor: string | null;
}

export const THEMES: Record<string, Theme> = {
  light: { backgroundColor: null, textColor: null, container: '#fff', linkColor: null },
  sepia: { backgroundColor: '#FAF4E8', textColor: '#5B4636', container: '#FAF4E8', linkColor: '#9A4A12' },
  dark: { backgroundColor: '#121212', textColor: '#E0E0E0', container: '#121212', linkColor: '#8AB4F8' },
};

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);

/**
 * Progression of a frame's scrolling element: vertical in scroll layout, otherwise the
 * horizontal offset over the scrollable span (columns scroll sideways, negative in rtl).
 */
export function progressionOf(
  el: { scrollTop: number; scrollHeight: number; scrollLeft: number; scrollWidth: number },
  scroll: boolean,
  windowWidth: number,
): number {
  if (scroll) return el.scrollHeight === 0 ? 0 : clamp01(el.scrollTop / el.scrollHeight);
  const span = el.scrollWidth - windowWidth;
  return span > 0 ? clamp01(Math.abs(el.scrollLeft) / span) : 0;
}

/** The position (1-based, as in the position list) at progression p within href. */
export function positionAt<T extends { href: string; locations?: { position?: number } }>(
  positions: readonly T[],
  href: string,
  p: number,
): T | undefined {
  const inHref = positions.filter((l) => l.href === href);
  const n = inHref.length;
  if (n === 0) return undefined;
  const i = Math.min(n - 1, Math.floor((Number.isFinite(p) ? Math.max(0, p) : 0) * n));
  return inHref[i];
}
