// What a book's own styles may not do to the paged layout, as one style element put into every
// content document (navigator frames, and the counting frames, which must lay out alike).
// ReadiumCSS lays a chapter out in columns of the root, one screen wide each (or two to a
// screen), and the frame turns by whole screens; anything wider than its column or unable to be
// split between columns breaks that framing:
//
// - A minimum width (documentation themes give their text box 450 px) holds a box wider than
//   its column once the text is zoomed or the window narrows: every column then runs past its
//   edge and the next one starts late, so lines are cut at the screen's edge and the spread
//   looks shifted. Boxes in the body may shrink to their column.
// - A scrolling box (`overflow: auto`, the usual rule for code blocks) cannot be split between
//   columns: a tall one spills out of its column, its lines drawn nowhere or over the next
//   column. Code is wrapped instead, within its own box, which then flows on like text.
// - An address or a code word longer than a line breaks anywhere rather than run out of its box
//   and past the column's edge.
// - A border around the body is drawn on the sides of every column but at the top of the
//   first and the bottom of the last only, so the pages of a spread are framed at different
//   heights, and in a dark theme the frame stays in the book's light colour around the
//   theme's page. The body's background, which fills the whole screen, stays the book's.
//
// - Space after the last text (the bottom margin and padding of the body's last box) that does
//   not fit under it in its column starts a column of its own: a screen with nothing on it, a
//   blank spread at a chapter's end. The body's last box ends with its text.
// - ReadiumCSS gives columns no room above and below: the first line touched the toolbar's edge
//   and a heading's letters could reach past it. The root's padding gives every column the
//   same margin above and below that the gutter gives at its sides.
//
// The rules hold in the paged layout only (the navigator marks its root `readium-paged-on`).

import { addStyleOnce } from './colours';
import { FIT_PICTURE_ATTR } from './pictures';

export const PAGED_FRAMING_ID = 'tarvo-paged-framing';

const PAGED = ':root[style*="readium-paged-on"]';

/** Room above and below the text of every column, as ReadiumCSS's gutter leaves at its sides. */
const PAGE_MARGIN = '20px';

export const PAGED_FRAMING_CSS =
  // (Not for a picture made one screen high, nor for vertical lines, which have no columns.)
  `${PAGED}:not(:has(body[${FIT_PICTURE_ATTR}],#tarvo-vertical)){padding-top:${PAGE_MARGIN}!important;padding-bottom:${PAGE_MARGIN}!important}` +
  `${PAGED} body{border:0!important}` +
  `${PAGED} body>:last-child{margin-bottom:0!important;padding-bottom:0!important}` +
  `${PAGED} body *{min-width:0!important}` +
  `${PAGED} pre{white-space:pre-wrap!important;overflow:visible!important}` +
  `${PAGED} body,${PAGED} :is(pre,code,kbd,samp,tt,a){overflow-wrap:anywhere!important}`;

/** Adds the paged framing rules as the last element of the document's head (once). */
export function addPagedFraming(doc: Document, head: Element): void {
  addStyleOnce(doc, head, PAGED_FRAMING_ID, PAGED_FRAMING_CSS);
}
