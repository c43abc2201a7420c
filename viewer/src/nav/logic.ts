// The rules behind search, bookmarks and resume as plain functions over texts and
// lists: hit finding with its limits and snippets, stored places, the bookmark list
// and when to offer resuming. Nothing here touches the page.

export const SEARCH_LIMIT = 100;
const CHAPTER_MARK_LIMIT = 50;
const SNIPPET_CONTEXT = 30;
const MARK_CONTEXT = 32;

/** Non-overlapping offsets of `needle` in `text` (both compared as given), at most `limit`. */
export function findOffsets(text: string, needle: string, limit: number): number[] {
  const out: number[] = [];
  if (!needle) return out;
  for (let at = text.indexOf(needle); at >= 0 && out.length < limit; at = text.indexOf(needle, at + needle.length))
    out.push(at);
  return out;
}

/** The text around a hit, white-space runs folded to one blank. */
export function snippetAt(text: string, at: number, length: number, context = SNIPPET_CONTEXT): string {
  return text.slice(Math.max(0, at - context), at + length + context).replace(/\s+/g, ' ');
}

/** Index of the position a hit at offset h of a text of length L falls on, among n. */
function positionIndexOf(h: number, L: number, n: number): number {
  return Math.min(n - 1, Math.floor((h / Math.max(1, L)) * n));
}

interface ChapterHit {
  /** Index into the chapter's positions. */
  positionIndex: number;
  snippet: string;
}

/** Hits of the lower-cased needle in one chapter's text, at most `room`. */
export function chapterHits(text: string, needle: string, positions: number, room: number): ChapterHit[] {
  if (positions <= 0 || room <= 0) return [];
  const lower = text.toLowerCase();
  return findOffsets(lower, needle, room).map((h) => ({
    positionIndex: positionIndexOf(h, text.length, positions),
    snippet: snippetAt(text, h, needle.length),
  }));
}

/** The needle of a query: trimmed and lower-cased; empty means no search. */
export const needleOf = (query: string) => query.trim().toLowerCase();

/** A snippet split around the first case-insensitive occurrence of the query, for a `mark`. */
export function markParts(snippet: string, query: string): [string, string, string] | null {
  const q = query.trim();
  if (!q) return null;
  const at = snippet.toLowerCase().indexOf(q.toLowerCase());
  if (at < 0) return null;
  return [snippet.slice(0, at), snippet.slice(at, at + q.length), snippet.slice(at + q.length)];
}

/** Occurrences in the current chapter to mark, with up to 32 characters of context each. */
export function chapterMarks(
  text: string,
  query: string,
  limit = CHAPTER_MARK_LIMIT,
): { highlight: string; before: string; after: string }[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  return findOffsets(text.toLowerCase(), q, limit).map((at) => ({
    highlight: text.slice(at, at + q.length),
    before: text.slice(Math.max(0, at - MARK_CONTEXT), at),
    after: text.slice(at + q.length, at + q.length + MARK_CONTEXT),
  }));
}

/** A reading place as stored for bookmarks and resume. */
export interface LocationRecord {
  href: string;
  type: string;
  progression: number;
  position?: number;
  at: number;
}

export function locationRecord(
  place: { href: string; type?: string; locations?: { progression?: number; position?: number } },
  at: number,
): LocationRecord {
  const rec: LocationRecord = {
    href: place.href,
    type: place.type || 'application/xhtml+xml',
    progression: place.locations?.progression ?? 0,
    at,
  };
  const pos = place.locations?.position;
  if (typeof pos === 'number') {
    // keep the key order: href, type, progression, position, at
    return { href: rec.href, type: rec.type, progression: rec.progression, position: pos, at };
  }
  return rec;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** A stored resume place, or null when the text is not one. */
export function parsePlace(text: string | null | undefined): LocationRecord | null {
  if (!text) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.href !== 'string' || o.href === '') return null;
  const rec: LocationRecord = {
    href: o.href,
    type: typeof o.type === 'string' ? o.type : '',
    progression: finite(o.progression) ? o.progression : 0,
    at: typeof o.at === 'number' ? o.at : 0,
  };
  if (finite(o.position)) rec.position = o.position;
  return rec;
}

/** Whether to offer resuming at the stored place. */
export function resumeWanted(stored: LocationRecord | null, firstHref: string): boolean {
  if (!stored) return false;
  if (stored.position !== undefined && stored.position > 1) return true;
  if (stored.progression > 0.01) return true;
  return firstHref !== '' && stored.href !== firstHref;
}

export function resumeQuestion(page: number): string {
  return `마지막으로 읽던 ${page}쪽 근처에서 이어볼까요?`;
}

/** The stored bookmark list; anything unreadable counts as empty. */
export function parseBookmarks(text: string | null | undefined): LocationRecord[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text);
    if (!Array.isArray(v)) return [];
    return v.filter((b): b is LocationRecord => !!b && typeof b === 'object' && typeof b.href === 'string');
  } catch {
    return [];
  }
}

function bookmarkMatches(b: LocationRecord, place: { href: string; position?: number }): boolean {
  return b.href === place.href && b.position === place.position;
}

/** The list with the current place's bookmark removed when one matches, else added and sorted. */
export function toggleBookmark(
  list: readonly LocationRecord[],
  place: LocationRecord,
): { list: LocationRecord[]; added: boolean } {
  const hit = list.find((b) => bookmarkMatches(b, place));
  if (hit) return { list: list.filter((b) => b !== hit), added: false };
  const next = [...list, place];
  next.sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
  return { list: next, added: true };
}

/** The list without every bookmark taken at that time. */
export function removeBookmarksAt(list: readonly LocationRecord[], at: number): LocationRecord[] {
  return list.filter((b) => b.at !== at);
}

/** A bookmark row's label: "≈" while estimates are involved, then "page / total쪽". */
export function bookmarkLabel(page: number | undefined, total: number, estimated: boolean): string {
  if (page === undefined) return '쪽 계산 중…';
  return `${estimated ? '≈' : ''}${page} / ${total}쪽`;
}
