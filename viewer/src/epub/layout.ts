// The reading place and everything that changes the layout: the serialised chain of
// layout changes, preference submission, the column rule, view modes, the view
// buttons' marking, and page turns.

import { Locator, LocatorLocations } from '@readium/shared';
import { firstHook, notify } from '../features';
import { errorMessage, setStatus } from '../status';
import { inScroll, reading, setMode, setScrollPending } from '../state';
import {
  countReaderMove,
  epubView,
  finishLayoutChange,
  keepMove,
  nextNavToken,
  notePlaceHeld,
  queueLayoutChange,
  setFontStepping,
  setLayoutChain,
  setPlaceReturn,
  setSubmittedCols,
  takeSettledChanges,
} from './view-state';
import type { NavPreferences, ViewMode } from '../types';
import { holdTextPlace, noteTextPlace, placeAfterChange, releaseTextPlace, screenOfOffset } from './textplace';
import { occurrenceOffset } from '../text/anchor';
import { THEMES, fontSizeLabel, positionAt, progressionOf, stepFontSize, wantedColumnCount } from './rules';
import { tooNarrow } from '../toolbar';

const STOP_NOTICE = '조판이 바뀌어 읽어주기를 멈췄습니다';
const SETTLE_MS = 900;
const RETRY_MS = 250;
const TURN_TIMEOUT_MS = 3000;
/** A frame's layout counts as settled once it looks the same this many times in a row. */
const REST_LOOKS = 3;
const REST_LOOK_MS = 100;
const REST_MAX_LOOKS = 30;
/** The longest wait for a frame's animation frame before a look is taken anyway. */
const PAINT_WAIT_MS = 500;
/** Moves made to bring the held text back on screen, each after the layout has settled. */
const RETURN_TRIES = 3;

const $ = (id: string) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

/** The navigator frame the reader sees: non-zero width, not hidden. */
export function visibleFrame(): HTMLIFrameElement | undefined {
  const container = $('reader-container');
  if (!container) return undefined;
  for (const f of Array.from(container.querySelectorAll('iframe'))) {
    if (f.getBoundingClientRect().width <= 0) continue;
    const view = f.ownerDocument.defaultView;
    if (view && view.getComputedStyle(f).visibility === 'hidden') continue;
    return f;
  }
  return undefined;
}

function makeLocator(href: string, type: string, progression: number, position: number | undefined): Locator {
  return new Locator({
    href,
    type,
    locations: new LocatorLocations({ progression, ...(position !== undefined ? { position } : {}) }),
  });
}

/** The reader's place: href, type, progression within the chapter and position. */
export function currentLocation(): Locator | undefined {
  const sv = reading.scrollView;
  if (sv) {
    const p = sv.currentLocator();
    if (!p) return undefined;
    const pos = positionAt(reading.positions, p.href, p.progression);
    return makeLocator(p.href, 'application/xhtml+xml', p.progression, pos?.locations?.position);
  }
  const nav = reading.nav;
  const loc = nav?.currentLocator;
  if (!nav || !loc) return undefined;
  const frame = visibleFrame();
  const doc = frame?.contentDocument;
  if (!frame || !doc) return undefined;
  const el = doc.scrollingElement ?? doc.documentElement;
  const win = frame.contentWindow;
  const p = el && win ? progressionOf(el, !!nav.settings.scroll, win.innerWidth) : 0;
  return makeLocator(loc.href, loc.type || 'application/xhtml+xml', p, loc.locations?.position);
}

/**
 * Moves the navigator without animation, retrying a refused move every 250 ms. A newer
 * request, a queued layout change or a missing navigator stops the remaining tries.
 * Resolves with whether the navigator accepted the move.
 */
export function goWithRetry(locator: Locator, tries = 4): Promise<boolean> {
  const token = nextNavToken();
  return new Promise((resolve) => {
    const attempt = (left: number) => {
      const nav = reading.nav;
      if (!nav || left <= 0 || epubView.pending > 0 || token !== epubView.navToken) return resolve(false);
      nav.go(locator, false, (ok) => {
        if (ok) return resolve(true);
        if (token !== epubView.navToken) return resolve(false);
        setTimeout(() => attempt(left - 1), RETRY_MS);
      });
    };
    attempt(tries);
  });
}

