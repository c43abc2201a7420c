// Page numbers over a whole EPUB: the chapter list taken from the position list, the
// screens of one laid-out chapter, estimates for chapters not yet laid out, the
// mapping between global page numbers and (chapter, screen), and the cache record of
// counts per book and layout. Pure arithmetic; the page counter drives it.

import { frameHref } from '../hrefs';

export interface PositionLike {
  href: string;
  locations?: { position?: number; progression?: number };
}

interface ChapterTable {
  /** One href per run of consecutive positions that share it, in position order. */
  hrefs: string[];
  /** Length of each run. */
  positions: number[];
}

export function chapterTable(positions: readonly PositionLike[]): ChapterTable {
  const hrefs: string[] = [];
  const counts: number[] = [];
  let last: string | undefined;
  for (const p of positions) {
    if (p.href === last) {
      counts[counts.length - 1]++;
    } else {
      hrefs.push(p.href);
      counts.push(1);
      last = p.href;
    }
  }
  return { hrefs, positions: counts };
}

interface ScrollBox {
  scrollWidth: number;
  scrollHeight: number;
  scrollLeft: number;
  scrollTop: number;
}

/**
 * Screens of a laid-out chapter and the one currently shown (from 0).
 *
 * Paginated, the screens are the ones the navigator reaches: it pages by whole window
 * widths and snaps every offset down to a multiple of the width (one pixel of slack), so
 * a scroll width that is no multiple of it (content wider than a column, such as a long
 * code line or a wide table, reaching into the last screen) does not make one more
 * screen; the last offset, at the scroll width less one window, is shown as the last
 * screen.
 */
export function screensOf(
  el: ScrollBox,
  winWidth: number,
  winHeight: number,
  scroll: boolean,
): { screens: number; current: number } {
  if (scroll) {
    const screens = Math.max(1, Math.ceil(el.scrollHeight / Math.max(1, winHeight)));
    const span = el.scrollHeight - winHeight;
    const raw = span > 0 ? Math.round((el.scrollTop / span) * (screens - 1)) : 0;
    return { screens, current: clamp(raw, 0, screens - 1) };
  }
  const w = Math.max(1, winWidth);
  const screens = Math.max(1, Math.floor((el.scrollWidth + 1) / w));
  const current = Math.min(screens - 1, Math.floor((Math.abs(el.scrollLeft) + 1) / w));
  return { screens, current: Math.max(0, current) };
}

/**
 * Empty columns the navigator adds at the end of a chapter laid out with `perScreen`
 * columns to a screen, so that its last screen is full: the columns it sees in the
 * scroll width, rounded, made up to a multiple of `perScreen`.
 */
export function fillerColumns(scrollWidth: number, winWidth: number, perScreen: number): number {
  if (!(perScreen > 1) || !(winWidth > 0)) return 0;
  const t = Math.floor(perScreen);
  const over = Math.round((scrollWidth / winWidth) * t) % t;
  return over === 0 ? 0 : t - over;
}

function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}

type Counts = ReadonlyArray<number | undefined>;

/** Screens per position over the measured chapters (1 when none is measured). */
function screensPerPosition(counts: Counts, positions: readonly number[]): number {
  let screens = 0;
  let pos = 0;
  counts.forEach((c, i) => {
    if (c !== undefined) {
      screens += c;
      pos += positions[i] ?? 0;
    }
  });
  return screens > 0 && pos > 0 ? screens / pos : 1;
}

/** Every chapter's count, estimated from its positions where it has none. */
export function effectiveCounts(counts: Counts, positions: readonly number[]): number[] {
  const ratio = screensPerPosition(counts, positions);
  return positions.map((p, i) => counts[i] ?? Math.max(1, Math.round(p * ratio)));
}

export function totalScreens(counts: Counts, positions: readonly number[]): number {
  return Math.max(
    1,
    effectiveCounts(counts, positions).reduce((a, b) => a + b, 0),
  );
}

export const allCounted = (counts: Counts, n: number) =>
  n > 0 && Array.from({ length: n }, (_, i) => counts[i]).every((c) => c !== undefined);
export const anyCounted = (counts: Counts) => counts.some((c) => c !== undefined);

/** Pages per screen: a two-column spread shows two pages. */
export function pagesPerScreen(
  settings: { scroll?: boolean | null; columnCount?: number | null },
  scrollView: boolean,
): 1 | 2 {
  return !settings.scroll && !scrollView && settings.columnCount === 2 ? 2 : 1;
}

/** What the page field shows: the first page of the current screen, and the total. */
export function pageDisplay(
  counts: Counts,
  positions: readonly number[],
  chapter: number,
  screen: number,
  k: number,
): { page: number; total: number } {
  const eff = effectiveCounts(counts, positions);
  const within = clamp(screen, 0, Math.max(0, (eff[chapter] ?? 1) - 1));
  const s = eff.slice(0, Math.max(0, chapter)).reduce((a, b) => a + b, 0) + within;
  return {
    page: s * k + 1,
    total:
      Math.max(
        1,
        eff.reduce((a, b) => a + b, 0),
      ) * k,
  };
}

