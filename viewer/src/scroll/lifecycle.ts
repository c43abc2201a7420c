// Entering, leaving and tearing down the continuous-scroll view, for the navigation feature
// (nav/index.ts registers these as its scroll hooks). The page state holds the view, being built or built.

import { Locator, LocatorLocations } from '@readium/shared';
import { clearScrollView, inScroll, reading, setScrollBuilding, setScrollPending, setScrollView } from '../state';
import { firstHook } from '../features';
import { carryOutKeptMove, currentLocation, goWithRetry, moveKept, showTextAt } from '../epub/layout';
import { epubView } from '../epub/view-state';
import { keepTextPlace, notedTextPlace } from '../epub/textplace';
import { refreshBookmarkButton } from '../nav/bookmarks';
import { scheduleResumeSave, storedResumePlace } from '../nav/resume';
import { pageCounter } from '../pages/counter';
import { setPage } from '../page-display';
import { DONE, LOADING, setStatus } from '../status';
import { ContinuousScrollView } from './view';

const LEAVE_SETTLE_MS = 300;

/** What the scroll view paints into each mounted chapter: the painter a feature offers. */
function decorateScroll(win: Window, href: string): void {
  firstHook('decorateScroll')?.(win, href);
}

/** Each chapter's positions: its share of the book's text. */
function chapterWeights(hrefs: string[]): number[] {
  const counts = new Map<string, number>();
  for (const p of reading.positions) counts.set(p.href, (counts.get(p.href) ?? 0) + 1);
  return hrefs.map((h) => counts.get(h) ?? 0);
}

/** The scroll view, built or being built. */
export const scrollView = () => reading.scrollBuilding ?? reading.scrollView;

export async function enterScroll(): Promise<void> {
  const nav = reading.nav;
  const host = reading.host;
  const pub = reading.pub;
  const container = document.getElementById('reader-container');
  if (scrollView() || !nav || !pub || !host || !container) {
    setScrollPending(false);
    return;
  }
  setStatus(LOADING);
  const noted = currentLocation();
  // The text that began the paginated screen: a progression would begin the scroll view on
  // other text, screens away in a long document.
  const text = notedTextPlace();
  setPage(0, 0, false);
  host.classList.add('offscreen');
  // The navigator waits off screen: not the text assistive technology reads, nor Tab's.
  host.inert = true;
  host.setAttribute('aria-hidden', 'true');
  const hrefs = pageCounter.hrefs.length ? pageCounter.hrefs : pub.readingOrder.items.map((l) => l.href);
  const start = noted?.href ?? storedResumePlace()?.href;
  const view = new ContinuousScrollView({
    container,
    pub,
    hrefs,
    start,
    weights: chapterWeights(hrefs),
    styleDoc: () => reading.nav?.frames()[0]?.document,
    decorate: decorateScroll,
    onPosition: (p) => {
      if (scrollView() !== view) return;
      setPage(p.page, p.total, p.settled);
      if (p.settled) {
        scheduleResumeSave();
        refreshBookmarkButton();
      }
    },
    onReady: () => void carryOutKeptMove(),
  });
  setScrollBuilding(view);
  await view.init();
  if (view.destroyed) return;
  setScrollView(view, {
    next: () => view.step(1),
    prev: () => view.step(-1),
    goto: (n) => view.goToPage(n),
    first: () => view.first(),
    last: () => view.last(),
  });
  // A move asked for while the view was built is carried out once the change is done; the
  // place noted before is then not gone to first.
  const place = noted ?? storedResumePlace();
  const page = pageCounter.takeKeptPage();
  if (moveKept()) carryOutKeptMove();
  else if (page !== null) view.goToPage(page);
  else if (noted && text?.href === noted.href.split('#')[0]) {
    view.goToLocator(noted.href, noted.locations?.progression ?? 0);
    await view.goToText(text.href, text.offset);
  } else if (noted) view.goToLocator(noted.href, noted.locations?.progression ?? 0);
  else if (place) view.goToLocator(place.href, (place as { progression?: number }).progression ?? 0);
  setStatus(DONE);
}

export async function leaveScroll(): Promise<void> {
  setScrollPending(false);
  const view = scrollView();
  if (!view) return;
  const place = view.currentLocator();
  const text = view.textPlace();
  view.destroy();
  clearScrollView();
  reading.host?.classList.remove('offscreen');
  reading.host?.removeAttribute('aria-hidden');
  if (reading.host) reading.host.inert = false;
  // Counts made before the scroll view may belong to another layout; measure again.
  pageCounter.signature = '';
  if (!place) return;
  // The paginated frames come back to the screen that holds this text once laid out.
  if (text) keepTextPlace(text);
  const target = new Locator({
    href: place.href,
    type: 'application/xhtml+xml',
    locations: new LocatorLocations({ progression: place.progression }),
  });
  void goWithRetry(target, 20);
  // While the layout changes queued with leaving are running, moves are not tried; and a
  // move into the chapter already shown can land before its columns are rebuilt. Once
  // the chain is quiet, go there once more.
  const nav = reading.nav;
  void (async () => {
    for (let waited = 0; epubView.pending > 0 && waited < 10_000; waited += 100)
      await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, LEAVE_SETTLE_MS));
    if (reading.nav !== nav || inScroll() || epubView.pending !== 0) return;
    await goWithRetry(target, 20);
    if (text) await showTextAt(text.href, text.offset);
  })();
}

export function destroyScroll(): void {
  const view = scrollView();
  if (!view) return;
  view.destroy();
  clearScrollView();
}
