import { describe, expect, it } from 'vitest';
import { Locator, LocatorLocations, LocatorText } from '@readium/shared';
import { chapterEntry, namesOnlyChapter, PageTurns, turnOffset } from './navigator-turns';

const loc = (href: string, locations: ConstructorParameters<typeof LocatorLocations>[0] = {}, text?: LocatorText) =>
  new Locator({ href, type: 'application/xhtml+xml', locations: new LocatorLocations(locations), text });

describe('turnOffset', () => {
  it.each([
    // scrollX, screen width, chapter width, step, offset
    [0, 800, 2400, 1, 800],
    [800, 800, 2400, 1, 1600],
    [1600, 800, 2400, 1, 1600], // on the last screen: stays, the chapter's edge
    [1600, 800, 2400, -1, 800],
    [800, 800, 2400, -1, 0],
    [0, 800, 2400, -1, 0], // on the first screen: stays
    [799, 800, 2400, 1, 1600], // a pixel short of a screen edge rounds on to it
    [1599, 800, 2400, -1, 800],
    [0, 800, 2000, 1, 800],
    [800, 800, 2000, 1, 800], // a part screen left over is no screen to turn to
  ] as const)('from %d, %d wide in %d, step %d: %d', (x, width, scrollWidth, step, want) => {
    expect(turnOffset(x, width, scrollWidth, step)).toBe(want);
  });
});

describe('namesOnlyChapter', () => {
  it.each([
    ['a chapter', loc('c1.xhtml'), true],
    ['its start by progression 0', loc('c1.xhtml', { progression: 0 }), true],
    ['a progression', loc('c1.xhtml', { progression: 0.4 }), false],
    ['a fragment', loc('c1.xhtml', { fragments: ['note'] }), false],
    ['an empty fragment list', loc('c1.xhtml', { fragments: [] }), true],
    ['a text quote', loc('c1.xhtml', {}, new LocatorText({ highlight: 'word' })), false],
    ['another kind of place', loc('c1.xhtml', { otherLocations: new Map([['cssSelector', '#x']]) }), false],
  ])('%s: %s', (_what, l, want) => {
    expect(namesOnlyChapter(l)).toBe(want);
  });
});

describe('chapterEntry', () => {
  const positions = [
    loc('c1.xhtml', { position: 1, progression: 0 }),
    loc('c2.xhtml', { position: 2, progression: 0 }),
    loc('c2.xhtml', { position: 3, progression: 0.5 }),
    loc('c3.xhtml', { position: 4, progression: 0 }),
  ];

  it("going forward: the chapter's first position", () => {
    expect(chapterEntry(positions, 'c2.xhtml', 1)?.locations.position).toBe(2);
  });

  it("going back: the chapter's last position, moved to its last screen", () => {
    const l = chapterEntry(positions, 'c2.xhtml', -1)!;
    expect(l.href).toBe('c2.xhtml');
    expect(l.locations.position).toBe(3);
    expect(l.locations.progression).toBeGreaterThan(0.999);
    expect(l.locations.progression).toBeLessThan(1);
  });

  it.each([1, -1] as const)('a chapter with no positions has no entry (step %d)', (step) => {
    expect(chapterEntry(positions, 'c9.xhtml', step)).toBeUndefined();
  });
});

describe('PageTurns: turns made in the frame', () => {
  /** A reflowable navigator over one frame of three 100-pixel screens; what reaches it is logged. */
  function setUp() {
    const log: string[] = [];
    const el = { scrollLeft: 0, scrollWidth: 300 };
    const win = {
      innerWidth: 100,
      get scrollX() {
        return el.scrollLeft;
      },
      document: { scrollingElement: el },
      getSelection: () => null,
    };
    const manager = {
      iframe: { contentWindow: win },
      msg: { send: (key: string, data: unknown) => log.push(`${key} ${String(data)}`) },
    };
    const nav = {
      layout: 'reflowable',
      currentLocator: loc('a.xhtml'),
      goForward: (_animated: boolean, cb: (ok: boolean) => void) => {
        log.push('navigator forward');
        cb(true);
      },
    };
    const frames = { managers: () => [manager], current: () => manager, scrolls: () => false, mirrored: () => false };
    const places = { watch: () => {}, remember: () => {} };
    const turns = new PageTurns({ nav, pub: {}, positions: [], frames, places } as never);
    return { log, el, turns };
  }

  it('turns at once and tells the frame only after the turned screen is painted', async () => {
    const { log, el, turns } = setUp();
    turns.turn(1, true, () => {});
    expect(el.scrollLeft).toBe(100);
    expect(log).toEqual([]);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    expect(log).toEqual([`go_progression ${100 / 300}`]);
  });

  it('a second turn before the frame has answered reaches it after the news of the first', () => {
    const { log, el, turns } = setUp();
    turns.turn(1, true, () => {});
    turns.turn(1, true, () => {});
    expect(el.scrollLeft).toBe(100);
    expect(log).toEqual([`go_progression ${100 / 300}`, 'navigator forward']);
  });
});
