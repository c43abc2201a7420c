// Runs inside the program's page (installed by bench/turns/run.mjs): the baseline of a turn.
// A static copy of the chapter the reader shows (its document as laid out, the navigator's
// scripts left out, so the same style sheets and the same columns) goes into one bare frame over
// the book area; the Right key scrolls it by one screen. With `nextHref`, the next chapter's body
// (`nextHref`, an absolute address) follows from the start of a new screen, so the turn past the first chapter's last screen enters the second.
(() => {
  window.__turnBaseline = {
    async build(nextHref) {
      const shown = Array.from(document.querySelectorAll('#reader-container iframe')).find(
        (f) => getComputedStyle(f).visibility !== 'hidden' && f.getBoundingClientRect().width > 0,
      );
      if (!shown) throw new Error('no reader frame shown');
      const rect = shown.getBoundingClientRect();
      const doc = shown.contentDocument.documentElement.cloneNode(true);
      for (const s of Array.from(doc.querySelectorAll('script'))) s.remove();
      if (nextHref) {
        const res = await fetch(nextHref);
        const next = new DOMParser().parseFromString(await res.text(), 'application/xhtml+xml');
        const body = doc.querySelector('body');
        const part = document.createElement('div');
        part.style.cssText = 'break-before: column; -webkit-column-break-before: always';
        for (const n of Array.from(next.querySelector('body').childNodes)) part.appendChild(document.importNode(n, true));
        body.appendChild(part);
      }
      document.getElementById('turn-baseline')?.remove();
      const holder = document.createElement('div');
      holder.id = 'turn-baseline';
      holder.style.cssText = `position:fixed;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px;z-index:2147483647;background:#fff`;
      const frame = document.createElement('iframe');
      frame.style.cssText = 'border:0;width:100%;height:100%;display:block';
      holder.appendChild(frame);
      document.body.appendChild(holder);
      const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
      frame.srcdoc = '<!DOCTYPE html>' + doc.outerHTML;
      await loaded;
      const win = frame.contentWindow;
      const el = win.document.scrollingElement;
      await win.document.fonts.ready;
      // The reader shows a chapter from the start of a screen; so does the copy.
      const part = nextHref ? win.document.body.lastElementChild : null;
      const column = () => (part.getBoundingClientRect().left + win.scrollX) % win.innerWidth;
      for (let i = 0; part && i < 8 && column() > win.innerWidth / 3; i++) {
        const spacer = win.document.createElement('div');
        spacer.style.cssText = 'break-before: column; -webkit-column-break-before: always; height: 1px';
        part.before(spacer);
      }
      // A last, empty column, so that the second chapter's screen is a whole one.
      if (part) {
        const tail = win.document.createElement('div');
        tail.style.cssText = 'break-before: column; -webkit-column-break-before: always; height: 1px';
        win.document.body.appendChild(tail);
      }
      win.addEventListener('keydown', (e) => {
        if (e.key !== 'ArrowRight') return;
        e.preventDefault();
        el.scrollLeft += win.innerWidth;
      });
      win.focus();
      return { screens: Math.round(el.scrollWidth / win.innerWidth), width: win.innerWidth };
    },
    /** Puts the copy back on its first screen, or on the first chapter's last one. */
    place(lastOfFirst) {
      const frame = document.querySelector('#turn-baseline iframe');
      const win = frame.contentWindow;
      const el = win.document.scrollingElement;
      if (!lastOfFirst) {
        el.scrollLeft = 0;
        return;
      }
      const part = win.document.body.lastElementChild.previousElementSibling;
      const x = part.getBoundingClientRect().left + win.scrollX;
      el.scrollLeft = Math.floor(x / win.innerWidth) * win.innerWidth - win.innerWidth;
      win.focus();
    },
    remove() {
      document.getElementById('turn-baseline')?.remove();
    },
  };
})();
