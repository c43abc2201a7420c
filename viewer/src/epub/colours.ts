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
// - In a theme, every link takes the theme's link colour, whatever colour the book gives
//   it: a book's colour is chosen for a light page (#3333FF reads at 2.7:1 on the dark
//   theme's #121212), and the theme's is chosen to read on its own background. Text
//   inside a link goes with it. ReadiumCSS's default sheet (for books without styles)
//   reads `--RS__linkColor`, which the theme sets too. Without a theme (light) the book's
//   colours stay.
// - In a theme, an anchor that is not a link (a heading's target, `<h1><a id=…>`) keeps the
//   book's colour under ReadiumCSS, which gives every other element the theme's text colour:
//   a book's black on the dark theme's #121212 reads at 1.1:1. It takes the theme's text
//   colour like the text around it, and what it holds goes with it.
//   A theme is recognised by its background value in the root's style, the
//   only place the navigator writes it.

import { THEMES, type Theme } from './rules';

export const BOOK_COLOURS_ID = 'tarvo-book-colours';

export function bookColourCss(themes: Record<string, Theme> = THEMES): string {
  let css = ':root:not([style*="--USER__backgroundColor"]){background-color:transparent!important}';
  for (const t of Object.values(themes)) {
    if (!t.backgroundColor || !t.linkColor) continue;
    const on = `:root[style*="--USER__backgroundColor"][style*="${t.backgroundColor}"]`;
    if (t.textColor) {
      const plain = `a:not(:link,:visited)`;
      css += `${on} ${plain},${on} ${plain} *{color:${t.textColor}!important}`;
    }
    css += `${on}{--RS__linkColor:${t.linkColor};--RS__visitedColor:${t.linkColor}}`;
    css += `${on} :is(:link,:visited),${on} :is(:link,:visited) *{color:${t.linkColor}!important}`;
  }
  return css;
}

/** Adds a style element with `id` and `css` as the last element of the document's head (once). */
export function addStyleOnce(doc: Document, head: Element, id: string, css: string): void {
  if (doc.getElementById(id)) return;
  const ns = head.namespaceURI;
  const style = ns ? doc.createElementNS(ns, 'style') : doc.createElement('style');
  style.setAttribute('id', id);
  style.textContent = css;
  head.appendChild(style);
}

/** Adds the colour rules as the last element of the document's head (once). */
export function addBookColours(doc: Document, head: Element): void {
  addStyleOnce(doc, head, BOOK_COLOURS_ID, bookColourCss());
}