/** The view is being built or laid out again: a move now would land on a layout about to go. */
function viewBusy(): boolean {
  if (epubView.pending > 0) return true;
  if (!inScroll()) return false;
  const sv = reading.scrollView;
  return !sv || !!sv.busy;
}

function holdPlace(shown: { win: Window; href: string } | null): void {
  holdTextPlace(shown);
  notePlaceHeld();
}

/**
 * The reader moved: a place held for a layout change is no longer where to come back to, and
 * the screen the move shows is noted afresh (a held place would otherwise outlive the move and
 * be brought back by a later layout change).
 */
function readerMoved(): void {
  notify('onReaderMove');
  countReaderMove();
  releaseTextPlace();
}

export function goToLocation(locator: Locator): Promise<boolean> | void {
  readerMoved();
  if (viewBusy()) {
    keepMove(locator);
    return;
  }
  keepMove(null);
  const sv = reading.scrollView;
  if (sv) {
    const [href, frag] = locator.href.split('#');
    const fragment = frag || locator.locations?.fragments?.[0];
    void sv.goToLocator(href, locator.locations?.progression ?? 0, fragment || undefined);
    return;
  }
  return goWithRetry(locator, 20);
}

/** Carries out the move kept while the view was busy, once it no longer is; whether there was one. */
export function carryOutKeptMove(): boolean {
  const move = epubView.keptMove;
  if (!move || viewBusy()) return false;
  void goToLocation(move);
  return true;
}

/**
 * Shows the screen that holds the `nth` occurrence of `needle` in chapter `href`, once that
 * chapter is the one shown; whether it was found.
 */
export async function showOccurrence(href: string, needle: string, nth: number): Promise<boolean> {
  if (viewBusy()) return false;
  const sv = reading.scrollView;
  if (sv) return sv.goToOccurrence(href, needle, nth);
  const shown = shownDocument();
  if (!shown || shown.href !== href) return false;
  const offset = occurrenceOffset(shown.win.document, needle, nth);
  return offset !== null && showTextAt(href, offset);
}

/**
 * Shows the screen of the paginated frames that holds the character at text offset `offset`
 * of chapter `href`, once that chapter is the one shown; whether it could be found.
 */
export async function showTextAt(href: string, offset: number): Promise<boolean> {
  const moves = epubView.readerMoves;
  // The navigator may still be moving to the place it was sent to: measured at rest, again
  // after each move, until the text is on the screen shown.
  for (let tries = 0; tries < RETURN_TRIES; tries++) {
    const shown = shownDocument();
    if (!shown || shown.href !== href) return false;
    await layoutAtRest(shown.win);
    if (epubView.readerMoves !== moves || epubView.pending > 0) return false;
    const screen = screenOfOffset(shown.win, offset);
    if (!screen) return false;
    if (!screen.moved) return true;
    await goWithRetry(makeLocator(href, 'application/xhtml+xml', screen.progression, undefined), 4);
  }
  return false;
}

/** A later move of another kind (a page number) is kept instead. */
export function dropKeptMove(): void {
  keepMove(null);
}

/** A move is waiting for the view to be ready. */
export const moveKept = () => epubView.keptMove !== null;

/** The paginated frame the reader sees and the reading-order item it shows. */
function shownDocument(): { win: Window; href: string } | null {
  if (inScroll()) return null;
  // The navigator's current frame: the frames it keeps ready beside it may still count as visible.
  const win = reading.nav?.frames()[0] ?? visibleFrame()?.contentWindow;
  const href = reading.nav?.currentLocator?.href;
  return win && href ? { win, href } : null;
}

/** Notes the text that begins the screen (after each move of the paginated view). */
export function noteReadingPlace(): void {
  noteTextPlace(shownDocument());
}