interface PageTarget {
  chapter: number;
  /** Screen within the chapter, from 0. */
  screen: number;
  progression: number;
  /** Index into the chapter's positions. */
  positionIndex: number;
}

/** The chapter and screen holding page n, and where in the chapter that is. */
export function pageTarget(
  n: number,
  counts: readonly number[],
  k: number,
  scroll: boolean,
  positionsInChapter: (i: number) => number,
): PageTarget {
  const total = Math.max(
    1,
    counts.reduce((a, b) => a + b, 0),
  );
  const rounded = Math.round(Number.isFinite(n) ? n : 1);
  const t = Math.min(total, Math.max(1, Math.ceil(rounded / k)));
  let sum = 0;
  let i = 0;
  while (i < counts.length - 1 && sum + counts[i] < t) {
    sum += counts[i];
    i++;
  }
  const s = t - sum - 1;
  const r = counts[i] ?? 1;
  // Paginated, the middle of screen s: the navigator snaps an offset down to its screen,
  // so this lands on s whether or not the scroll width is a whole number of screens.
  const progression = scroll ? Math.min(1, s / r) : s > 0 ? Math.min(1, (s + 0.5) / r) : 0;
  const np = positionsInChapter(i);
  const positionIndex = np > 0 ? Math.min(np - 1, Math.floor((s / r) * np)) : 0;
  return { chapter: i, screen: s, progression, positionIndex };
}

const cut = (h: string) => h.split('#')[0];

/** The chapter a stored place belongs to, by the loose rules of stored hrefs. */
export function chapterOfHref(href: string, chapters: readonly string[]): number {
  const r = cut(href);
  return chapters.findIndex((c) => {
    const h = cut(c);
    return h === r || r.endsWith('/' + h) || h.endsWith('/' + r);
  });
}

/** Page number of a stored place, or undefined. */
export function pageOfPlace(
  place: { href: string; progression?: unknown } | null | undefined,
  chapters: readonly string[],
  counts: Counts,
  positions: readonly number[],
  k: number,
): number | undefined {
  if (!place || !anyCounted(counts)) return undefined;
  const i = chapterOfHref(place.href, chapters);
  if (i < 0) return undefined;
  const eff = effectiveCounts(counts, positions);
  const c = eff[i];
  const raw = typeof place.progression === 'number' && Number.isFinite(place.progression) ? place.progression : 0;
  const p = clamp(raw, 0, 1);
  const screen = c > 1 ? Math.min(c - 1, Math.floor(p * c)) : 0;
  const before = eff.slice(0, i).reduce((a, b) => a + b, 0);
  return (before + screen) * k + 1;
}

interface LayoutSettings {
  fontSize?: unknown;
  lineHeight?: unknown;
  columnCount?: unknown;
  scroll?: unknown;
  fontFamily?: unknown;
}

function field(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  return String(v);
}

/**
 * What the pagination depends on. The font family is part of it: a changed face
 * changes every count, so counts made under another face are never reused.
 */
export function layoutSignature(s: LayoutSettings, innerWidth: number, innerHeight: number): string {
  return [s.fontSize, s.lineHeight, s.columnCount, s.scroll, innerWidth, innerHeight, s.fontFamily]
    .map(field)
    .join('|');
}

export function cacheSignature(layout: string, frameWidth: number, frameHeight: number): string {
  return `${layout}|${frameWidth}x${frameHeight}`;
}

/** Cached counts when the stored record fits this book and layout, else undefined. */
export function readCache(text: string | null | undefined, sig: string, chapters: number): number[] | undefined {
  if (!text) return undefined;
  try {
    const rec = JSON.parse(text) as { sig?: unknown; counts?: unknown };
    if (!rec || typeof rec !== 'object' || rec.sig !== sig || !Array.isArray(rec.counts)) return undefined;
    if (rec.counts.length !== chapters) return undefined;
    if (!rec.counts.every((c) => typeof c === 'number' && Number.isFinite(c) && c >= 1)) return undefined;
    return rec.counts as number[];
  } catch {
    return undefined;
  }
}

export function cacheRecord(sig: string, counts: readonly number[]): string {
  return JSON.stringify({ sig, counts });
}

/**
 * The chapter a content document shows, from the address of its base element: the first
 * chapter whose href (before "#") ends the percent-decoded path on a whole path segment,
 * so "1.xhtml" never claims "11.xhtml" and escaped file names find their chapter.
 */
export function chapterOfPath(url: string, chapters: readonly string[]): number {
  let path: string;
  try {
    const u = new URL(url);
    path = u.origin + u.pathname;
  } catch {
    path = url;
  }
  const href = frameHref(path, chapters);
  return href === null ? -1 : chapters.indexOf(href);
}

const MEASURE_LOG_LIMIT = 201;

export function pushLimited<T>(list: T[], entry: T, limit = MEASURE_LOG_LIMIT): void {
  list.push(entry);
  while (list.length > limit) list.shift();
}
