// Long press for touch and pen: the highlight menu on devices without a right button.
// Kept apart from the page so its timing rules can be checked with a fake clock.

const LONG_PRESS_MS = 500;
const LONG_PRESS_SLOP_PX = 10;

export interface PressClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: PressClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** A press that held long enough without wandering off shows the menu. */
export function pressHolds(durationMs: number, largestMovePx: number): boolean {
  return durationMs >= LONG_PRESS_MS && largestMovePx <= LONG_PRESS_SLOP_PX;
}

/**
 * Tracks one pointer press at a time. `show` gets the point where the press began; it is
 * called by the timer, and on a release that qualifies while `menuShown` says the menu is
 * hidden (the timer may not have fired yet on a busy script thread).
 */
export class LongPress {
  private timer: unknown = null;
  private startedAt = 0;
  private x = 0;
  private y = 0;
  private moved = 0;
  private active = false;

  constructor(
    private readonly show: (x: number, y: number) => void,
    private readonly menuShown: () => boolean,
    private readonly clock: PressClock = realClock,
  ) {}

  down(pointerType: string, x: number, y: number): void {
    if (pointerType === 'mouse') return;
    this.stopTimer();
    this.active = true;
    this.startedAt = this.clock.now();
    this.x = x;
    this.y = y;
    this.moved = 0;
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.show(this.x, this.y);
    }, LONG_PRESS_MS);
  }

  move(x: number, y: number): void {
    if (!this.active) return;
    this.moved = Math.max(this.moved, Math.hypot(x - this.x, y - this.y));
    if (this.moved > LONG_PRESS_SLOP_PX) this.stopTimer();
  }

  up(): void {
    if (!this.active) return;
    this.stopTimer();
    this.active = false;
    if (pressHolds(this.clock.now() - this.startedAt, this.moved) && !this.menuShown()) {
      this.show(this.x, this.y);
    }
  }

  cancel(): void {
    this.stopTimer();
    this.active = false;
  }

  private stopTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
