// Navigation aids around the reading views: the table of contents panel, full-text
// search with its result panel and marks, bookmarks and the offer to resume.

import { readBookData, writeBookData } from '../bookdata';
import { DONE, LOADING } from '../status';
import { Locator, LocatorLocations, LocatorText } from '@readium/shared';
import { inScroll, reading } from '../epub/state';
import { currentLocation, goToLocation } from '../epub/layout';
import { closePanels, togglePanel } from '../epub/controls';
import { pageCounter } from '../pages/counter';
import { parseChapter, readChapterText } from '../pages/frames';
import type { TocItem, ViewHandle } from '../types';
import {
  bookmarkLabel,
  chapterHits,
  chapterMarks,
  locationRecord,
  markParts,
  needleOf,
  parseBookmarks,
  parsePlace,
  removeBookmarksAt,
  resumeQuestion,
  resumeWanted,
  SEARCH_LIMIT,
  toggleBookmark,
  type LocationRecord,
} from './logic';

const $ = (id: string) => document.getElementById(id);
const XHTML = 'application/xhtml+xml';
const SEARCH_GROUP = 'search-hits';
const SEARCH_TINT = '#ffd54a';
const RESUME_SAVE_MS = 800;

/** What the page shell lends: the active non-EPUB view and the usage-event recorder. */
export const navHost: {
  activeHandle: () => ViewHandle | null;
  recordEvent: (name: string, fields?: Record<string, unknown>) => void;
  /** Records an event of the open book once the shell has set it. */
  recordBookEvent: (name: string, fields?: Record<string, unknown>) => void;
  setStatus: (text: string) => void;
  /** The continuous-scroll view repaints its frames (search marks). */
  redecorateScroll: () => void;
} = {
  activeHandle: () => null,
  recordEvent: () => {},
  recordBookEvent: () => {},
  setStatus: (t) => {
    const el = $('status');
    if (el) el.textContent = t;
  },
  redecorateScroll: () => {},
};

// ---------------------------------------------------------------- contents

interface EpubTocItem {
  title: string;
  href: string;
  children: EpubTocItem[];
}

function epubToc(): EpubTocItem[] {
  const walk = (links: { items: Array<{ title?: string; href: string; children?: { items: unknown[] } }> } | undefined): EpubTocItem[] =>
    (links?.items ?? []).map((l) => ({
      title: l.title ?? '',
      href: l.href,
      children: walk(l.children as never),
    }));
  return walk(reading.pub?.toc as never);
}

function goHref(href: string): void {
  const [path, frag] = href.split('#');
  void goToLocation(
    new Locator({
      href: path,
      type: XHTML,
      locations: new LocatorLocations(frag ? { fragments: [frag] } : { progression: 0 }),
    }),
  );
}

function emptyRow(text: string): HTMLLIElement {
  const li = document.createElement('li');
  li.className = 'empty';
  li.textContent = text;
  return li;
}

function buildToc(): void {
  const list = $('toc-list');
  if (!list) return;
  list.replaceChildren();
  const handle = navHost.activeHandle();
  const fill = <T extends { children?: T[] }>(into: HTMLElement, items: T[], label: (t: T) => string, go: (t: T) => void) => {
    for (const item of items) {
      const li = document.createElement('li');
      li.textContent = label(item);
      li.addEventListener('click', (e) => {
        e.stopPropagation();
        go(item);
        const panel = $('toc-panel');
        if (panel) panel.hidden = true;
      });
      into.appendChild(li);
      if (item.children?.length) {
        const ul = document.createElement('ul');
        fill(ul, item.children, label, go);
        into.appendChild(ul);
      }
    }
  };
  if (handle?.toc) {
    if (!handle.toc.length) return void list.appendChild(emptyRow('목차 없음'));
    fill<TocItem>(list, handle.toc, (t) => t.title, (t) => void handle.hooks.goto(t.page));
    return;
  }
  const items = epubToc();
  if (!items.length) return void list.appendChild(emptyRow('목차 없음'));
  fill(list, items, (t) => t.title || t.href, (t) => goHref(t.href));
}

// ---------------------------------------------------------------- search

interface EpubHit {
  position: number;
  snippet: string;
}

let searchTerm = '';
let searchGen = 0;

export const currentSearchTerm = () => searchTerm;

/** The searchable text of a content document: its body, never the head. */
function documentSearchText(text: string): string | undefined {
  const doc = parseChapter(text);
  if (!doc) return undefined;
  const body = doc.getElementsByTagNameNS('*', 'body')[0];
  return body ? body.textContent ?? '' : '';
}

/** Every hit of the query in the reading order, at most 100. */
async function searchBook(query: string, gen?: number): Promise<EpubHit[]> {
  const pub = reading.pub;
  const needle = needleOf(query);
  if (!pub || !needle) return [];
  const hits: EpubHit[] = [];
  for (const item of pub.readingOrder.items) {
    if (hits.length >= SEARCH_LIMIT || (gen !== undefined && gen !== searchGen)) break;
    const inItem = reading.positions.filter((p) => p.href === item.href);
    if (!inItem.length) continue;
    const raw = await readChapterText(pub, item.href);
    if (raw === undefined) continue;
    const text = documentSearchText(raw);
    if (text === undefined) continue;
    for (const h of chapterHits(text, needle, inItem.length, SEARCH_LIMIT - hits.length)) {
      hits.push({ position: inItem[h.positionIndex].locations.position ?? 0, snippet: h.snippet });
    }
  }
  return hits;
}