/** The window is being resized: the place noted before it is the one to come back to. */
export function holdReadingPlace(): void {
  holdPlace(null);
}

/**
 * Resolves after the frame's next animation frame (or a bounded wait, for a frame that paints
 * none): the navigator's frame scripts snap the scroll offset to a screen in an animation frame
 * after the frame's size changes, so a look taken before it would see an offset about to move.
 */
function afterFramePaint(win: Window): Promise<void> {
  return new Promise<void>((done) => {
    const timer = setTimeout(done, PAINT_WAIT_MS);
    try {
      win.requestAnimationFrame(() => {
        clearTimeout(timer);
        done();
      });
    } catch {
      // A frame gone meanwhile: the timer ends the wait.
    }
  });
}

/**
 * Resolves once the frame's layout has stopped changing (its width, scroll width, offset and
 * zoom the same over a few looks, each after the frame has painted), or after a bounded time:
 * the navigator applies a new column count or font size over the frames after its preferences
 * are taken, and snaps the frame's offset to a screen when it has.
 */
async function layoutAtRest(win: Window): Promise<void> {
  const look = () => {
    try {
      const el = win.document.scrollingElement;
      const body = win.document.body;
      const zoom = body ? (win.getComputedStyle(body) as CSSStyleDeclaration & { zoom?: string }).zoom : '';
      return `${win.innerWidth}:${el?.scrollWidth}:${win.scrollX}:${zoom}`;
    } catch {
      return '';
    }
  };
  let last = look();
  let same = 0;
  for (let looks = 0; same < REST_LOOKS && looks < REST_MAX_LOOKS; looks++) {
    await new Promise((r) => setTimeout(r, REST_LOOK_MS));
    await afterFramePaint(win);
    const now = look();
    same = now === last ? same + 1 : 0;
    last = now;
  }
}

/**
 * Once the layout has changed: shows the screen that holds the text that began the screen
 * before, else goes to `fallback` (a progression noted before the change). Nothing is held in
 * the scroll view, which keeps its own place; a move the reader made since the change began is
 * where to stay.
 */
export function returnToHeldPlace(fallback?: Locator, keepAfter = false): Promise<void> {
  // A return still under way for an earlier hold would bring back that change's place with its
  // fallback (a chapter the reader has left): this change's own return replaces it.
  const running = epubView.returning;
  if (running?.hold === epubView.holds) return running.done;
  const run = { hold: epubView.holds, done: Promise.resolve() };
  run.done = goBackToHeldPlace(fallback, keepAfter, run.hold).finally(() => {
    if (epubView.returning === run) setPlaceReturn(null);
  });
  setPlaceReturn(run);
  return run.done;
}

async function goBackToHeldPlace(fallback: Locator | undefined, keepAfter: boolean, hold: number): Promise<void> {
  /** A later layout change held the place again: its own return takes over from here. */
  const outdated = () => hold !== epubView.holds;
  const movedSinceHeld = () => epubView.readerMoves !== epubView.movesWhenHeld;
  for (let tries = 0; tries < RETURN_TRIES; tries++) {
    const shown = shownDocument();
    if (inScroll() || movedSinceHeld()) break;
    if (!shown) {
      if (tries === 0 && fallback) await goWithRetry(fallback, 4);
      if (outdated()) return;
      break;
    }
    await layoutAtRest(shown.win);
    if (outdated()) return;
    // A later change will come back here when it is done.
    if (epubView.pending > 0) return;
    if (movedSinceHeld()) break;
    const now = shownDocument();
    // Another chapter shown than the one the change began in: the navigator was moved there
    // meanwhile, and going back would undo that move.
    if (fallback && now && now.href !== fallback.href) break;
    const place = placeAfterChange(now);
    if (!place) {
      if (tries === 0 && fallback) await goWithRetry(fallback, 4);
      if (outdated()) return;
      break;
    }
    if (!place.moved) break;
    await goWithRetry(makeLocator(place.href, 'application/xhtml+xml', place.progression, undefined), 4);
    if (outdated()) return;
  }
  releaseTextPlace(keepAfter && !inScroll() && !movedSinceHeld());
  noteReadingPlace();
}

