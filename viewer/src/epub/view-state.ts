// The EPUB view's own state, kept apart from the open book (state.ts): its queue of layout
// changes, the token of its latest navigator move, the column count it last submitted, the time
// of the last context menu in a frame, and what keeps the reading place across layout changes
// (epub/layout.ts). Only the named functions below change it.

import type { Locator } from '@readium/shared';
import { forgetTextPlace } from './textplace';

interface EpubViewState {
  /** Column count last submitted to the navigator; 0 = none. */
  submittedCols: number;
  /** The queued layout changes, each run after the one before. */
  chain: Promise<void>;
  /** Layout changes queued and not yet finished. */
  pending: number;
  /** The place before the first of the queued changes, gone back to once they are done. */
  noted: Locator | undefined;
  /** One of the queued changes asked that the scroll view not be laid out again after them. */
  skipRelayout: boolean;
  /** Bumped by each move of the navigator and when it goes; an older move's retries stop. */
  navToken: number;
  /** Time of the last context menu opened in a frame (taps right after it do not turn). */
  lastContextMenu: number;
  /** The latest move asked for while the view was busy, carried out once it is ready. */
  keptMove: Locator | null;
  /** The reader's moves so far, and how many there were when the place was last held. */
  readerMoves: number;
  movesWhenHeld: number;
  /** Layout changes that held the place so far: a return begun for an earlier one is outdated. */
  holds: number;
  /** The return to the held place under way, and the hold it brings back. */
  returning: PlaceReturn | null;
  /**
   * A font step is among the changes being made. Steps in a row are one gesture: each keeps the
   * text the reader was at when the first began, where noting the screen's first character after
   * each would drift further from it at every step.
   */
  fontStepping: boolean;
  /** Shows the page display's "/ –" state while the scroll view is being built (set by the view). */
  showUnsettled: () => void;
}

interface PlaceReturn {
  hold: number;
  done: Promise<void>;
}

const nothingShown = () => {};

const state: EpubViewState = {
  submittedCols: 0,
  chain: Promise.resolve(),
  pending: 0,
  noted: undefined,
  skipRelayout: false,
  navToken: 0,
  lastContextMenu: 0,
  keptMove: null,
  readerMoves: 0,
  movesWhenHeld: 0,
  holds: 0,
  returning: null,
  fontStepping: false,
  showUnsettled: nothingShown,
};

export const epubView: Readonly<EpubViewState> = state;

/** A navigator starts: no columns submitted to it yet. */
export function startNavigatorLayout(): void {
  state.submittedCols = 0;
}

/**
 * The navigator is gone: its moves' retries stop, no columns are submitted, a move kept for it
 * is dropped, a return to its held place under way is outdated and its text place forgotten.
 */
export function endNavigatorLayout(): void {
  state.navToken++;
  state.submittedCols = 0;
  state.keptMove = null;
  state.holds++;
  state.movesWhenHeld = state.readerMoves;
  state.returning = null;
  state.fontStepping = false;
  state.showUnsettled = nothingShown;
  forgetTextPlace();
}

export function setSubmittedCols(cols: number): void {
  state.submittedCols = cols;
}

/** A layout change is queued behind `run`'s predecessors; the first one notes the place. */
export function queueLayoutChange(place: () => Locator | undefined, skipRelayout: boolean): void {
  if (state.pending === 0) state.noted = place();
  state.pending++;
  if (skipRelayout) state.skipRelayout = true;
}

export function setLayoutChain(run: Promise<void>): void {
  state.chain = run;
}

/** A queued layout change has finished; returns how many are still queued. */
export function finishLayoutChange(): number {
  state.pending--;
  return state.pending;
}

/** Once the queue is empty: what the changes left to do, cleared for the next ones. */
export function takeSettledChanges(): { noted: Locator | undefined; skipRelayout: boolean } {
  const settled = { noted: state.noted, skipRelayout: state.skipRelayout };
  state.noted = undefined;
  state.skipRelayout = false;
  return settled;
}

/** A new move of the navigator: the token that tells whether it is still the latest. */
export function nextNavToken(): number {
  return ++state.navToken;
}

export function noteContextMenu(): void {
  state.lastContextMenu = Date.now();
}

/** The move to carry out once the view is ready (null: none). */
export function keepMove(move: Locator | null): void {
  state.keptMove = move;
}

export function countReaderMove(): void {
  state.readerMoves++;
}

/** The place is held for a layout change: moves and returns are counted from here. */
export function notePlaceHeld(): void {
  state.movesWhenHeld = state.readerMoves;
  state.holds++;
}

export function setPlaceReturn(run: PlaceReturn | null): void {
  state.returning = run;
}

export function setFontStepping(on: boolean): void {
  state.fontStepping = on;
}

export function setUnsettledDisplay(show: () => void): void {
  state.showUnsettled = show;
}
