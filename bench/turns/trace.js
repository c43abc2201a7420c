// Runs inside the program's page when the turn benchmark is asked to trace (TURNS_TRACE=1):
// wall-clock times of one turn's steps in the page, to set beside the key press and the screen's
// change that bench/turns/screen.cpp sees. `window.__turnTrace.take()` returns the steps since
// the last call: the key in the book's frame, the navigator's message to the page, the frame's
// scroll, the page's animation frames after the key, and each task longer than 8 ms.
(() => {
  const steps = [];
  const mark = (name, t = Date.now()) => steps.push([name, t]);
  const hooked = new WeakSet();
  const frames = () => Array.from(document.querySelectorAll('#reader-container iframe'));
  const frameLoop = (left) => requestAnimationFrame(() => {
    mark('page frame');
    if (left > 1) frameLoop(left - 1);
  });
  const hook = (w) => {
    if (!w || hooked.has(w)) return;
    hooked.add(w);
    w.addEventListener('keydown', (e) => {
      mark('key event created', w.performance.timeOrigin + e.timeStamp);
      mark('key in frame');
      frameLoop(6);
    }, true);
    w.addEventListener('scroll', () => mark('frame scrolled'), true);
  };
  window.addEventListener('message', () => mark('message to page'), true);
  window.addEventListener('keydown', () => { mark('key in page'); frameLoop(6); }, true);
  window.__turnTrace = {
    install() { for (const f of frames()) hook(f.contentWindow); },
    take() { const out = steps.splice(0); this.install(); return out; },
  };
  window.__turnTrace.install();
})();
