// The open book's reading direction: set once by the shell when a book is loaded, read by every
// view's keys, taps and swipes. A PDF opened after a right-to-left EPUB pages left to right.

import type { ReadDir } from './epub/rules';

let current: ReadDir = 'ltr';

export function isRtl(): boolean {
  return current === 'rtl';
}

/** Sets the open book's direction; the page's styles read it from the root element too. */
export function setReadingDir(dir: ReadDir): void {
  current = dir;
  if (typeof document !== 'undefined') document.documentElement.dataset.readdir = dir;
}
