// Chapter turns of the navigator (2.4.0) without a blank book area or a fade, part of the
// navigator adapter (navigator.ts) and, like it, written against that version's insides.
//
// Its frame pool keeps a frame per chapter near the reading place, but "near" is counted in
// positions: the next chapter's frame is made only two positions before it, so in a chapter of
// any length the turn into the next one fetches, builds and loads that chapter while the reader
// waits. It also hides the old frame before the new one is shown (the book area is empty for
// several message round trips) and fades the new one in.
//
// Here the pool's update runs against a list of positions of our making, one entry per chapter
// with the wanted chapter's place in the middle:
//  - a move builds only the chapter it shows (the neighbours are placeholders of that chapter),
//    so the frame appears as soon as it is ready;
//  - once the new screen is painted, the same update with the real neighbours beside it makes
//    the next and the previous chapter's frames, hidden, and releases frames further away.
// Updates run one after another, so a preparing update never meets a move half-way (a move
// asked for meanwhile waits for it). During a move the old frame stays on screen until the new
// one is shown, in the same task, so no frame is painted without either.

import { FramePoolManager } from '@readium/navigator';
import type { FrameManager } from '@readium/navigator';
import type { Locator } from '@readium/shared';

/** The parts of the pool's inside used here. */
interface PoolInside {
  positions: Locator[];
  readonly pool: Map<string, FrameManager>;
  update(pub: unknown, locator: Locator, modules: unknown[], force?: boolean): Promise<void>;
  readonly _currentFrame: FrameManager | undefined;
}

/** What the pool reads of a position: its chapter and number. */
type Slot = Pick<Locator, 'href'> & { locations: { position?: number } };

/** The reflowable pool (a fixed-layout book has another kind). */
function isPool(pool: unknown): pool is PoolInside {
  const p = pool as Partial<PoolInside> | null;
  return pool instanceof FramePoolManager && Array.isArray(p?.positions) && typeof p?.update === 'function';
}

/**
 * The pool makes frames for the entries up to two places either side of the wanted one and
 * releases those more than five places away. `neighbours` puts the chapters beside the wanted
 * one's place, else placeholders of its own chapter; placeholders beyond them make the release
 * reach every chapter further than one away.
 */
export function poolPositions(all: Locator[], at: number, neighbours: boolean): Slot[] {
  const href = all[at].href;
  const firsts: Slot[] = [];
  let mine = -1;
  for (const p of all) {
    if (firsts.length && firsts[firsts.length - 1].href === p.href) continue;
    if (p.href === href && mine < 0) mine = firsts.length;
    firsts.push(p);
  }
  const filler = (n: number): Slot[] => Array.from({ length: n }, () => ({ href, locations: {} }));
  const before = firsts.slice(0, mine);
  const after = firsts.slice(mine + 1);
  // A move keeps the neighbours (the old frame among them) just outside what it builds.
  if (!neighbours) return [...before, ...filler(2), all[at], ...filler(2), ...after];
  return [
    ...before.slice(0, -1),
    ...filler(3),
    ...before.slice(-1),
    ...filler(1),
    all[at],
    ...filler(1),
    ...after.slice(0, 1),
    ...filler(3),
    ...after.slice(1),
  ];
}

/** Runs after the next frame has been painted. */
function afterPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

/** Chapter frames already shown by `showReadyChapter`, whose move must not show the old frame again. */
const shownAhead = new WeakSet<FrameManager>();

/**
 * Shows the ready frame of chapter `href` in place of the current one at once, at its start or
 * (`atEnd`) its last screen, before the navigator's move to it has begun: the move's messages
 * and waits then happen behind a screen that already shows the new chapter. False when that
 * chapter has no loaded frame.
 */
