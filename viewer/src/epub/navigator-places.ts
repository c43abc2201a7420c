// Right-to-left frames snap back to the chapter's start whenever their size changes; each
// frame's last place set through the adapter is noted here and put back after such a snap.

import { frameProgression, pagesRightToLeft, SNAP_FRAMES, type ShownFrames } from './navigator-frames';

const SAME_PLACE = 1e-3;

export interface RightToLeftPlaces {
  /** Puts the frame's place back after each resize (once per frame, however often asked). */
  watch(win: Window): void;
  /** Notes where the current frame now is, once a move has been answered. */
  remember(): void;
}

export function rightToLeftPlaces(frames: ShownFrames): RightToLeftPlaces {
  const placeOf = new WeakMap<Window, number>();
  const watched = new WeakSet<Window>();
  const restore = (win: Window) => {
    const p = placeOf.get(win);
    const m = frames.managers().find((f) => f.iframe?.contentWindow === win);
    if (p === undefined || !m?.msg || Math.abs(frameProgression(win) - p) < SAME_PLACE) return;
    m.msg.send('go_progression', p, () => {});
  };
  const watch = (win: Window) => {
    if (watched.has(win)) return;
    watched.add(win);
    win.addEventListener('resize', () => {
      if (!pagesRightToLeft(win) || frames.scrolls()) return;
      let left = SNAP_FRAMES;
      const tick = () => {
        if (--left > 0) return void win.requestAnimationFrame(tick);
        restore(win);
      };
      win.requestAnimationFrame(tick);
    });
  };
  return {
    watch,
    remember() {
      const win = frames.current()?.iframe?.contentWindow;
      if (win && pagesRightToLeft(win)) {
        watch(win);
        placeOf.set(win, frameProgression(win));
      }
    },
  };
}
