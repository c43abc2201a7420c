// The library screen: a full-window grid of the downloaded books with search,
// two sort orders, opening and removal.

import { bookStorageKeys } from './bookdata';
import { askQuestion, libraryList, libraryOpen, libraryRemove, type LibraryEntry } from './commands';
import { readerFailureText } from './failure';
import { focusFirstIn } from './focus';
import { errorMessage, LOADING, setStatus } from './status';
import { SETTING_KEYS } from './storage-keys';
import { recordEvent } from './usage';

type SortOrder = 'recent' | 'title';
const SORT_KEY = SETTING_KEYS.librarySort;

export const EMPTY_LIBRARY_TEXT = '받아 둔 책이 없습니다. 서재 페이지나 포털에서 책 제목을 누르면 여기에 쌓입니다.';
export const NO_MATCH_TEXT = '검색 결과가 없습니다.';
export const UNREADABLE_TEXT = '이 책 파일을 읽을 수 없습니다. 지우고 다시 받아 주세요.';

const KIB = 1024;
const MIB = 1024 * 1024;

export function sizeText(size: number): string {
  if (size < MIB) return `${Math.max(1, Math.floor(size / KIB + 0.5))} KB`;
  const mib = size / MIB;
  return mib < 100 ? `${mib.toFixed(1)} MB` : `${Math.round(mib)} MB`;
}

function searchKey(text: string): string {
  return text.normalize('NFC').toLocaleLowerCase('ko');
}

export function matchesQuery(entry: Pick<LibraryEntry, 'title' | 'author'>, query: string): boolean {
  const q = searchKey(query.trim());
  if (q === '') return true;
  if (searchKey(entry.title).includes(q)) return true;
  return typeof entry.author === 'string' && entry.author !== '' && searchKey(entry.author).includes(q);
}

export function sortEntries<T extends Pick<LibraryEntry, 'title' | 'file' | 'openedAt'>>(
  entries: T[],
  order: SortOrder,
): T[] {
  const copy = entries.slice();
  if (order === 'title') {
    copy.sort((a, b) => a.title.localeCompare(b.title, 'ko') || a.file.localeCompare(b.file));
  } else {
    copy.sort((a, b) => b.openedAt - a.openedAt || a.title.localeCompare(b.title, 'ko'));
  }
  return copy;
}

export function readSortOrder(): SortOrder {
  try {
    return localStorage.getItem(SORT_KEY) === 'title' ? 'title' : 'recent';
  } catch {
    return 'recent';
  }
}

let entries: LibraryEntry[] = [];
let sortOrder: SortOrder = 'recent';
let openBook: (url: string) => Promise<unknown> = async () => {};

const el = (id: string) => document.getElementById(id);

function placeholder(title: string): HTMLElement {
  const ph = document.createElement('div');
  ph.className = 'lib-ph';
  ph.textContent = title;
  return ph;
}

function buildCard(entry: LibraryEntry): HTMLElement {
  const card = document.createElement('div');
  card.className = 'lib-card';
  if (entry.current) card.classList.add('lib-card--current');
  if (!entry.readable) card.classList.add('lib-card--dead');
  card.dataset.file = entry.file;
  card.setAttribute('role', 'listitem');

  if (entry.current) {
    const badge = document.createElement('span');
    badge.className = 'lib-badge';
    badge.textContent = '읽는 중';
    card.appendChild(badge);
  }

  // The open button lies over the whole card, named "<title> 열기", and holds no text: its name
  // then contains everything it shows (the cover's title and the size line are the card's text
  // beside it, read as the list item's).
  const open = document.createElement('button');
  open.type = 'button';
  open.className = 'lib-open';
  open.setAttribute('aria-label', `${entry.title} 열기`);
  card.appendChild(open);
  if (entry.cover) {
    const img = document.createElement('img');
    img.className = 'lib-cover';
    img.alt = '';
    img.loading = 'lazy';
    img.addEventListener('error', () => img.replaceWith(placeholder(entry.title)), { once: true });
    img.src = entry.cover;
    card.appendChild(img);
  } else {
    card.appendChild(placeholder(entry.title));
  }
  const title = document.createElement('div');
  title.className = 'lib-title';
  title.textContent = entry.title;
  card.appendChild(title);
  const sub = document.createElement('div');
  sub.className = 'lib-sub';
  sub.textContent = [entry.author || '', sizeText(entry.size)].filter((s) => s !== '').join(' · ');
  card.appendChild(sub);

  const del = document.createElement('button');
  del.type = 'button';
  del.className = 'lib-del';
  del.textContent = '×';
  del.setAttribute('aria-label', `${entry.title} 삭제`);
  if (entry.current) {
    del.disabled = true;
    del.title = '지금 읽는 책은 지울 수 없습니다';
  } else {
    del.title = '이 기기에서 지우기';
  }
  card.appendChild(del);
  return card;
}

