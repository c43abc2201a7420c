// Moves through the book on top of the installed navigator: to a locator, and page turns,
// made here where the navigator would be slow or would go the wrong way.

import type { EpubNavigator } from '@readium/navigator';
import type { Locator, Publication } from '@readium/shared';
import { showReadyChapter } from './framepool';
import type { ShownFrames } from './navigator-frames';
import type { RightToLeftPlaces } from './navigator-places';

type Done = (ok: boolean) => void;
type Step = 1 | -1;

const START_ANSWER_WAIT_MS = 300;
/** A progression that lands on a chapter's last screen (1 itself reads as past the end). */
const CHAPTER_END = 0.999999999999;

/** The locator names no more than its chapter: no progression, fragment, text or other place. */
export function namesOnlyChapter(l: Locator): boolean {
  const loc = l.locations;
  return !loc?.progression && !loc?.fragments?.length && !l.text?.highlight && !loc?.otherLocations?.size;
}

/**
 * The scroll offset one screen `width` wide from `scrollX` towards `step`, within a chapter
 * `scrollWidth` wide, on the frame's own page rounding (a whole number of screens past a pixel).
 */
export function turnOffset(scrollX: number, width: number, scrollWidth: number, step: Step): number {
  const want = step > 0 ? Math.min(scrollX + width, scrollWidth - width) : Math.max(scrollX - width, 0);
  return want + 1 - ((want + 1) % width);
}

/** Where a move into a chapter starts: its first position going forward, its end going back. */
export function chapterEntry(positions: readonly Locator[], href: string, step: Step): Locator | undefined {
  const inChapter = positions.filter((p) => p.href === href);
  return step > 0 ? inChapter[0] : inChapter[inChapter.length - 1]?.copyWithLocations({ progression: CHAPTER_END });
}

interface TurnParts {
  nav: EpubNavigator;
  pub: Publication;
  positions: Locator[];
  frames: ShownFrames;
  places: RightToLeftPlaces;
}

/** Runs `work` once the frame being made now has been painted. */
function afterThisPaint(work: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(work, 0));
  else setTimeout(work, 0);
}

export class PageTurns {
  /** The frame whose turn made here is still on its way to the frame, if any. */
  private placing: unknown = null;
  /** Tells the frame of a turn made here, if that has not been done yet. */
  private tell: (() => void) | null = null;

  constructor(private readonly parts: TurnParts) {}

  /** A move after a turn made here reaches the frame after the news of that turn. */
  private toldFirst(): void {
    this.tell?.();
  }

  go(l: Locator, animated: boolean, cb: Done): void {
    this.toldFirst();
    this.parts.nav.go(l as never, animated, (ok) => {
      const end = () => {
        this.parts.places.remember();
        cb(ok);
      };
      if (ok) this.toStart(l, end);
      else end();
    });
  }

  turn(step: Step, animated: boolean, cb: Done): void {
    const { nav, frames } = this.parts;
    if (this.turnHere(step)) return cb(true);
    this.toldFirst();
    if (!frames.mirrored()) return step > 0 ? nav.goForward(animated, cb) : nav.goBackward(animated, cb);
    const msg = frames.current()?.msg;
    if (!msg) return cb(false);
    msg.send(step > 0 ? 'go_prev' : 'go_next', undefined, (moved: boolean) => {
      if (!moved) return this.changeChapter(step, cb);
      this.parts.places.remember();
      cb(true);
    });
  }

  private currentHref(): string {
    return (this.parts.nav.currentLocator as unknown as Locator | undefined)?.href ?? '';
  }

  /** The chapter `step` away from the one shown. */
  private neighbour(step: Step) {
    const { readingOrder } = this.parts.pub;
    const i = readingOrder.findIndexWithHref(this.currentHref());
    return i < 0 ? undefined : readingOrder.items[i + step];
  }

  /**
   * The navigator moves to a chapter without scrolling when the progression is 0, so a
   * chapter that is already shown stays wherever it was; its start is asked for here.
   */
  private toStart(l: Locator, done: () => void): void {
    const msg = this.parts.frames.current()?.msg;
    if (!namesOnlyChapter(l) || !msg || this.parts.frames.scrolls()) return done();
    let answered = false;
    const finish = () => {
      if (answered) return;
      answered = true;
      done();
    };
    setTimeout(finish, START_ANSWER_WAIT_MS);
    msg.send('go_start', undefined, finish);
  }

  /** Into the neighbouring chapter: its start going forward, its end going back. */
  private changeChapter(step: Step, cb: Done): void {
    const next = this.neighbour(step);
    const target = next && chapterEntry(this.parts.positions, next.href, step);
    if (!target) return cb(false);
    this.go(target, false, cb);
  }

  /**
   * A turn within a left-to-right chapter, made here at once: the navigator would send the
   * frame a message and turn in the frame's next animation frame, a frame or two after the key.
   * The frame then hears of its new place through `go_progression` to the same offset (the
   * frame's own page rounding), which reports it as a turn of its own would; that message goes
   * once the turned screen is painted, so the frame's answer and the position's followers (page
   * number, resume place, bookmark state) never hold up the turn's frame. Until the frame has
   * answered, a further turn goes through the navigator (the message sent first, so the messages
   * keep their order).
   */
  private turnHere(step: Step): boolean {
    const { nav, frames } = this.parts;
    const m = frames.current();
    if (this.placing !== null && this.placing === m) return false;
    const win = m?.iframe?.contentWindow;
    const el = win?.document.scrollingElement;
    if (!m?.msg || !win || !el || nav.layout !== 'reflowable' || frames.scrolls() || frames.mirrored()) return false;
    const width = win.innerWidth;
    if (width <= 0) return false;
    const to = turnOffset(win.scrollX, width, el.scrollWidth, step);
    if (to === el.scrollLeft) {
      // At the chapter's edge: the neighbour's ready frame is shown now; the navigator's move
      // to it follows (and its turn message finds this frame at its edge).
      const next = this.neighbour(step);
      if (next && showReadyChapter(nav, next.href, step < 0)) this.placing = m;
      return false;
    }
    this.toldFirst();
    el.scrollLeft = to;
    win.getSelection()?.removeAllRanges();
    this.placing = m;
    const msg = m.msg;
    const tell = () => {
      if (this.tell !== tell) return;
      this.tell = null;
      msg.send('go_progression', to / el.scrollWidth, () => {
        if (this.placing === m) this.placing = null;
      });
    };
    this.tell = tell;
    afterThisPaint(tell);
    return true;
  }
}
