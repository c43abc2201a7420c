// The offer to resume at the stored place, and keeping that place while reading.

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

let resumePending = false;
let resumeStored: LocationRecord | null = null;
let saveTimer: ReturnType<typeof setTimeout> | undefined;
let pendingSave: (() => void) | null = null;
/** The navigator whose load has decided about the offer; saves wait until then. */
let decidedFor: unknown = null;

export function scheduleResumeSave(): void {
  if (resumePending) return;
  const nav = reading.nav;
  // Until the offer for this book is decided, the stored place is the one to offer.
  if (!nav || decidedFor !== nav) return;
  clearTimeout(saveTimer);
  // The place as it is now stands in for one that cannot be read when the save comes: the library
  // screen may cover the reader by then.
  const seen = placeRecord();
  pendingSave = () => {
    pendingSave = null;
    if (resumePending || reading.nav !== nav) return;
    const place = placeRecord() ?? seen;
    if (place) writeBookData('resume', JSON.stringify(place));
  };
  saveTimer = setTimeout(() => pendingSave?.(), RESUME_SAVE_MS);
}

/** Writes a place still waiting to be saved now: the book is going, and its place with it. */
export function flushResumeSave(): void {
  clearTimeout(saveTimer);
  pendingSave?.();
}

function hidePrompt(): void {
  const ask = $('resume-ask');
  if (ask) ask.hidden = true;
}

export function dismissResume(): void {
  if (!resumePending) return;
  resumePending = false;
  hidePrompt();
  scheduleResumeSave();
}

/**
 * Shows the prompt once every chapter is counted (or known unreadable). A chapter counted again
 * while it is shown moves the page it names.
 */
export function tryOfferResume(): void {
  const ask = $('resume-ask');
  if (!resumePending || !ask || !pageCounter.settled()) return;
  const p = pageCounter.pageOfLocation(resumeStored);
  if (p === undefined) return;
  const text = $('resume-ask-text');
  if (text) text.textContent = resumeQuestion(p);
  if (!ask.hidden) return;
  ask.hidden = false;
  whenBookSet(() => recordEvent('resume_shown'));
}

/** The end of an EPUB load: decide whether to offer resuming at the stored place. */
export function offerResume(): void {
  clearTimeout(saveTimer);
  pendingSave = null;
  decidedFor = reading.nav;
  resumeStored = parsePlace(readBookData('resume'));
  const first = pageCounter.hrefs[0] ?? reading.positions[0]?.href ?? '';
  resumePending = resumeWanted(resumeStored, first);
  hidePrompt();
  if (resumePending) tryOfferResume();
}

export function answerResume(yes: boolean): void {
  recordEvent('resume', { a: yes ? 'yes' : 'no' });
  const stored = resumeStored;
  dismissResume();
  if (yes && stored) void goToLocation(toLocator(stored));
  else if (!yes) setStatus(DONE);
}

/** The stored place of this book now (the scroll view starts there without a place). */
export function storedResumePlace(): LocationRecord | null {
  return parsePlace(readBookData('resume'));
}

/** A new book: no prompt, no stored place decided yet. */
export function resetForBook(): void {
  resumePending = false;
  resumeStored = null;
  decidedFor = null;
  clearTimeout(saveTimer);
  pendingSave = null;
  hidePrompt();
}
