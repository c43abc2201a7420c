// Full-text search: the result panel and the marks of the term in the chapter shown.

import { Locator, LocatorText } from '@readium/shared';
import { inScroll, reading, setSearchTerm } from '../state';
import { goToLocation, showOccurrence } from '../epub/layout';
import { closePanels } from '../panels';
import { pageCounter } from '../pages/counter';
import { parseChapter, readChapterText } from '../pages/frames';
import { notify } from '../features';
import { DONE, errorMessage, LOADING, setStatus } from '../status';
import { recordEvent } from '../usage';
import { emptyRow, rowButton, XHTML } from '../rows';
import { chapterHits, chapterMarks, markParts, needleOf, SEARCH_LIMIT } from './logic';

const $ = (id: string) => document.getElementById(id);
const SEARCH_GROUP = 'search-hits';
const SEARCH_TINT = '#ffd54a';

interface EpubHit {
  position: number;
  snippet: string;
  href: string;
  /** Which occurrence of the needle in its chapter (from 0). */
  nth: number;
}

let searchGen = 0;

/** The searchable text of a content document: its body, never the head. */
function documentSearchText(text: string): string | undefined {
  const doc = parseChapter(text);
  if (!doc) return undefined;
  const body = doc.getElementsByTagNameNS('*', 'body')[0];
  return body ? (body.textContent ?? '') : '';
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
    chapterHits(text, needle, inItem.length, SEARCH_LIMIT - hits.length).forEach((h, nth) => {
      hits.push({
        position: inItem[h.positionIndex].locations.position ?? 0,
        snippet: h.snippet,
        href: item.href,
        nth,
      });
    });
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
    li.append(rowButton([where, snip]));
    li.addEventListener('click', r.go);
    list.appendChild(li);
  }
}

/**
 * Goes to a hit: to its position first, then to the screen that holds its text once the chapter
 * is shown (a position is a share of the chapter's characters, which on a long document can lie
 * screens away from where the text is laid out).
 */
async function goToHit(hit: EpubHit, needle: string): Promise<void> {
  const list = reading.positions;
  if (!list.length) return;
  const i = Math.min(list.length, Math.max(1, Math.round(hit.position))) - 1;
  const went = goToLocation(list[i]);
  if (went && !(await went)) return;
  await showOccurrence(hit.href, needle, hit.nth);
}

export async function runSearch(text: string): Promise<void> {
  const gen = ++searchGen;
  const query = text.trim();
  setSearchTerm(query);
  setStatus(LOADING);
  const handle = reading.handle;
  try {
    if (handle?.search) {
      const hits = await handle.search(text);
      if (gen !== searchGen) return;
      recordEvent('search', { resultCount: hits.length, queryLen: query.length });
      showResults(
        hits.map((h) => ({ where: `${h.page}쪽`, snippet: h.snippet, go: () => void handle.hooks.goto(h.page) })),
        query,
      );
    } else {
      const hits = await searchBook(text, gen);
      if (gen !== searchGen) return;
      recordEvent('search', { resultCount: hits.length, queryLen: query.length });
      showResults(
        hits.map((h) => ({
          where: `위치 ${h.position}`,
          snippet: h.snippet,
          go: () => void goToHit(h, needleOf(query)),
        })),
        query,
      );
      await markCurrentChapter(query, gen);
      notify('onSearchChanged');
    }
    if (gen === searchGen) setStatus(DONE);
  } catch (err) {
    if (gen === searchGen) setStatus('error: ' + errorMessage(err));
  }
}

/** Forgets the search: no term, no marks (also when a book is loaded). */
export function clearSearch(): void {
  searchGen++;
  setSearchTerm('');
  sendDecorations([]);
  notify('onSearchChanged');
}

/** The result panel hidden and emptied: its hits were the book's that went. */
export function closeSearchResults(): void {
  const panel = $('search-panel');
  if (panel) panel.hidden = true;
  $('search-list')?.replaceChildren();
}
