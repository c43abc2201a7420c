// The marks the page paints over a book's text with the CSS Custom Highlight API, and their
// colours: a reader's highlights (one name per row of the colour table, highlight-colours.ts),
// the search's hits and the sentence read aloud. The highlights, the search, read-aloud, the
// scroll view and the PDF view all paint with these names and label their colours here.
// Every mark is a light tint, so the text on it takes one dark colour of its own: the theme's
// text colour is chosen for the theme's background (the dark theme's light grey would read at
// about 1.1:1 on a yellow mark). The same rules give the book's own controls (its links) a
// focus ring that reads on the light, sepia and dark backgrounds alike.

import { HIGHLIGHT_COLOURS } from './highlight-colours';

const SEARCH_TINT = '#ffd54a';
const TTS_TINT = '#c3d0ff';
/** The text colour on every mark. */
const MARK_TEXT = '#16181d';
/** The focus ring inside a book: at least 3:1 on white, on the sepia and on the dark background. */
const BOOK_FOCUS_RING = '#4f5fd5';

const RULES_ID = 'app-highlight-rules';

/** The tints in table order; a record's colour is one of them. */
export const highlightTints = (): string[] => HIGHLIGHT_COLOURS.map((c) => c.tint);

/** The paint name of the table's colour at `index` (`::highlight(hl-N)`). */
export const highlightName = (index: number): string => `hl-${index}`;

/**
 * Labels a colour's button the same way in every view: its number as its name (the one a
 * screen reader says first and the keys move through) and its colour's name as its tooltip.
 */
export function labelColourButton(button: HTMLElement, index: number): void {
  button.setAttribute('aria-label', `색 ${index + 1}`);
  button.title = colourName(index);
}

/** The colour's name for the reader ("노랑", ...): the PDF chips' name and the swatches' tooltip. */
export const colourName = (index: number): string => HIGHLIGHT_COLOURS[index]?.name ?? `색 ${index + 1}`;

/** The palette pdf.js's highlight editor is given: `name=tint` for every colour. */
export const editorPalette = (): string => HIGHLIGHT_COLOURS.map((c) => `${c.editorName}=${c.tint}`).join(',');

/** The `::highlight()` rules for every name the page paints with, in their fixed order, and the focus ring. */
export function highlightRules(): string {
  const mark = (name: string, tint: string) =>
    `::highlight(${name}) { background-color: ${tint}; color: ${MARK_TEXT}; }`;
  const rules = HIGHLIGHT_COLOURS.map((c, i) => mark(highlightName(i), c.tint));
  rules.push(mark('search', SEARCH_TINT), mark('tts', TTS_TINT));
  rules.push(`:focus-visible { outline: 3px solid ${BOOK_FOCUS_RING} !important; outline-offset: 1px; }`);
  return rules.join('\n');
}

/** Puts the rule style element into a document unless one is there already. */
export function ensureRules(doc: Document): void {
  if (doc.getElementById(RULES_ID)) return;
  const style = doc.createElement('style');
  style.id = RULES_ID;
  style.textContent = highlightRules();
  (doc.head ?? doc.documentElement)?.appendChild(style);
}
