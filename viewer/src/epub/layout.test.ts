// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Locator, LocatorLocations } from '@readium/shared';
import { registerFeature } from '../features';
import {
  attachNavigator,
  clearScrollView,
  endReading,
  reading,
  setBookView,
  setMode,
  setScrollPending,
  setScrollView,
  startReading,
} from '../state';
import {
  endNavigatorLayout,
  epubView,
  finishLayoutChange,
  queueLayoutChange,
  setLayoutChain,
  setSubmittedCols,
  startNavigatorLayout,
  takeSettledChanges,
} from './view-state';
import {
  applyColumnRule,
  carryOutKeptMove,
  changeFontSize,
  chooseView,
  chooseTheme,
  currentLocation,
  goToLocation,
  goWithRetry,
  markedView,
  turnPage,
  withRelayout,
} from './layout';
import { holdTextPlace, keepTextPlace, notedTextPlace } from './textplace';
import type { NavAdapter, NavPreferences } from '../types';

const loc = (href: string, progression = 0, position?: number) =>
  new Locator({ href, type: 'application/xhtml+xml', locations: new LocatorLocations({ progression, position }) });

/** A navigator double: records submissions and moves, answers moves from a script. */
function fakeNav(answers: boolean[] = []) {
  const settings: Record<string, unknown> = { columnCount: 2 };
  const submitted: NavPreferences[] = [];
  const moves: Locator[] = [];
  const nav = {
    raw: {} as never,
    settings,
    submitted,
    moves,
    currentLocator: loc('c1.xhtml', 0, 1) as Locator | undefined,
    async load() {},
    async submitPreferences(p: NavPreferences) {
      submitted.push(p);
      Object.assign(settings, p);
    },
    go(l: Locator, _a: boolean, cb: (ok: boolean) => void) {
      moves.push(l);
      const ok = answers.length ? answers.shift()! : true;
      queueMicrotask(() => cb(ok));
    },
    goForward(_a: boolean, _cb: (ok: boolean) => void) {},
    goBackward(_a: boolean, _cb: (ok: boolean) => void) {},
    frames: () => [],
    sendToFrames() {},
    async destroy() {},
  };
  return nav as typeof nav & NavAdapter;
}

const noHooks = { next() {}, prev() {}, goto() {}, first() {}, last() {} };
/** The scroll view double takes the page commands as the real one does. */
const showScrollView = (view: unknown, hooks = noHooks) => setScrollView(view as never, hooks);
// The EPUB view starts and ends its own layout state with the reading (epub/view.ts).
const detachNavigator = () => {
  if (reading.nav && endReading(reading.nav)) endNavigatorLayout();
};
const beginReading = (positions: Locator[]) => {
  startReading({} as never, positions, document.createElement('div'));
  startNavigatorLayout();
};
const setPositions = (positions: Locator[]) => {
  const nav = reading.nav;
  beginReading(positions);
  if (nav) attachNavigator(nav);
};

function resetState() {
  detachNavigator();
  beginReading([]);
  setMode('2col');
  setBookView(null, null);
  setLayoutChain(Promise.resolve());
  while (epubView.pending > 0) finishLayoutChange();
  takeSettledChanges();
}

