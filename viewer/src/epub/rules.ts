// Small, pure reading rules of the EPUB view: which books are set in vertical lines, how many
// columns fit, font steps, themes, and the arithmetic between progressions and positions. No
// DOM, no navigator. What a key, tap or swipe means in every view is turns.ts's.

import type { Manifest } from '@readium/shared';
import { readingDirection } from '../book';
import type { ViewMode } from '../types';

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

const TWO_COL_WIDTH = 1024;

/** How many columns the navigator should lay out for this window. */
export function wantedColumnCount(mode: ViewMode, inScroll: boolean, windowWidth: number): 1 | 2 {
  return mode === '2col' && !inScroll && windowWidth >= TWO_COL_WIDTH ? 2 : 1;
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