function sendDecorations(list: unknown[]): void {
  const nav = reading.nav;
  if (!nav) return;
  nav.sendToFrames('decorate', { group: SEARCH_GROUP, action: 'clear' });
  for (const decoration of list) nav.sendToFrames('decorate', { group: SEARCH_GROUP, action: 'add', decoration });
}

async function markCurrentChapter(query: string, gen: number): Promise<void> {
  if (inScroll() || !reading.pub) return;
  const href = pageCounter.hrefs[pageCounter.chapter];
  if (!href) return;
  const raw = await readChapterText(reading.pub, href);
  const text = raw === undefined ? undefined : documentSearchText(raw);
  if (text === undefined || gen !== searchGen) return;
  const decorations = chapterMarks(text, query).map((t, k) => ({
    id: `sr-${k}`,
    locator: new Locator({ href, type: XHTML, text: new LocatorText(t) }).serialize(),
    style: { type: 'highlight', tint: SEARCH_TINT },
  }));
  sendDecorations(decorations);
}

function showResults(rows: { where: string; snippet: string; go: () => void }[], query: string): void {
  const list = $('search-list');
  const panel = $('search-panel');
  if (!list || !panel) return;
  list.replaceChildren();
  closePanels('search-panel');
  panel.hidden = false;
  if (!rows.length) return void list.appendChild(emptyRow('결과 없음'));
  for (const r of rows) {
    const li = document.createElement('li');
    const where = document.createElement('span');
    where.className = 'where';
    where.textContent = r.where;
    const snip = document.createElement('span');
    snip.className = 'snippet';
    const parts = markParts(r.snippet, query);
    if (parts) {
      const mark = document.createElement('mark');
      mark.textContent = parts[1];
      snip.append(parts[0], mark, parts[2]);
    } else {
      snip.textContent = r.snippet;
    }
    li.append(where, snip);
    li.addEventListener('click', r.go);
    list.appendChild(li);
  }
}

function goToPosition(n: number): void {
  const list = reading.positions;
  if (!list.length) return;
  const i = Math.min(list.length, Math.max(1, Math.round(n))) - 1;
  void goToLocation(list[i]);
}

async function runSearch(text: string): Promise<void> {
  const gen = ++searchGen;
  const query = text.trim();
  searchTerm = query;
  navHost.setStatus(LOADING);
  const handle = navHost.activeHandle();
  try {
    if (handle?.search) {
      const hits = await handle.search(text);
      if (gen !== searchGen) return;
      navHost.recordEvent('search', { resultCount: hits.length, queryLen: query.length });
      showResults(
        hits.map((h) => ({ where: `${h.page}쪽`, snippet: h.snippet, go: () => void handle.hooks.goto(h.page) })),
        query,
      );
    } else {
      const hits = await searchBook(text, gen);
      if (gen !== searchGen) return;
      navHost.recordEvent('search', { resultCount: hits.length, queryLen: query.length });
      showResults(
        hits.map((h) => ({ where: `위치 ${h.position}`, snippet: h.snippet, go: () => goToPosition(h.position) })),
        query,
      );
      await markCurrentChapter(query, gen);
      navHost.redecorateScroll();
    }
    if (gen === searchGen) navHost.setStatus(DONE);
  } catch (err) {
    if (gen === searchGen) navHost.setStatus('error: ' + (err instanceof Error ? err.message : String(err)));
  }
}

/** Forgets the search: no term, no marks (also when a book is loaded). */
export function clearSearch(): void {
  searchGen++;
  searchTerm = '';
  sendDecorations([]);
  navHost.redecorateScroll();
}

// ---------------------------------------------------------------- bookmarks

function readBookmarks(): LocationRecord[] {
  return parseBookmarks(readBookData('scraps', reading.bookId));
}

function storeBookmarks(list: LocationRecord[]): void {
  writeBookData('scraps', reading.bookId, JSON.stringify(list));
}

function placeRecord(): LocationRecord | null {
  const loc = currentLocation();
  return loc ? locationRecord(loc as never, Date.now()) : null;
}

export function refreshBookmarkButton(): void {
  const btn = $('bookmark-btn');
  if (!btn) return;
  const loc = currentLocation();
  const pos = loc?.locations?.position;
  const on = !!loc && readBookmarks().some((b) => b.href === loc.href && b.position === pos);
  btn.classList.toggle('active', on);
}

function toggleCurrentBookmark(): void {
  const place = placeRecord();
  if (!place) return;
  storeBookmarks(toggleBookmark(readBookmarks(), place).list);
  renderBookmarks();
  refreshBookmarkButton();
}