const events: [string, unknown][] = [];
registerFeature({ onUsageEvent: (n, f) => void events.push([n, f]) });
beforeEach(() => {
  resetState();
  events.length = 0;
  document.body.innerHTML = `
    <div id="reader-container"></div>
    <span id="font-size-label">100%</span>
    <div id="too-narrow" hidden></div>
    <div id="status"></div>
    <button class="vs-opt" data-view="2col"></button><button class="vs-opt" data-view="1col"></button>
    <button class="vs-opt" data-theme="light"></button><button class="vs-opt" data-theme="dark"></button>`;
});
afterEach(() => {
  vi.useRealTimers();
});

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('layout-change chain', () => {
  it('runs changes one after another and reports a failure without stopping the chain', async () => {
    const log: string[] = [];
    const slow = (name: string, ms: number) => () =>
      new Promise<void>((r) =>
        setTimeout(() => {
          log.push(name);
          r();
        }, ms),
      );
    const a = withRelayout(slow('a', 30));
    const b = withRelayout(() => {
      log.push('b-start');
      throw new Error('막힘');
    });
    const c = withRelayout(slow('c', 1));
    expect(epubView.pending).toBe(3);
    await Promise.all([a, b, c]);
    expect(log).toEqual(['a', 'b-start', 'c']);
    expect(epubView.pending).toBe(0);
    expect(document.getElementById('status')!.textContent).toBe('error: 막힘');
  });

  it('stops read-aloud with the notice for each change', async () => {
    const stop = vi.fn();
    const unregister = registerFeature({ onLayoutChanging: stop });
    await withRelayout(() => {});
    expect(stop).toHaveBeenCalledWith('조판이 바뀌어 읽어주기를 멈췄습니다');
    unregister();
  });

  it('returns to the place noted before the first change once the last has finished', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    clearScrollView();
    // A scroll view exists only for the noting step: it gives a place without a frame.
    setPositions([loc('c2.xhtml', 0, 5), loc('c2.xhtml', 0.5, 6)]);
    showScrollView({ currentLocator: () => ({ href: 'c2.xhtml', progression: 0.6 }) });
    const first = withRelayout(async () => {
      clearScrollView(); // left during the change
      await nav.submitPreferences({ columnCount: 1 });
    });
    const second = withRelayout(() => nav.submitPreferences({ fontSize: 1.2 }));
    await Promise.all([first, second]);
    await flush();
    expect(nav.moves).toHaveLength(1);
    expect(nav.moves[0].href).toBe('c2.xhtml');
    expect(nav.moves[0].locations.progression).toBe(0.6);
    expect(nav.moves[0].locations.position).toBe(6);
    expect(epubView.noted).toBeUndefined();
  });

  it("a later change's return replaces one still trying for an earlier change, which would bring back that change's place", async () => {
    vi.useFakeTimers();
    const nav = fakeNav([false]);
    attachNavigator(nav);
    setPositions([loc('c1.xhtml', 0, 1), loc('c3.xhtml', 0, 9)]);
    const changeAt = async (href: string, progression: number, p: NavPreferences) => {
      showScrollView({ currentLocator: () => ({ href, progression }) });
      await withRelayout(async () => {
        clearScrollView();
        await nav.submitPreferences(p);
      });
      await flush();
    };
    // The return for the first change is refused and waits to try again.
    await changeAt('c1.xhtml', 0.2, { columnCount: 1 });
    // The reader went on to the third chapter meanwhile; a font step begins there.
    await changeAt('c3.xhtml', 0.7, { fontSize: 1.1 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(nav.moves.map((m) => [m.href, m.locations.progression])).toEqual([
      ['c1.xhtml', 0.2],
      ['c3.xhtml', 0.7],
    ]);
  });
});

describe('goWithRetry', () => {
  it('retries a refused move every 250 ms, at most the given number of tries', async () => {
    vi.useFakeTimers();
    const nav = fakeNav([false, false, false, false, false]);
    attachNavigator(nav);
    const done = goWithRetry(loc('c1.xhtml'), 3);
    await vi.advanceTimersByTimeAsync(249);
    expect(nav.moves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(nav.moves).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(nav.moves).toHaveLength(3);
    expect(await done).toBe(false);
  });

  it('stops after the first accepted move', async () => {
    vi.useFakeTimers();
    const nav = fakeNav([false, true]);
    attachNavigator(nav);
    const done = goWithRetry(loc('c1.xhtml'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(nav.moves).toHaveLength(2);
    expect(await done).toBe(true);
  });

  it('gives up when a newer request takes a new token', async () => {
    vi.useFakeTimers();
    const nav = fakeNav([false, false, false, false, false, false]);
    attachNavigator(nav);
    const older = goWithRetry(loc('old.xhtml'));
    await vi.advanceTimersByTimeAsync(0);
    const newer = goWithRetry(loc('new.xhtml'), 2);
    await vi.advanceTimersByTimeAsync(3000);
    expect(await older).toBe(false);
    expect(await newer).toBe(false);
    expect(nav.moves.map((m) => m.href)).toEqual(['old.xhtml', 'new.xhtml', 'new.xhtml']);
  });

  it('makes no attempt while a layout change is pending or without a navigator', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    queueLayoutChange(() => undefined, false);
    expect(await goWithRetry(loc('c1.xhtml'))).toBe(false);
    finishLayoutChange();
    takeSettledChanges();
    detachNavigator();
    expect(await goWithRetry(loc('c1.xhtml'))).toBe(false);
    expect(nav.moves).toHaveLength(0);
  });

  it('goToLocation uses 20 tries on the navigator and hands the place to the scroll view', async () => {
    vi.useFakeTimers();
    const nav = fakeNav(Array(30).fill(false));
    attachNavigator(nav);
    void goToLocation(loc('c1.xhtml'));
    await vi.advanceTimersByTimeAsync(20 * 250);
    expect(nav.moves).toHaveLength(20);

    const goTo = vi.fn();
    showScrollView({ goToLocator: goTo, currentLocator: () => undefined });
    goToLocation(
      new Locator({ href: 'c3.xhtml#note', type: 'application/xhtml+xml', locations: new LocatorLocations({}) }),
    );
    expect(goTo).toHaveBeenCalledWith('c3.xhtml', 0, 'note');
  });
});

describe('a book closing', () => {
  it("forgets the text place it held: the next book's chapters may bear the same names", () => {
    attachNavigator(fakeNav());
    keepTextPlace({ href: 'c1.xhtml', offset: 40 });
    holdTextPlace();
    detachNavigator();
    // The scroll view of the next book would otherwise open at this text of its own c1.xhtml.
    expect(notedTextPlace()).toBeNull();
  });
});

describe('moves asked for while the view is busy', () => {
  it('are kept while layout changes run, the latest winning, and made once the last has finished', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    let finish!: () => void;
    const change = withRelayout(() => new Promise<void>((r) => (finish = r)));
    expect(goToLocation(loc('c2.xhtml', 0.5))).toBeUndefined();
    void goToLocation(loc('c3.xhtml', 0.25));
    await flush();
    expect(nav.moves).toHaveLength(0);
    finish();
    await change;
    await flush();
    // The kept move, not the place noted before the change.
    expect(nav.moves.map((m) => [m.href, m.locations.progression])).toEqual([['c3.xhtml', 0.25]]);
    expect(carryOutKeptMove()).toBe(false);
  });

  it('are kept while the scroll view is being built or laid out again, and made on it once ready', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    setScrollPending(true);
    void goToLocation(
      new Locator({ href: 'c4.xhtml#h2', type: 'application/xhtml+xml', locations: new LocatorLocations({}) }),
    );
    expect(carryOutKeptMove()).toBe(false);
    const view = { busy: true, goToLocator: vi.fn(), currentLocator: () => undefined, relayout: vi.fn() };
    showScrollView(view);
    void goToLocation(loc('c5.xhtml', 0.5));
    expect(carryOutKeptMove()).toBe(false);
    view.busy = false;
    expect(carryOutKeptMove()).toBe(true);
    expect(view.goToLocator.mock.calls).toEqual([['c5.xhtml', 0.5, undefined]]);
    expect(nav.moves).toHaveLength(0);
    // A move asked for when the view is ready goes at once.
    void goToLocation(
      new Locator({ href: 'c4.xhtml#h2', type: 'application/xhtml+xml', locations: new LocatorLocations({}) }),
    );
    expect(view.goToLocator.mock.calls.at(-1)).toEqual(['c4.xhtml', 0, 'h2']);
    expect(carryOutKeptMove()).toBe(false);
  });
});

describe('preferences', () => {
  it('steps the font size from the navigator setting, clamps it and labels it', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    nav.settings.fontSize = 3.95;
    await changeFontSize(1);
    await changeFontSize(1);
    expect(nav.submitted.map((p) => p.fontSize)).toEqual([4, 4]);
    expect(document.getElementById('font-size-label')!.textContent).toBe('400%');
    nav.settings.fontSize = 0.75;
    await changeFontSize(-1);
    expect(nav.settings.fontSize).toBe(0.7);
    expect(events.filter(([n]) => n === 'font_change').map(([, f]) => f)).toEqual([
      { size: 4 },
      { size: 4 },
      { size: 0.7 },
    ]);
  });

  it('queued font steps build on each other', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    await Promise.all([changeFontSize(1), changeFontSize(1), changeFontSize(1)]);
    expect(nav.submitted.map((p) => p.fontSize)).toEqual([1.1, 1.2, 1.3]);
  });

  it('a theme submits its colour pair, paints the container and marks its button', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    await chooseTheme('dark');
    await chooseTheme('light');
    expect(nav.submitted).toEqual([
      { backgroundColor: '#121212', textColor: '#E0E0E0' },
      { backgroundColor: null, textColor: null },
    ]);
    expect(document.getElementById('reader-container')!.style.background).toMatch(/#fff|255, 255, 255/);
    expect(document.querySelector('[data-theme="light"]')!.classList.contains('active')).toBe(true);
    expect(document.querySelector('[data-theme="dark"]')!.getAttribute('aria-pressed')).toBe('false');
  });
});

