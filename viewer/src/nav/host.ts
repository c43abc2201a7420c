// What the navigation aids share: what the page shell lends them and the rows of their panels.

import type { ViewHandle } from '../types';

const $ = (id: string) => document.getElementById(id);
export const XHTML = 'application/xhtml+xml';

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

export function emptyRow(text: string): HTMLLIElement {
  const li = document.createElement('li');
  li.className = 'empty';
  li.textContent = text;
  return li;
}
