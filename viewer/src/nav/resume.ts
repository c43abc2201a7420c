// The offer to resume at the stored place, and keeping that place while reading. What it holds
// is the open book's (`offer`), cleared when the book closes and when its view is loaded.

import { readBookData, writeBookData } from '../bookdata';
import { reading, whenBookSet } from '../state';
import { goToLocation } from '../epub/layout';
import { pageCounter } from '../pages/counter';
import { DONE, setStatus } from '../status';
import { recordEvent } from '../usage';
import { parsePlace, resumeQuestion, resumeWanted, type LocationRecord } from './logic';
import { placeRecord, toLocator } from './place';

const $ = (id: string) => document.getElementById(id);
const RESUME_SAVE_MS = 800;

/** The open book's offer and the save of its place. */
const offer: {
  /** The prompt is up, or waits for the pages to be counted. */
  pending: boolean;
  /** The place stored when the book's view was loaded. */
  stored: LocationRecord | null;
  /** The navigator whose load has decided about the offer; saves wait until then. */
  decidedFor: unknown;
  saveTimer: ReturnType<typeof setTimeout> | undefined;
  /** The save the timer will make, to be made at once when the book goes. */
  pendingSave: (() => void) | null;
} = { pending: false, stored: null, decidedFor: null, saveTimer: undefined, pendingSave: null };

/** No save waits any longer. */
function dropSave(): void {
  clearTimeout(offer.saveTimer);
  offer.pendingSave = null;
}

export function scheduleResumeSave(): void {
  if (offer.pending) return;
  const nav = reading.nav;
  // Until the offer for this book is decided, the stored place is the one to offer.
  if (!nav || offer.decidedFor !== nav) return;
  clearTimeout(offer.saveTimer);
  // The place as it is now stands in for one that cannot be read when the save comes: the library
  // screen may cover the reader by then.
  const seen = placeRecord();
  offer.pendingSave = () => {
    offer.pendingSave = null;
    if (offer.pending || reading.nav !== nav) return;
    const place = placeRecord() ?? seen;
    if (place) writeBookData('resume', JSON.stringify(place));
  };
  offer.saveTimer = setTimeout(() => offer.pendingSave?.(), RESUME_SAVE_MS);
}

/** Writes a place still waiting to be saved now: the book is going, and its place with it. */
export function flushResumeSave(): void {
  clearTimeout(offer.saveTimer);
  offer.pendingSave?.();
}

function hidePrompt(): void {
  const ask = $('resume-ask');
  if (ask) ask.hidden = true;
}

export function dismissResume(): void {
  if (!offer.pending) return;
  offer.pending = false;
  hidePrompt();
  scheduleResumeSave();
}

/**
 * Shows the prompt once every chapter is counted (or known unreadable). A chapter counted again
 * while it is shown moves the page it names.
 */
export function tryOfferResume(): void {
  const ask = $('resume-ask');
  if (!offer.pending || !ask || !pageCounter.settled()) return;
  const p = pageCounter.pageOfLocation(offer.stored);
  if (p === undefined) return;
  const text = $('resume-ask-text');
  if (text) text.textContent = resumeQuestion(p);
  if (!ask.hidden) return;
  ask.hidden = false;
  whenBookSet(() => recordEvent('resume_shown'));
}

/** The end of an EPUB load: decide whether to offer resuming at the stored place. */
export function offerResume(): void {
  dropSave();
  offer.decidedFor = reading.nav;
  offer.stored = parsePlace(readBookData('resume'));
  const first = pageCounter.hrefs[0] ?? reading.positions[0]?.href ?? '';
  offer.pending = resumeWanted(offer.stored, first);
  hidePrompt();
  if (offer.pending) tryOfferResume();
}

export function answerResume(yes: boolean): void {
  recordEvent('resume', { a: yes ? 'yes' : 'no' });
  const stored = offer.stored;
  dismissResume();
  if (yes && stored) void goToLocation(toLocator(stored));
  else if (!yes) setStatus(DONE);
}

/** The stored place of this book now (the scroll view starts there without a place). */
export function storedResumePlace(): LocationRecord | null {
  return parsePlace(readBookData('resume'));
}

/** The book closes, or a new one's view is loaded: no prompt, no stored place decided yet. */
export function resetForBook(): void {
  offer.pending = false;
  offer.stored = null;
  offer.decidedFor = null;
  dropSave();
  hidePrompt();
}
