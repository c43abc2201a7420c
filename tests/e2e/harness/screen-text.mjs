// Where the text of the paginated reader lies on the screen, read from the page itself: the
// characters of the shown chapter with their boxes in window coordinates, sorted into those
// shown whole, those cut by an edge of the reading area and those on other screens.
//
// The font size is a zoom on the book's body, and WebKit reports boxes inside a zoomed body in
// unzoomed units: on screen, x = (x + scrollX) * zoom - scrollX (y alike, with scrollY). The
// probe converts every box that way before it compares it with the reading area.

/**
 * A page script (for `app.exec`) answering the shown chapter's characters:
 * `{ href, scrollX, width, height, zoom, area, shown: [[from, to], ...], boxes: [[i, left, right, top, bottom]],
 *   cut: [{ i, ch, box }], count, text }`. `shown` holds ranges of the characters shown whole,
 * `boxes` their boxes, `cut` those an edge of the reading area crosses (the first 20
 * with their box); indices count the chapter's characters, whitespace left out. `area` is the
 * reading area in window coordinates: the part of the frame inside the reader's container.
 */
export const SCREEN_TEXT = `
  const reading = window.__pages.reading;
  const win = reading.nav?.frames()[0];
  const frame = [...document.querySelectorAll('#reader-container iframe')].find((f) => f.contentWindow === win);
  const doc = win?.document;
  if (!frame || !doc?.body) return null;
  const container = document.getElementById('reader-container').getBoundingClientRect();
  const fr = frame.getBoundingClientRect();
  const area = {
    left: Math.max(fr.left, container.left),
    top: Math.max(fr.top, container.top),
    right: Math.min(fr.right, container.right),
    bottom: Math.min(fr.bottom, container.bottom),
  };
  const sx = win.scrollX;
  const sy = win.scrollY;
  const zoom = parseFloat(win.getComputedStyle(doc.body).zoom) || 1;
  // A box inside the zoomed body, in window coordinates.
  const onScreen = (r) => ({
    left: fr.left + (r.left + sx) * zoom - sx,
    right: fr.left + (r.right + sx) * zoom - sx,
    top: fr.top + (r.top + sy) * zoom - sy,
    bottom: fr.top + (r.bottom + sy) * zoom - sy,
  });
  // The nearest box below the body that clips its overflow: a character it hides is shown by
  // scrolling that box, so it counts as where the box is.
  const clipOf = (node) => {
    for (let e = node.parentElement; e && e !== doc.body; e = e.parentElement) {
      const s = win.getComputedStyle(e);
      if (s.overflowX !== 'visible' && s.overflowX !== 'clip') return e;
    }
    return null;
  };
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  const range = doc.createRange();
  const shown = [];
  const cut = [];
  const boxes = [];
  let text = '';
  let i = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const data = node.data;
    // Text the navigator adds (the blank columns that fill a spread) is no text of the book.
    if (!/\\S/.test(data) || node.parentElement.closest('[data-readium]')) continue;
    const parentStyle = win.getComputedStyle(node.parentElement);
    if (parentStyle.visibility === 'hidden' || parentStyle.display === 'none') continue;
    const clip = clipOf(node);
    const clipBox = clip ? onScreen(clip.getBoundingClientRect()) : null;
    for (let k = 0; k < data.length; k++) {
      const ch = data[k];
      if (/\\s/.test(ch)) continue;
      range.setStart(node, k);
      range.setEnd(node, k + 1);
      // A character after a line break also has an empty box at the end of the line before.
      const rects = [...range.getClientRects()];
      const r = rects.find((b) => b.width > 0) ?? rects.find((b) => b.height > 0);
      const index = i++;
      text += ch;
      if (!r) continue;
      let box = onScreen(r);
      if (clipBox && (box.right <= clipBox.left || box.left >= clipBox.right)) {
        box = { ...box, left: clipBox.left, right: clipBox.right };
      }
      const out =
        box.right <= area.left + 0.5 || box.left >= area.right - 0.5 || box.bottom <= area.top + 0.5 || box.top >= area.bottom - 0.5;
      if (out) continue;
      const whole =
        box.left >= area.left - 0.5 && box.right <= area.right + 0.5 && box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5;
      if (whole) {
        boxes.push([index, box.left, box.right, box.top, box.bottom]);
        const last = shown[shown.length - 1];
        if (last && last[1] === index) last[1] = index + 1;
        else shown.push([index, index + 1]);
      } else if (cut.length < 20) {
        cut.push({ i: index, ch, box: [box.left, box.top, box.right, box.bottom].map((v) => Math.round(v)) });
      } else cut.push({ i: index });
    }
  }
  return {
    href: reading.nav.currentLocator?.href ?? '',
    scrollX: sx,
    width: win.innerWidth,
    height: win.innerHeight,
    zoom,
    area,
    shown,
    boxes,
    cut,
    count: i,
    text,
  };`;
