// Colours a book keeps and colours the theme gives it, as one style element put into
// every content document (navigator frames, the scroll view's and the measuring frames).
//
// - A book's own background on `body` fills every column of every screen. ReadiumCSS
//   paints the root white (`:root{background-color:… !important}`), so the body's colour
//   covered only the body's box: in columns, the part of the last column below the text
//   (and below the navigator's filler column of an odd-numbered spread) stayed white.
//   Without a theme the root is made transparent instead, so the body's background is
//   carried to the whole canvas, as CSS does for a root without a background of its own.
//   A theme keeps its own background everywhere.
// - In a theme, links that the book gives no colour of its own take the theme's link
//   colour rather than the web view's blue. The rule has no specificity (`:where`), so
//   any rule of the book wins; ReadiumCSS's default sheet (for books without styles) reads
//   `--RS__linkColor`, which the theme sets too. A theme is recognised by its background
//   value in the root's style, the only place the navigator writes it.

import { THEMES, type Theme } from './rules';

export const BOOK_COLOURS_ID = 'tarvo-book-colours';

export function bookColourCss(themes: Record<string, Theme> = THEMES): string {
  let css = ':root:not([style*="--USER__backgroundColor"]){background-color:transparent!important}';
  for (const t of Object.values(themes)) {
    if (!t.backgroundColor || !t.linkColor) continue;
    const on = `:root[style*="--USER__backgroundColor"][style*="${t.backgroundColor}"]`;
    css += `${on}{--RS__linkColor:${t.linkColor};--RS__visitedColor:${t.linkColor}}`;
    css += `:where(${on}) :where(:link,:visited){color:${t.linkColor}}`;
  }
  return css;
}

/** Adds the colour rules as the last element of the document's head (once). */
export function addBookColours(doc: Document, head: Element): void {
  if (doc.getElementById(BOOK_COLOURS_ID)) return;
  const ns = head.namespaceURI;
  const style = ns ? doc.createElementNS(ns, 'style') : doc.createElement('style');
  style.setAttribute('id', BOOK_COLOURS_ID);
  style.textContent = bookColourCss();
  head.appendChild(style);
}
