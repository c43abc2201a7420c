// The frames the installed navigator shows, as the adapter asks about them: which are shown,
// which of them pages right to left with its columns mirrored, where such a frame really is,
// and when its columns have settled after a change of width.

import type { EpubNavigator, FrameManager, FXLFrameManager } from '@readium/navigator';
import type { Locator } from '@readium/shared';
import { positionAt, progressionOf } from './rules';

type Manager = FrameManager | FXLFrameManager;

/** How many animation frames a frame takes to re-snap its columns after its width changes. */
export const SNAP_FRAMES = 4;
const SETTLE_FALLBACK_MS = 200;

export interface ShownFrames {
  /** The frame managers of the frames shown, the current one first. */
  managers(): Manager[];
  current(): Manager | undefined;
  /** The reader scrolls rather than pages. */
  scrolls(): boolean;
  /** The current frame is paginated with columns the navigator pages the wrong way round. */
  mirrored(): boolean;
}

/** The frame's document pages right to left the way the navigator recognises it. */
export function pagesRightToLeft(win: Window | null | undefined): boolean {
  try {
    return (win?.document.body?.dir ?? '').toLowerCase() === 'rtl';
  } catch {
    return false;
  }
}

/** How far through its chapter a paginated frame is scrolled. */
export function frameProgression(win: Window): number {
  const el = win.document.scrollingElement;
  return el ? progressionOf(el, false, win.innerWidth) : 0;
}

/** The frames of the navigator `nav()` answers, asked afresh at each call. */
export function shownFrames(nav: () => EpubNavigator): ShownFrames {
  const managers = () => (nav()._cframes as (Manager | undefined)[]).filter((f): f is Manager => !!f);
  const scrolls = () => !!nav().settings.scroll;
  return {
    managers,
    current: () => managers()[0],
    scrolls,
    mirrored() {
      const m = managers()[0];
      return !!m && !scrolls() && pagesRightToLeft(m.iframe?.contentWindow);
    },
  };
}

/** The navigator's locator; in a mirrored frame with the progression measured from the frame. */
export function frameLocator(loc: Locator | undefined, frames: ShownFrames, positions: Locator[]): Locator | undefined {
  if (!loc || !frames.mirrored()) return loc;
  const win = frames.current()?.iframe?.contentWindow;
  const el = win?.document.scrollingElement;
  if (!win || !el) return loc;
  const p = progressionOf(el, false, win.innerWidth);
  const pos = positionAt(positions, loc.href, p);
  return loc.copyWithLocations({
    ...loc.locations,
    progression: p,
    ...(pos?.locations.position !== undefined ? { position: pos.locations.position } : {}),
  });
}

/**
 * A frame re-snaps its columns a few animation frames after its width changes; in a
 * mirrored frame that snap goes back to the chapter's start. Waiting for it lets the
 * caller's return to the reading place come after it instead of before.
 */
export function afterFramesSettle(frames: ShownFrames): Promise<unknown> {
  return Promise.all(
    frames.managers().map((m) => {
      const win = m.iframe?.contentWindow;
      if (!win) return undefined;
      return new Promise<void>((done) => {
        let left = SNAP_FRAMES;
        const fallback = setTimeout(done, SETTLE_FALLBACK_MS);
        const tick = () => {
          if (--left <= 0) {
            clearTimeout(fallback);
            done();
          } else win.requestAnimationFrame(tick);
        };
        win.requestAnimationFrame(tick);
      });
    }),
  );
}
