// What is on the screen of the reading view, from caret positions (caretRangeFromPoint at points
// of the screen that lie on text), never from the boxes the page measures. Function bodies run in
// the page, for the real program's and Chromium's tests alike.

// The text on the screen, from caret positions: for each frame that shows text, the first and
// last text offsets (characters of its body's text before them) a caret takes at points of the
// screen that lie on text. `word` (optional: [paragraph id, text or offset in the paragraph's
// text, the word when an offset is given]) answers whether some of that word lies between them:
// the points are 20 px apart and skip the margin, so the first offset taken on the top line may
// lie a few characters into a word that begins it.
export const SHOWN = `
  const [word] = arguments;
  const scroll = document.querySelector("#reader-container .cont-scroll");
  const frames = [...document.querySelectorAll(scroll ? "#reader-container .cont-scroll iframe" : "#reader-container iframe")]
    .filter((f) => f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== "hidden" && f.contentDocument?.body);
  const out = [];
  for (const f of frames) {
    const doc = f.contentDocument;
    const win = f.contentWindow;
    const fr = f.getBoundingClientRect();
    // The screen in the frame's own viewport.
    let top = 0, bottom = win.innerHeight;
    if (scroll) {
      const box = scroll.getBoundingClientRect();
      top = Math.max(0, box.top - fr.top);
      bottom = Math.min(win.innerHeight, box.bottom - fr.top);
      if (bottom <= top) continue;
    }
    const starts = new Map();
    let total = 0;
    const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) { starts.set(n, total); total += n.data.length; }
    let first = Infinity, last = -Infinity;
    for (let y = top + 4; y < bottom - 2; y += 10) {
      for (let x = 4; x < win.innerWidth - 2; x += 20) {
        const el = doc.elementFromPoint(x, y);
        if (!el || !/^(p|h1)$/i.test(el.localName)) continue;
        const r = doc.caretRangeFromPoint(x, y);
        if (!r || !starts.has(r.startContainer)) continue;
        const at = starts.get(r.startContainer) + r.startOffset;
        first = Math.min(first, at);
        last = Math.max(last, at);
      }
    }
    if (first > last) continue;
    let wordAt = null;
    let wordEnd = null;
    if (word) {
      const p = doc.getElementById(word[0]);
      const t = p?.firstChild;
      if (t && starts.has(t)) {
        wordAt = starts.get(t) + (typeof word[1] === "number" ? word[1] : t.data.indexOf(word[1]));
        wordEnd = wordAt + Math.max(1, String((typeof word[1] === "number" ? word[2] : word[1]) ?? "").length) - 1;
      }
    }
    out.push({ doc: doc.baseURI.split("/").pop(), first, last, wordAt, wordEnd, text: doc.body.textContent });
  }
  const found = word ? out.find((s) => s.wordAt !== null && s.wordAt >= 0) : null;
  return {
    spans: out.map(({ doc, first, last }) => ({ doc, first, last })),
    // The word that begins the screen: the first whole word at the first shown offset.
    begins: out.length ? (() => { const s = out[0]; const m = /\\S+/.exec(s.text.slice(s.first)); return m?.[0] ?? null; })() : null,
    shown: found ? found.wordEnd >= found.first - 1 && found.wordAt <= found.last + 1 : false,
  };`;

// The word that begins the screen: the first whole word at or after the first offset shown, as
// [its paragraph's id, its offset in the paragraph's text, the word]. When a frame shows only the
// tail of its last word (a chapter's end above the next in the scroll view), the next frame's.
export const FIRST_WORD = `
  const spans = (function () { ${SHOWN} }).apply(null, [null]).spans;
  const scroll = document.querySelector("#reader-container .cont-scroll");
  for (const span of spans) {
    const f = [...document.querySelectorAll(scroll ? "#reader-container .cont-scroll iframe" : "#reader-container iframe")]
      .find((f) => f.getBoundingClientRect().width > 0 && getComputedStyle(f).visibility !== "hidden" && f.contentDocument?.body && f.contentDocument.baseURI.split("/").pop() === span.doc);
    const doc = f.contentDocument;
    const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    let total = 0;
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const p = n.parentElement?.closest("[id]");
      if (total + n.data.length > span.first && p?.firstChild === n) {
        const re = /(^|\\s)(\\S+)/g;
        re.lastIndex = Math.max(0, span.first - total - 1);
        const m = re.exec(n.data);
        if (m) return [p.id, m.index + m[1].length, m[2]];
      }
      total += n.data.length;
    }
  }
  return null;`;
