// Tells when a document's text is first painted, the same way in the reader and in the launch
// benchmark's static page: every animation frame looks for a text node with a laid-out box; the
// frame that finds one paints it, and the next frame's callback (after that paint) is the time.
// Times are milliseconds of the wall clock (performance.timeOrigin + performance.now()).
//
// window.__firstText(getDocument, marks) resolves with { installed, seen, painted, marks, page }:
// `marks` maps names to predicates checked every frame; each records when it first held.
// Loaded with data-report="title", it watches its own document and reports in the title.
(() => {
  const now = () => performance.timeOrigin + performance.now();

  function textLaidOut(doc) {
    if (!doc?.body) return false;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    const range = doc.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.data.trim() || node.parentElement?.closest('script, style')) continue;
      range.selectNodeContents(node);
      return Array.from(range.getClientRects()).some((r) => r.width > 0 && r.height > 0);
    }
    return false;
  }

  function pageTimes() {
    const nav = performance.getEntriesByType('navigation')[0];
    return { timeOrigin: performance.timeOrigin, loaded: nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : null };
  }

  window.__firstText = (getDocument, marks = {}) =>
    new Promise((resolve) => {
      const installed = now();
      const marked = {};
      let seen = null;
      const frame = () => {
        const t = now();
        for (const [name, holds] of Object.entries(marks)) if (!(name in marked) && holds()) marked[name] = t;
        if (seen !== null) {
          resolve({ installed, seen, painted: t, marks: marked, page: pageTimes() });
          return;
        }
        if (textLaidOut(getDocument())) seen = t;
        requestAnimationFrame(frame);
      };
      frame();
    });

  const self = document.currentScript;
  if (self?.dataset.report === 'title') {
    window.__firstText(() => document).then((r) => {
      // The load event may come after the first paint; the report waits for it to name it.
      const report = () => { document.title = 'first-text:' + JSON.stringify({ ...r, page: pageTimes() }); };
      if (document.readyState === 'complete') setTimeout(report);
      else window.addEventListener('load', () => setTimeout(report));
    });
  }
})();