describe('column rule', () => {
  const win = (w: number) => ({ innerWidth: w }) as Window;

  it.each([
    [1023, [1], '1col', true],
    [1024, [2], '2col', true],
    [319, [1], '1col', false],
  ])('at %d px submits %j, marks %s', async (width, want, marked, noticeHidden) => {
    const nav = fakeNav();
    attachNavigator(nav);
    await applyColumnRule(win(width));
    await applyColumnRule(win(width)); // same width: nothing new is submitted
    expect(nav.submitted.map((p) => p.columnCount)).toEqual(want);
    expect(markedView()).toBe(marked);
    expect(document.getElementById('too-narrow')!.hidden).toBe(noticeHidden);
  });

  it('submits nothing while the scroll view is active, and again once the count is forgotten', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    setScrollPending(true);
    await applyColumnRule(win(1400));
    expect(nav.submitted).toEqual([]);
    expect(markedView()).toBe('scroll');
    setScrollPending(false);
    await applyColumnRule(win(1400));
    setSubmittedCols(0);
    await applyColumnRule(win(1400));
    expect(nav.submitted.map((p) => p.columnCount)).toEqual([2, 2]);
  });
});

describe('currentLocation', () => {
  it('reads the scroll view place with the position of its progression', () => {
    setPositions([loc('c1.xhtml', 0, 1), loc('c1.xhtml', 0.5, 2)]);
    showScrollView({ currentLocator: () => ({ href: 'c1.xhtml', progression: 0.75 }) });
    const l = currentLocation()!;
    expect([l.href, l.type, l.locations.progression, l.locations.position]).toEqual([
      'c1.xhtml',
      'application/xhtml+xml',
      0.75,
      2,
    ]);
  });

  it('is nothing without a navigator locator or visible frame', () => {
    expect(currentLocation()).toBeUndefined();
    attachNavigator(fakeNav());
    expect(currentLocation()).toBeUndefined(); // no frame in the container
  });
});

