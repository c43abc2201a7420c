// Runs inside the program's page (installed by bench/turns/run.mjs): measures one key-driven
// turn, from the key event to the first frame that shows the changed book area.
//
// The area is the first visible frame among those the selector finds; it has changed when
// another frame is the visible one or the visible one scrolled. A change made inside an
// animation-frame callback (as the navigator's frame turns its columns) is painted in that same
// frame, so besides a probe per frame of the page, each message and key event in any of the
// windows schedules a probe of its own, which runs after the callbacks registered before it.
// Frames in which no frame of the book area was visible are counted as blank, frames in which
// the visible one was not fully opaque as faded.
(() => {
  const visible = (f) => {
    if (!f.isConnected) return false;
    const cs = getComputedStyle(f);
    return cs.visibility !== 'hidden' && cs.display !== 'none' && parseFloat(cs.opacity) > 0 && f.getBoundingClientRect().width > 0;
  };
  const scrollOf = (f) => {
    try {
      const el = f.contentDocument.scrollingElement;
      return el.scrollLeft + ',' + el.scrollTop;
    } catch {
      return '?';
    }
  };
  const absolute = (w, t) => (t > 1e12 ? t : w.performance.timeOrigin + t);

  window.__turnProbe = {
    /** Arms the measure of one turn; `window.__turnProbe.result` is set when it ends. */
    arm(selector, settleFrames = 8, timeoutMs = 5000) {
      const frames = () => Array.from(document.querySelectorAll(selector));
      const state = () => {
        const f = frames().find(visible);
        return f ? { f, s: scrollOf(f), op: parseFloat(getComputedStyle(f).opacity) } : null;
      };
      const before = state();
      const rec = { key: 0, page: 0, painted: 0, blank: 0, faded: 0, timedOut: false, hadFrame: !!before };
      this.result = null;
      const windows = new Set([window]);
      const unhook = [];
      const hook = (w, type, fn, capture = false) => {
        w.addEventListener(type, fn, capture);
        unhook.push(() => w.removeEventListener(type, fn, capture));
      };
      const check = (w, ts) => {
        if (!rec.key || rec.painted) return;
        const now = state();
        if (now && (!before || now.f !== before.f || now.s !== before.s)) rec.painted = absolute(w, ts);
      };
      const probe = (w) => w.requestAnimationFrame((ts) => check(w, ts));
      const watch = (w) => {
        if (windows.has(w) && w !== window) return;
        windows.add(w);
        // In the capture phase: the navigator's own listener stops the key there.
        hook(
          w,
          'keydown',
          (e) => {
            if (!rec.key) rec.key = absolute(w, e.timeStamp);
            probe(w);
          },
          true,
        );
        hook(w, 'message', () => {
          if (!rec.key) return;
          const t = w.performance.timeOrigin + w.performance.now();
          if (w === window) rec.page = rec.page || t;
          probe(w);
        });
      };
      watch(window);
      for (const f of frames()) if (f.contentWindow) watch(f.contentWindow);
      const start = performance.now();
      let after = 0;
      const tick = (ts) => {
        for (const f of frames()) if (f.contentWindow && !windows.has(f.contentWindow)) watch(f.contentWindow);
        check(window, ts);
        const now = state();
        if (rec.key && !rec.painted && !now) rec.blank++;
        if (rec.painted) {
          if (!now) rec.blank++;
          else if (now.op < 0.99) rec.faded++;
          after++;
        }
        if (after >= settleFrames || performance.now() - start > timeoutMs) {
          rec.timedOut = !rec.painted;
          for (const u of unhook) u();
          this.result = rec;
          return;
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return !!before;
    },
    result: null,
  };
})();