interface RelayoutOptions {
  relayout?: boolean;
}

/** Runs a layout change after every earlier one; the reading place is restored after the last. */
export function withRelayout(change: () => unknown, opts: RelayoutOptions = {}): Promise<void> {
  notify('onLayoutChanging', STOP_NOTICE);
  if (epubView.pending === 0) holdPlace(shownDocument());
  queueLayoutChange(currentLocation, opts.relayout === false);
  const run = epubView.chain.then(async () => {
    try {
      await change();
    } catch (e) {
      setStatus('error: ' + errorMessage(e));
    }
    if (finishLayoutChange() === 0) settle();
  });
  setLayoutChain(run);
  return run;
}

function settle() {
  const { noted: place, skipRelayout: skip } = takeSettledChanges();
  const steppedFont = epubView.fontStepping;
  setFontStepping(false);
  refreshViewMarking();
  if (inScroll()) {
    releaseTextPlace();
    if (!skip) {
      setTimeout(() => {
        if (epubView.pending === 0) void reading.scrollView?.relayout();
      }, SETTLE_MS);
    }
    carryOutKeptMove();
    return;
  }
  if (carryOutKeptMove()) releaseTextPlace();
  else void returnToHeldPlace(place, steppedFont);
  setTimeout(() => {
    if (epubView.pending !== 0) return;
    notify('measureCurrent', reading.nav?.currentLocator?.href);
    notify('updatePageDisplay');
    markViewButtons();
    notify('measureAll');
  }, SETTLE_MS);
}

async function submit(p: NavPreferences) {
  if (reading.nav) await reading.nav.submitPreferences(p);
}

function submitPreferences(p: NavPreferences, opts?: RelayoutOptions): Promise<void> {
  return withRelayout(() => submit(p), opts);
}

/** Column count and the narrow-window notice for the current window width. */
export function applyColumnRule(win: Window = window): Promise<void> | undefined {
  const width = win.innerWidth;
  const notice = $('too-narrow');
  if (notice) notice.hidden = !tooNarrow(width);
  const want = wantedColumnCount(reading.mode, inScroll(), width);
  if (reading.nav && !inScroll() && want !== epubView.submittedCols) {
    setSubmittedCols(want);
    return withRelayout(() => submit({ columnCount: want }));
  }
  return undefined;
}

export function changeFontSize(step: 1 | -1): Promise<void> {
  setFontStepping(true);
  return withRelayout(async () => {
    const next = stepFontSize(reading.nav?.settings.fontSize ?? null, step);
    await submit({ fontSize: next });
    notify('onUsageEvent', 'font_change', { size: next });
    const label = $('font-size-label');
    if (label) label.textContent = fontSizeLabel(reading.nav?.settings.fontSize ?? next);
  });
}