function renderLibrary(): void {
  const grid = el('library-grid');
  const empty = el('library-empty');
  const search = el('library-search') as HTMLInputElement | null;
  const query = search?.value ?? '';
  const shown = sortEntries(
    entries.filter((e) => matchesQuery(e, query)),
    sortOrder,
  );
  for (const opt of Array.from(el('library-sort')?.querySelectorAll<HTMLElement>('[data-sort]') ?? [])) {
    const on = opt.dataset.sort === sortOrder;
    opt.classList.toggle('active', on);
    opt.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  // A card that goes (deleted, filtered out) must not drop the focus to the top of the page.
  const hadFocus = !!grid?.contains(document.activeElement);
  grid?.replaceChildren(...shown.map(buildCard));
  if (hadFocus && grid && !focusFirstIn(grid, ':not(.lib-open)')) el('library-search')?.focus();
  if (empty) {
    empty.hidden = shown.length > 0;
    empty.textContent = entries.length === 0 ? EMPTY_LIBRARY_TEXT : NO_MATCH_TEXT;
  }
}

async function refreshLibrary(): Promise<void> {
  try {
    const list = await libraryList();
    entries = Array.isArray(list) ? list : [];
  } catch (err) {
    console.error('library_list', err);
    entries = [];
  }
  renderLibrary();
}

export async function showLibrary(): Promise<void> {
  await refreshLibrary();
  const lib = el('library');
  if (lib) lib.hidden = false;
  recordEvent('library_show', { count: entries.length });
}

export function hideLibrary(): void {
  const lib = el('library');
  if (lib) lib.hidden = true;
}

async function openEntry(entry: LibraryEntry): Promise<void> {
  if (!entry.readable) {
    setStatus(UNREADABLE_TEXT);
    return;
  }
  setStatus(LOADING);
  try {
    const base = await libraryOpen(entry.file);
    await openBook(new URL('manifest.json', base).href);
  } catch (err) {
    console.error('library open', entry.file, err);
    setStatus(readerFailureText(err));
    await refreshLibrary();
  }
}

async function removeEntry(entry: LibraryEntry): Promise<void> {
  const question = `'${entry.title}'을(를) 이 기기에서 지울까요? 읽던 위치, 스크랩, 하이라이트도 함께 지워집니다.`;
  if (!(await askQuestion(question, '책 삭제'))) return;
  try {
    await libraryRemove(entry.file);
    try {
      const others = entries.filter((e) => e.file !== entry.file);
      for (const k of bookStorageKeys(entry, others)) localStorage.removeItem(k);
    } catch {
      /* storage unavailable */
    }
    recordEvent('library_remove', { kind: entry.kind });
  } catch (err) {
    console.error('library remove', entry.file, err);
    setStatus(errorMessage(err));
  }
  await refreshLibrary();
}

export function initLibrary(open: (url: string) => Promise<unknown>): void {
  openBook = open;
  sortOrder = readSortOrder();
  el('library-close')?.addEventListener('click', hideLibrary);
  el('library')?.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || ev.defaultPrevented) return;
    ev.preventDefault();
    hideLibrary();
  });
  el('library-search')?.addEventListener('input', renderLibrary);
  el('library-sort')?.addEventListener('click', (ev) => {
    const opt = (ev.target as Element | null)?.closest<HTMLElement>('[data-sort]');
    const order = opt?.dataset.sort;
    if (order !== 'recent' && order !== 'title') return;
    sortOrder = order;
    try {
      localStorage.setItem(SORT_KEY, order);
    } catch {
      /* storage unavailable */
    }
    renderLibrary();
  });
  el('library-grid')?.addEventListener('click', (ev) => {
    const target = ev.target as Element | null;
    const card = target?.closest<HTMLElement>('.lib-card');
    if (!card) return;
    const entry = entries.find((e) => e.file === card.dataset.file);
    if (!entry) return;
    if (target?.closest('.lib-del')) void removeEntry(entry);
    else void openEntry(entry);
  });
}
