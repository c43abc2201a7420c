// A book's highlights as plain lists: parsing what web storage holds, the operations the menu
// and the panel perform, and the text helpers they share. Nothing here touches the page.

import { highlightTints } from '../marks';

export interface HighlightRecord {
  id: string;
  href: string;
  text: string;
  at: number;
  color: string;
  cfi?: string;
  progression: number;
  position?: number;
  name?: string;
  before?: string;
  after?: string;
}

/** The passage the menu acts on. */
export interface PendingHighlight {
  text: string;
  href: string;
  progression: number;
  position?: number;
  cfi?: string;
  before?: string;
}

export interface HighlightIndex {
  byId: Map<string, HighlightRecord>;
  byHref: Map<string, HighlightRecord[]>;
}

/** The stored current colour; anything but one of the table's colours reads as the first. */
export function readColor(stored: string | null | undefined): string {
  const tints = highlightTints();
  return stored && tints.includes(stored) ? stored : tints[0];
}

/** The table row a record is painted with; unknown colours paint with the first. */
export function colorIndex(color: string): number {
  const i = highlightTints().indexOf(color);
  return i < 0 ? 0 : i;
}

function isNonEmptyText(v: unknown): v is string {
  return typeof v === 'string' && v.length > 0;
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * One stored record checked field by field: the record with its known fields only, or the
 * reason it cannot be used. The id is repaired by the caller.
 */
function checkRecord(item: unknown): (Omit<HighlightRecord, 'id'> & { id?: string }) | string {
  if (!item || typeof item !== 'object' || Array.isArray(item)) return 'not an object';
  const r = item as Record<string, unknown>;
  if (!isNonEmptyText(r.href)) return 'href';
  if (!isNonEmptyText(r.text)) return 'text';
  if (!isFiniteNumber(r.at)) return 'at';
  if (!isText(r.color)) return 'color';
  if (r.progression !== undefined && !isFiniteNumber(r.progression)) return 'progression';
  const out: Omit<HighlightRecord, 'id'> & { id?: string } = {
    href: r.href,
    text: r.text,
    at: r.at,
    color: r.color,
    progression: (r.progression as number | undefined) ?? 0,
  };
  if (isNonEmptyText(r.id)) out.id = r.id;
  for (const key of ['cfi', 'name', 'before', 'after'] as const) {
    const v = r[key];
    if (v === undefined) continue;
    if (!isText(v)) return key;
    if (v !== '') out[key] = v;
  }
  if (r.position !== undefined) {
    if (!isFiniteNumber(r.position)) return 'position';
    out.position = r.position;
  }
  return out;
}

export function parseHighlights(stored: string | null | undefined): HighlightRecord[] {
  if (!stored) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const taken = new Set<string>();
  const out: HighlightRecord[] = [];
  value.forEach((item, index) => {
    const checked = checkRecord(item);
    if (typeof checked === 'string') {
      // One bad record must not cost the others: it is left out and the rest load.
      console.warn('highlight record', index, 'skipped:', checked);
      return;
    }
    const base = checked.id ?? `hl-${checked.at}`;
    let id = base;
    for (let n = 2; taken.has(id); n++) id = `${base}-${n}`;
    taken.add(id);
    out.push({ ...checked, id });
  });
  return out;
}

export function serializeHighlights(list: readonly HighlightRecord[]): string {
  return JSON.stringify(list);
}

export function indexHighlights(list: readonly HighlightRecord[]): HighlightIndex {
  const byId = new Map<string, HighlightRecord>();
  const byHref = new Map<string, HighlightRecord[]>();
  for (const r of list) {
    byId.set(r.id, r);
    const group = byHref.get(r.href);
    if (group) group.push(r);
    else byHref.set(r.href, [r]);
  }
  return { byId, byHref };
}

export function sortHighlights(list: readonly HighlightRecord[], chapters: readonly string[]): HighlightRecord[] {
  const order = (href: string) => {
    const i = chapters.indexOf(href);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  return [...list].sort((a, b) => order(a.href) - order(b.href) || a.progression - b.progression || a.at - b.at);
}

type Passage = Pick<HighlightRecord, 'href' | 'text'> & { cfi?: string; before?: string };

function sameHighlight(a: Passage, b: Passage): boolean {
  if (a.href !== b.href) return false;
  if (a.cfi !== undefined && b.cfi !== undefined) return a.cfi === b.cfi;
  return a.text === b.text && (a.before ?? '') === (b.before ?? '');
}

export function findHighlight(list: readonly HighlightRecord[], passage: Passage): HighlightRecord | undefined {
  return list.find((r) => r.href === passage.href && sameHighlight(r, passage));
}

function randomSuffix(random: () => number): string {
  const digits = random().toString(36).split('.')[1] ?? '';
  return digits.slice(0, 4).padEnd(4, '0');
}

function newHighlightId(at: number, taken: ReadonlyMap<string, unknown>, random: () => number = Math.random): string {
  let id: string;
  do id = `hl-${at}-${randomSuffix(random)}`;
  while (taken.has(id));
  return id;
}

export function toggleHighlight(
  list: readonly HighlightRecord[],
  pending: PendingHighlight,
  color: string,
  at: number,
  random: () => number = Math.random,
): { list: HighlightRecord[]; added: boolean } {
  const existing = findHighlight(list, pending);
  if (existing) return { list: list.filter((r) => r !== existing), added: false };
  const record: HighlightRecord = {
    id: newHighlightId(at, indexHighlights(list).byId, random),
    href: pending.href,
    text: pending.text,
    at,
    color,
    progression: pending.progression,
  };
  if (pending.cfi !== undefined) record.cfi = pending.cfi;
  if (pending.position !== undefined) record.position = pending.position;
  return { list: [...list, record], added: true };
}

export function removeHighlight(list: readonly HighlightRecord[], id: string): HighlightRecord[] {
  return list.filter((r) => r.id !== id);
}

export function renameHighlight(list: readonly HighlightRecord[], id: string, name: string): HighlightRecord[] {
  const trimmed = name.trim();
  return list.map((r) => {
    if (r.id !== id) return r;
    const copy = { ...r };
    if (trimmed) copy.name = trimmed;
    else delete copy.name;
    return copy;
  });
}

function foldSpaces(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

export function shorten(text: string, limit: number): string {
  const folded = foldSpaces(text);
  return folded.length > limit ? `${folded.slice(0, limit - 1)}…` : folded;
}

export function displayName(r: HighlightRecord): string {
  return shorten(r.name ?? r.text, 22);
}

export function filterHighlights(list: readonly HighlightRecord[], filter: string): HighlightRecord[] {
  const folded = foldSpaces(filter).toLowerCase();
  if (!folded) return [...list];
  const squeezed = filter.replace(/\s+/g, '').toLowerCase();
  const matches = (text: string) =>
    foldSpaces(text).toLowerCase().includes(folded) || text.replace(/\s+/g, '').toLowerCase().includes(squeezed);
  return list.filter((r) => matches(r.name ?? '') || matches(r.text));
}

/** Non-overlapping, case-folded occurrences of `needle` in `haystack`, at most `limit`. */
export function findAll(haystack: string, needle: string, limit: number): Array<[number, number]> {
  if (!needle) return [];
  const h = haystack.toLowerCase();
  const n = needle.toLowerCase();
  const out: Array<[number, number]> = [];
  let from = 0;
  while (out.length < limit) {
    const at = h.indexOf(n, from);
    if (at < 0) break;
    out.push([at, at + n.length]);
    from = at + n.length;
  }
  return out;
}

/** Where the menu goes for a point (page coordinates), kept inside the window. */
export function placeMenu(
  x: number,
  y: number,
  menuWidth: number,
  menuHeight: number,
  winWidth: number,
  winHeight: number,
): { left: number; top: number } {
  const gap = 8;
  let left = x;
  let top = y + gap;
  if (left + menuWidth > winWidth) left = x - menuWidth;
  if (top + menuHeight > winHeight) top = y - menuHeight - gap;
  left = Math.min(Math.max(left, 0), Math.max(0, winWidth - menuWidth));
  top = Math.min(Math.max(top, 0), Math.max(0, winHeight - menuHeight));
  return { left, top };
}

/** The word (maximal run of non-white characters) at `offset`, or the one ending just before it. */
export function wordAt(text: string, offset: number): [number, number] | null {
  const white = (i: number) => /\s/.test(text[i]);
  let at = offset;
  if (at >= text.length || white(at)) at -= 1;
  if (at < 0 || at >= text.length || white(at)) return null;
  let start = at;
  let end = at + 1;
  while (start > 0 && !white(start - 1)) start -= 1;
  while (end < text.length && !white(end)) end += 1;
  return [start, end];
}
