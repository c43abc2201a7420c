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
  /** The list is the open book's, read since it opened (a list left from the book before is not kept). */
  loaded: boolean;
  list: HighlightRecord[];
  index: HighlightIndex;
  /** Highlight mode: text in the book frames may be selected. */
  mode: boolean;
  filter: string;
  /** The passage the shown menu acts on, and the frame it was opened in. */
  pending: PendingHighlight | null;
  menuWin: Window | null;
} = {
  loaded: false,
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

/** Reads the open book's list from storage (an unreadable value gives an empty list). */
export function loadList(): void {
  hl.loaded = true;
  setList(parseHighlights(readBookData('highlights')));
}

/** The open book is being replaced: its list is no longer the one to keep. */
export function unloadList(): void {
  hl.loaded = false;
}

/** Writes the whole list back; a refused write is logged and the list stays in memory. */
export function storeList(): void {
  if (!hl.loaded) return;
  try {
    writeBookData('highlights', serializeHighlights(hl.list));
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