describe('view modes', () => {
  it('"scroll" without a scroll view in the build stays paginated', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    setSubmittedCols(2);
    await chooseView('scroll');
    await epubView.chain;
    expect(nav.submitted.map((p) => Object.keys(p)[0] + '=' + Object.values(p)[0])).toEqual([
      'scroll=true',
      'scroll=false',
      'columnCount=' + (window.innerWidth >= 1024 ? 2 : 1),
    ]);
    expect([reading.mode, reading.scrollFlag]).toEqual(['2col', false]);
    expect(events).toContainEqual(['view_change', { mode: 'scroll' }]);
  });

  it('enters and leaves the scroll view through the chain, resubmitting the column count after leaving', async () => {
    const nav = fakeNav();
    attachNavigator(nav);
    setSubmittedCols(2);
    const relayout = vi.fn();
    const unregister = registerFeature({
      enterScroll: async () => {
        showScrollView({ relayout, currentLocator: () => undefined });
        setScrollPending(false);
      },
      leaveScroll: async () => {
        clearScrollView();
        setScrollPending(false);
      },
    });
    try {
      vi.useFakeTimers();
      await chooseView('scroll');
      await vi.advanceTimersByTimeAsync(1000);
      expect(reading.scrollView).not.toBeNull();
      expect(markedView()).toBe('scroll');
      expect(relayout).not.toHaveBeenCalled(); // the entering changes skip the relayout
      expect(nav.submitted).toEqual([{ scroll: true }]);
      await chooseView('1col');
      await vi.advanceTimersByTimeAsync(1000);
      expect(reading.scrollView).toBeNull();
      expect(nav.submitted.slice(1)).toEqual([{ scroll: false }, { columnCount: 1 }]);
      expect(markedView()).toBe('1col');
    } finally {
      unregister();
    }
  });
});

describe('page turns', () => {
  it('go to the scroll view or active view first, else to the navigator', () => {
    const calls: string[] = [];
    const hooks = (name: string) => ({
      next: () => void calls.push(name + '+'),
      prev: () => void calls.push(name + '-'),
      goto() {},
      first() {},
      last() {},
    });
    const nav = fakeNav();
    nav.goForward = () => void calls.push('nav+');
    nav.goBackward = () => void calls.push('nav-');
    attachNavigator(nav);
    turnPage(1);
    setBookView('pdf', { hooks: hooks('view'), cleanup() {} });
    turnPage(-1);
    showScrollView({ currentLocator: () => undefined }, hooks('scroll'));
    turnPage(1);
    expect(calls).toEqual(['nav+', 'view-', 'scroll+']);
  });

  it('warns when the navigator refuses or stays silent for 3 s', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const nav = fakeNav();
    let answer: ((ok: boolean) => void) | undefined;
    nav.goForward = (_a, cb) => cb(false);
    nav.goBackward = (_a, cb) => void (answer = cb);
    attachNavigator(nav);
    turnPage(1);
    expect(warn).toHaveBeenLastCalledWith('넘김(next) 거절 — 책의 끝이거나 앞 넘김 처리 중');
    turnPage(-1);
    await vi.advanceTimersByTimeAsync(2999);
    expect(warn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(warn).toHaveBeenLastCalledWith('넘김(prev) 응답 없음 — navigator가 3초 안에 답하지 않았다');
    answer!(true);
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });
});
