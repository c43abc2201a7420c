// The shown book's highlights in memory, the current colour and the panel's filter, with
// the web-storage reads and writes behind them.

import { readBookData, writeBookData } from '../bookdata';
import { reading } from '../state';
import { SETTING_KEYS } from '../storage-keys';
import {
  indexHighlights,
  parseHighlights,
  readColor,
  serializeHighlights,
  type HighlightIndex,
  type HighlightRecord,
  type PendingHighlight,
} from './store';

export const hl: {
  bookId: string;
  list: HighlightRecord[];
  index: HighlightIndex;
  /** Highlight mode: text in the book frames may be selected. */
  mode: boolean;
  filter: string;
  /** The passage the shown menu acts on, and the frame it was opened in. */
  pending: PendingHighlight | null;
  menuWin: Window | null;
} = {
  bookId: '',
  list: [],
  index: indexHighlights([]),
  mode: false,
  filter: '',
  pending: null,
  menuWin: null,
};

export function setList(list: HighlightRecord[]): void {
  hl.list = list;
  hl.index = indexHighlights(list);
}

/** Reads the book's list from storage (an unreadable value gives an empty list). */
export function loadList(bookId: string): void {
  hl.bookId = bookId;
  setList(parseHighlights(readBookData('highlights', bookId)));
}

/** Writes the whole list back; a refused write is logged and the list stays in memory. */
export function storeList(): void {
  if (!hl.bookId) return;
  try {
    writeBookData('highlights', hl.bookId, serializeHighlights(hl.list));
  } catch (err) {
    console.error('highlights not saved', err);
  }
}

export function currentColor(): string {
  try {
    return readColor(localStorage.getItem(SETTING_KEYS.highlightColour));
  } catch {
    return readColor(null);
  }
}

export function storeColor(color: string): void {
  try {
    localStorage.setItem(SETTING_KEYS.highlightColour, readColor(color));
  } catch (err) {
    console.warn('highlight colour not saved', err);
  }
}

/** The chapter list the page numbering uses, else the reading order. */
export function chapterHrefs(): string[] {
  if (reading.chapters.length) return reading.chapters;
  return reading.pub?.readingOrder.items.map((l) => l.href) ?? [];
}