function markOption(selector: string, attr: string, value: string) {
  for (const b of Array.from(document.querySelectorAll<HTMLElement>(selector))) {
    const on = b.dataset[attr] === value;
    b.classList.toggle('active', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

/** The theme chosen last: the next book's page opens in it, as the panel around it does. */
let chosenTheme = 'light';

/** The colour preferences a new navigator starts with: those of the theme chosen last. */
export function themePreferences(): { backgroundColor?: string; textColor?: string } {
  const theme = THEMES[chosenTheme];
  const out: { backgroundColor?: string; textColor?: string } = {};
  if (theme?.backgroundColor) out.backgroundColor = theme.backgroundColor;
  if (theme?.textColor) out.textColor = theme.textColor;
  return out;
}

export function chooseTheme(name: string): Promise<void> | undefined {
  const theme = THEMES[name];
  if (!theme) return undefined;
  chosenTheme = name;
  const container = $('reader-container');
  if (container) container.style.background = theme.container;
  markOption('.vs-opt[data-theme]', 'theme', name);
  return submitPreferences({ backgroundColor: theme.backgroundColor, textColor: theme.textColor });
}

export function chooseFontFamily(value: string): Promise<void> {
  return submitPreferences({ fontFamily: value ? value : null });
}

export function chooseLineHeight(value: string): Promise<void> {
  const n = Number(value);
  return submitPreferences({ lineHeight: value && Number.isFinite(n) ? n : null });
}

/** Which view button is marked: scroll, or the column count the navigator actually uses. */
export function markedView(): ViewMode {
  if (reading.mode === 'scroll' || inScroll()) return 'scroll';
  return reading.nav?.settings.columnCount === 1 ? '1col' : '2col';
}

export function markViewButtons(): void {
  if (typeof document === 'undefined') return;
  markOption('.vs-opt[data-view]', 'view', markedView());
}

let markingToken = 0;
const nextFrame = (cb: () => void) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(cb, 16);

/**
 * The navigator applies a column change over the following frames; keep the marking in
 * step for at most 41 frames, stopping once its column count has moved.
 */
export function refreshViewMarking(): void {
  const token = ++markingToken;
  const start = reading.nav?.settings.columnCount;
  let left = 41;
  const tick = () => {
    if (token !== markingToken) return;
    markViewButtons();
    if (reading.nav?.settings.columnCount !== start) return;
    if (--left > 0) nextFrame(tick);
  };
  nextFrame(tick);
}

async function enterScroll(): Promise<boolean> {
  const enter = firstHook('enterScroll');
  if (!enter) return false;
  await enter();
  return true;
}

async function leaveScroll(): Promise<void> {
  const leave = firstHook('leaveScroll');
  if (leave) return leave();
  setScrollPending(false);
}

export function chooseView(mode: ViewMode): Promise<void> {
  notify('onUsageEvent', 'view_change', { mode });
  const previous = reading.mode;
  setMode(mode);
  markOption('.vs-opt[data-view]', 'view', mode);
  if (mode === 'scroll') {
    setScrollPending(true);
    epubView.showUnsettled();
    void submitPreferences({ scroll: true }, { relayout: false });
    void applyColumnRule();
    return withRelayout(
      async () => {
        if (!(await enterScroll())) {
          // No continuous-scroll view in this build: stay paginated.
          console.warn('scroll view unavailable; staying paginated');
          setScrollPending(false);
          setMode(previous === 'scroll' ? '2col' : previous);
          await submit({ scroll: false });
          setSubmittedCols(0);
          void applyColumnRule();
        }
      },
      { relayout: false },
    );
  }
  return withRelayout(
    async () => {
      await leaveScroll();
      await submit({ scroll: false });
      setSubmittedCols(0);
      void applyColumnRule();
    },
    { relayout: false },
  );
}

const TURN_NAME = { 1: 'next', [-1]: 'prev' } as const;

/** A page turn of the navigator itself, with the warnings for a silent or refusing navigator. */
function navTurn(dir: 1 | -1): void {
  const nav = reading.nav;
  if (!nav) return;
  const name = TURN_NAME[dir];
  let answered = false;
  const timer = setTimeout(() => {
    if (!answered) console.warn(`넘김(${name}) 응답 없음 — navigator가 3초 안에 답하지 않았다`);
  }, TURN_TIMEOUT_MS);
  const cb = (ok: boolean) => {
    answered = true;
    clearTimeout(timer);
    if (!ok) console.warn(`넘김(${name}) 거절 — 책의 끝이거나 앞 넘김 처리 중`);
  };
  if (dir > 0) nav.goForward(true, cb);
  else nav.goBackward(true, cb);
}

/** Next (1) or previous (-1) page of whatever view is active. */
export function turnPage(dir: 1 | -1): void {
  readerMoved();
  const hooks = reading.scrollHooks ?? reading.activeHooks;
  if (hooks) {
    void (dir > 0 ? hooks.next() : hooks.prev());
    return;
  }
  navTurn(dir);
}
