// Bookmarks: the toolbar toggle and the panel of stored places.

import { readBookData, writeBookData } from '../bookdata';
import { currentLocation, goToLocation } from '../epub/layout';
import { pageCounter } from '../pages/counter';
import { bookmarkLabel, parseBookmarks, removeBookmarksAt, toggleBookmark, type LocationRecord } from './logic';
import { deleteButton, emptyRow, rowButton } from '../rows';
import { placeRecord, toLocator } from './place';

const $ = (id: string) => document.getElementById(id);

function readBookmarks(): LocationRecord[] {
  return parseBookmarks(readBookData('scraps'));
}

function storeBookmarks(list: LocationRecord[]): void {
  writeBookData('scraps', JSON.stringify(list));
}

export function refreshBookmarkButton(): void {
  const btn = $('bookmark-btn');
  if (!btn) return;
  const loc = currentLocation();
  const pos = loc?.locations?.position;
  const on = !!loc && readBookmarks().some((b) => b.href === loc.href && b.position === pos);
  btn.classList.toggle('active', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

export function toggleCurrentBookmark(): void {
  const place = placeRecord();
  if (!place) return;
  storeBookmarks(toggleBookmark(readBookmarks(), place).list);
  renderBookmarks();
  refreshBookmarkButton();
}

export function renderBookmarks(): void {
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
    const del = deleteButton(() => {
      storeBookmarks(removeBookmarksAt(readBookmarks(), b.at));
      renderBookmarks();
      refreshBookmarkButton();
    });
    li.append(rowButton([label]), del);
    li.addEventListener('click', () => void goToLocation(toLocator(b)));
    list.appendChild(li);
  }
}