export function showReadyChapter(nav: object, href: string, atEnd: boolean): boolean {
  const pool = (nav as { framePool?: unknown }).framePool;
  if (!isPool(pool)) return false;
  const next = pool.pool.get(href);
  const old = pool._currentFrame;
  let win: Window | null | undefined;
  try {
    win = next?.ldr ? next.iframe.contentWindow : null;
  } catch {
    return false;
  }
  const el = win?.document.scrollingElement;
  if (!next || !old || next === old || !win || !el || win.document.readyState !== 'complete') return false;
  const width = win.innerWidth;
  const last = Math.max(0, el.scrollWidth - width);
  el.scrollLeft = atEnd ? last + 1 - ((last + 1) % width) : 0;
  next.iframe.style.removeProperty('visibility');
  next.iframe.style.removeProperty('opacity');
  try {
    old.iframe.style.visibility = 'hidden';
    old.iframe.style.opacity = '0';
  } catch {
    // destroyed meanwhile
  }
  shownAhead.add(next);
  return true;
}

/**
 * Takes over the update of each frame pool the navigator makes (it makes one when it loads).
 * `positions` is the list the navigator was given.
 */
export function readyNeighbourChapters(nav: object, positions: Locator[]): void {
  let pool: unknown = (nav as { framePool?: unknown }).framePool;
  if (pool) prepareNeighbours(pool, positions);
  Object.defineProperty(nav, 'framePool', {
    configurable: true,
    enumerable: true,
    get: () => pool,
    set: (made: unknown) => {
      pool = made;
      prepareNeighbours(made, positions);
    },
  });
}

/** Takes over the update of a reflowable frame pool; another kind of pool is left alone. */
function prepareNeighbours(pool: unknown, positions: Locator[]): void {
  if (!isPool(pool)) return;
  const update = pool.update.bind(pool);
  const real = pool.positions;
  let chain: Promise<unknown> = Promise.resolve();
  let last: { pub: unknown; locator: Locator; modules: unknown[] } | undefined;
  let preparing = 0;

  /** One update against our list; the pool reads it before its first wait. */
  const run = (pub: unknown, locator: Locator, modules: unknown[], force: boolean, neighbours: boolean) => {
    const at = positions.findIndex((p) => p.locations.position === locator.locations.position);
    if (at < 0) return update(pub, locator, modules, force);
    pool.positions = poolPositions(positions, at, neighbours) as Locator[];
    try {
      return update(pub, locator, modules, force);
    } finally {
      pool.positions = real;
    }
  };

  const prepare = (token: number) =>
    afterPaint(() => {
      chain = chain.then(async () => {
        if (token !== preparing || !last) return;
        await run(last.pub, last.locator, last.modules, false, true).catch((e: unknown) =>
          console.warn('chapter prefetch', e),
        );
      });
    });

  const move = async (pub: unknown, locator: Locator, modules: unknown[], force: boolean) => {
    const old = pool._currentFrame;
    const from = last?.locator.href;
    const changing = !!old && from !== undefined && from !== locator.href;
    const ahead = pool.pool.get(locator.href);
    const alreadyShown = !!ahead && shownAhead.delete(ahead);
    if (changing && !alreadyShown) keepShownWhileHidden(old);
    try {
      await run(pub, locator, modules, force, false);
      last = { pub, locator, modules };
    } finally {
      if (changing && !alreadyShown) concealUnlessCurrent(old, pool);
    }
    if (changing || force || from === undefined) prepare(++preparing);
  };

  pool.update = (pub, locator, modules, force = false) => {
    const step = chain.then(() => move(pub, locator, modules, force));
    chain = step.catch(() => {});
    return step;
  };
}

/**
 * The pool hides the old frame first thing in a move; its styles are put back at once, in the
 * same task, so the old screen stays until the new frame is shown. Its messages still stop.
 */
function keepShownWhileHidden(fm: FrameManager): void {
  const hide = fm.hide;
  const patched = fm as FrameManager & { hide: () => Promise<void> };
  patched.hide = function (this: FrameManager) {
    const done = hide.call(this);
    try {
      this.iframe.style.removeProperty('visibility');
      this.iframe.style.removeProperty('opacity');
    } catch {
      // destroyed meanwhile
    }
    return done;
  };
}

function concealUnlessCurrent(fm: FrameManager, pool: PoolInside): void {
  delete (fm as Partial<Pick<FrameManager, 'hide'>>).hide;
  if (pool._currentFrame === fm) return;
  try {
    fm.iframe.style.visibility = 'hidden';
    fm.iframe.style.opacity = '0';
  } catch {
    // destroyed meanwhile
  }
}
