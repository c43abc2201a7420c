import { describe, expect, it } from 'vitest';
import { LongPress, pressHolds, type PressClock } from './press';

function fakeClock() {
  let now = 0;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let next = 1;
  const clock: PressClock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      const id = next++;
      timers.push({ at: now + ms, fn, id });
      return id;
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    due.forEach((t) => t.fn());
  };
  return { clock, advance };
}

type Step = ['down', string] | ['move', number, number] | ['wait', number] | ['up'] | ['cancel'];

describe('long press', () => {
  it.each<[string, Step[], number]>([
    [
      'held still for 500 ms',
      [
        ['down', 'touch'],
        ['wait', 500],
      ],
      1,
    ],
    ['held 500 ms then released: shown once', [['down', 'touch'], ['wait', 500], ['up']], 1],
    [
      'pen held 600 ms',
      [
        ['down', 'pen'],
        ['wait', 600],
      ],
      1,
    ],
    ['released after 499 ms', [['down', 'touch'], ['wait', 499], ['up'], ['wait', 10]], 0],
    ['moved 11 px', [['down', 'touch'], ['move', 11, 0], ['wait', 600], ['up']], 0],
    [
      'moved 11 px and back',
      [
        ['down', 'touch'],
        ['move', 0, 11],
        ['move', 0, 0],
        ['wait', 600],
      ],
      0,
    ],
    [
      'moved 10 px',
      [
        ['down', 'touch'],
        ['move', 6, 8],
        ['wait', 500],
      ],
      1,
    ],
    ['mouse press never starts the timer', [['down', 'mouse'], ['wait', 800], ['up']], 0],
    ['cancelled', [['down', 'touch'], ['wait', 200], ['cancel'], ['wait', 400]], 0],
  ])('%s', (_name, steps, shown) => {
    const { clock, advance } = fakeClock();
    const points: [number, number][] = [];
    let menu = false;
    const press = new LongPress(
      (x, y) => {
        points.push([x, y]);
        menu = true;
      },
      () => menu,
      clock,
    );
    for (const s of steps) {
      if (s[0] === 'down') press.down(s[1], 100, 50);
      else if (s[0] === 'move') press.move(100 + s[1], 50 + s[2]);
      else if (s[0] === 'wait') advance(s[1]);
      else if (s[0] === 'up') press.up();
      else press.cancel();
    }
    expect(points.length).toBe(shown);
    for (const p of points) expect(p).toEqual([100, 50]);
  });

  it('a release that qualifies shows the menu when the timer has not fired yet', () => {
    // The timer is late (a busy thread): the clock moves on without running it.
    let now = 0;
    const clock: PressClock = { now: () => now, setTimeout: () => 1, clearTimeout: () => {} };
    let shown = 0;
    const press = new LongPress(
      () => shown++,
      () => false,
      clock,
    );
    press.down('touch', 1, 1);
    now = 520;
    press.up();
    expect(shown).toBe(1);
  });

  it.each([
    [500, 10, true],
    [499, 0, false],
    [900, 10.5, false],
  ])('pressHolds(%d ms, %d px) is %s', (ms, px, holds) => {
    expect(pressHolds(ms, px)).toBe(holds);
  });
});