function renderBookmarks(): void {
  const list = $('scrap-list');
  if (!list) return;
  list.replaceChildren();
  const marks = readBookmarks();
  if (!marks.length) return void list.appendChild(emptyRow('저장된 스크랩 없음'));
  const estimated = !pageCounter.allCounted();
  for (const b of marks) {
    const li = document.createElement('li');
    const label = document.createElement('span');
    label.textContent = bookmarkLabel(pageCounter.pageOfLocation(b), pageCounter.total(), estimated);
    const del = document.createElement('button');
    del.className = 'del';
    del.type = 'button';
    del.textContent = '삭제';
    del.addEventListener('click', (e) => {
      e.stopPropagation();
      storeBookmarks(removeBookmarksAt(readBookmarks(), b.at));
      renderBookmarks();
      refreshBookmarkButton();
    });
    li.append(label, del);
    li.addEventListener('click', () => void goToLocation(toLocator(b)));
    list.appendChild(li);
  }
}

function toLocator(r: LocationRecord): Locator {
  return new Locator({
    href: r.href,
    type: r.type || XHTML,
    locations: new LocatorLocations({ progression: r.progression, ...(r.position !== undefined ? { position: r.position } : {}) }),
  });
}

// ---------------------------------------------------------------- resume

let resumePending = false;
let resumeStored: LocationRecord | null = null;
let saveTimer: ReturnType<typeof setTimeout> | undefined;
/** The navigator whose load has decided about the offer; saves wait until then. */
let decidedFor: unknown = null;

export function scheduleResumeSave(): void {
  if (resumePending) return;
  const nav = reading.nav;
  // Until the offer for this book is decided, the stored place is the one to offer.
  if (!nav || decidedFor !== nav) return;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    if (resumePending || reading.nav !== nav) return;
    const place = placeRecord();
    if (place) writeBookData('resume', reading.bookId, JSON.stringify(place));
  }, RESUME_SAVE_MS);
}

function hidePrompt(): void {
  const ask = $('resume-ask');
  if (ask) ask.hidden = true;
}

export function dismissResume(): void {
  if (!resumePending) return;
  resumePending = false;
  hidePrompt();
  scheduleResumeSave();
}

/** Shows the prompt once every chapter is counted (or known unreadable). */
export function tryOfferResume(): void {
  const ask = $('resume-ask');
  if (!resumePending || !ask || !ask.hidden || !pageCounter.settled()) return;
  const p = pageCounter.pageOfLocation(resumeStored);
  if (p === undefined) return;
  const text = $('resume-ask-text');
  if (text) text.textContent = resumeQuestion(p);
  ask.hidden = false;
  navHost.recordBookEvent('resume_shown');
}

/** The end of an EPUB load: decide whether to offer resuming at the stored place. */
export function offerResume(): void {
  clearTimeout(saveTimer);
  decidedFor = reading.nav;
  resumeStored = parsePlace(readBookData('resume', reading.bookId));
  const first = pageCounter.hrefs[0] ?? reading.positions[0]?.href ?? '';
  resumePending = resumeWanted(resumeStored, first);
  hidePrompt();
  if (resumePending) tryOfferResume();
}

function answerResume(yes: boolean): void {
  navHost.recordEvent('resume', { a: yes ? 'yes' : 'no' });
  const stored = resumeStored;
  dismissResume();
  if (yes && stored) void goToLocation(toLocator(stored));
  else if (!yes) navHost.setStatus(DONE);
}

/** The stored place of this book now (the scroll view starts there without a place). */
export function storedResumePlace(): LocationRecord | null {
  return parsePlace(readBookData('resume', reading.bookId));
}

// ---------------------------------------------------------------- wiring

let wired = false;
export function wireNavigation(): void {
  if (wired) return;
  wired = true;
  const on = (id: string, ev: string, fn: (e: Event) => void) => $(id)?.addEventListener(ev, fn);
  on('toc-btn', 'click', () => void togglePanel('toc-panel', buildToc));
  on('toc-close', 'click', () => {
    const p = $('toc-panel');
    if (p) p.hidden = true;
  });
  const search = () => void runSearch(($('search-input') as HTMLInputElement | null)?.value ?? '');
  on('search-btn', 'click', search);
  on('search-input', 'keydown', (e) => {
    if ((e as KeyboardEvent).key !== 'Enter') return;
    e.preventDefault();
    const toolbar = $('toolbar');
    if (toolbar?.classList.contains('more-open')) closePanels();
    search();
  });
  on('search-close', 'click', () => {
    const p = $('search-panel');
    if (p) p.hidden = true;
    clearSearch();
  });
  on('bookmark-btn', 'click', toggleCurrentBookmark);
  on('scrap-btn', 'click', () => void togglePanel('scrap-panel', renderBookmarks));
  on('scrap-close', 'click', () => {
    const p = $('scrap-panel');
    if (p) p.hidden = true;
  });
  on('resume-ask-yes', 'click', () => answerResume(true));
  on('resume-ask-no', 'click', () => answerResume(false));
}

/** A new book: no prompt, no stored place decided yet. */
export function resetForBook(): void {
  resumePending = false;
  resumeStored = null;
  decidedFor = null;
  clearTimeout(saveTimer);
  hidePrompt();
}
