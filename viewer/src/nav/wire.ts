// Page numbering, the navigation aids and the continuous-scroll view, registered as one
// feature of the reading view and the page shell.

import { Locator, LocatorLocations } from '@readium/shared';
import { clearScrollView, inScroll, reading, setScrollPending, setScrollView } from '../epub/state';
import { firstHook, registerFeature } from '../features';
import { carryOutKeptMove, currentLocation, goWithRetry, markViewButtons, moveKept } from '../epub/layout';
import { closePanels, setPageNumbering, togglePanel } from '../epub/controls';
import { paintDocument } from '../highlights/paint';
import { pageCounter } from '../pages/counter';
import { ContinuousScrollView } from '../scroll/view';
import { setPage } from '../shell';
import { DONE, LOADING, setStatus } from '../status';
import { buildToc } from './contents';
import { clearSearch, currentSearchTerm, runSearch } from './search';
import { refreshBookmarkButton, renderBookmarks, toggleCurrentBookmark } from './bookmarks';
import { answerResume, dismissResume, offerResume, resetForBook, scheduleResumeSave, storedResumePlace, tryOfferResume } from './resume';

const $ = (id: string) => document.getElementById(id);
const FIRST_MEASURE_TRIES = 10;
const FIRST_MEASURE_GAP_MS = 400;
const LEAVE_SETTLE_MS = 300;

/** What the scroll view paints into each mounted chapter: a feature's painter, else the search marks. */
function decorateScroll(win: Window, href: string): void {
  const paint = firstHook('decorateScroll');
  if (paint) paint(win, href);
  else paintDocument(win, [], currentSearchTerm());
}

let scrollView: ContinuousScrollView | null = null;

async function enterScroll(): Promise<void> {
  const nav = reading.nav;
  const host = reading.host;
  const pub = reading.pub;
  const container = document.getElementById('reader-container');
  if (scrollView || !nav || !pub || !host || !container) {
    setScrollPending(false);
    return;
  }
  setStatus(LOADING);
  const noted = currentLocation();
  setPage(0, 0, false);
  host.classList.add('offscreen');
  const view = new ContinuousScrollView({
    container,
    pub,
    hrefs: pageCounter.hrefs.length ? pageCounter.hrefs : pub.readingOrder.items.map((l) => l.href),
    styleDoc: () => reading.nav?.frames()[0]?.document,
    decorate: decorateScroll,
    onPosition: (p) => {
      if (scrollView !== view) return;
      setPage(p.page, p.total, p.settled);
      if (p.settled) {
        scheduleResumeSave();
        refreshBookmarkButton();
      }
    },
    onReady: () => void carryOutKeptMove(),
  });
  scrollView = view;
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
  if (moveKept()) carryOutKeptMove();
  else if (noted) view.goToLocator(noted.href, noted.locations?.progression ?? 0);
  else if (place) view.goToLocator(place.href, (place as { progression?: number }).progression ?? 0);
  setStatus(DONE);
}

async function leaveScroll(): Promise<void> {
  setScrollPending(false);
  const view = scrollView;
  if (!view) return;
  const place = view.currentLocator();
  view.destroy();
  scrollView = null;
  clearScrollView();
  reading.host?.classList.remove('offscreen');
  // Counts made before the scroll view may belong to another layout; measure again.
  pageCounter.signature = '';
  if (!place) return;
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
    for (let waited = 0; reading.pending > 0 && waited < 10_000; waited += 100) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, LEAVE_SETTLE_MS));
    if (reading.nav === nav && !inScroll() && reading.pending === 0) await goWithRetry(target, 20);
  })();
}

function destroyScroll(): void {
  if (!scrollView) return;
  scrollView.destroy();
  scrollView = null;
  clearScrollView();
}

/** The scroll view, while it exists (tests and the highlight painter read it). */
export const currentScrollView = () => scrollView;

function firstMeasurements(): void {
  const nav = reading.nav;
  let tries = 0;
  const attempt = () => {
    if (reading.nav !== nav || !nav) return;
    pageCounter.measureCurrent(nav.currentLocator?.href);
    pageCounter.updatePageDisplay();
    if (pageCounter.anyCounted()) {
      markViewButtons();
      void pageCounter.measureAll();
    } else if (++tries < FIRST_MEASURE_TRIES) {
      setTimeout(attempt, FIRST_MEASURE_GAP_MS);
    }
  };
  attempt();
}

let wired = false;
function wireNavigation(): void {
  if (wired) return;
  wired = true;
  const on = (id: string, ev: string, fn: (e: Event) => void) => $(id)?.addEventListener(ev, fn);
  on('toc-btn', 'click', () => void togglePanel('toc-panel', buildToc));
  on('toc-close', 'click', () => {
    const p = $('toc-panel');
    if (p) p.hidden = true;
  });
  const search = () => void runSearch(($('search-input') as HTMLInputElement | null)?.value ?? '');
  on('search-btn', 'click', search);
  on('search-input', 'keydown', (e) => {
    if ((e as KeyboardEvent).key !== 'Enter') return;
    e.preventDefault();
    const toolbar = $('toolbar');
    if (toolbar?.classList.contains('more-open')) closePanels();
    search();
  });
  on('search-close', 'click', () => {
    const p = $('search-panel');
    if (p) p.hidden = true;
    clearSearch();
  });
  on('bookmark-btn', 'click', toggleCurrentBookmark);
  on('scrap-btn', 'click', () => void togglePanel('scrap-panel', renderBookmarks));
  on('scrap-close', 'click', () => {
    const p = $('scrap-panel');
    if (p) p.hidden = true;
  });
  on('resume-ask-yes', 'click', () => answerResume(true));
  on('resume-ask-no', 'click', () => answerResume(false));
}

registerFeature({
  onStartup() {
    pageCounter.onCounted = tryOfferResume;
    setPageNumbering({
      first: () => pageCounter.first(),
      last: () => pageCounter.last(),
      goto: (n) => pageCounter.goToPageNumber(n),
    });
    wireNavigation();
  },
  onBookOpening(kind) {
    // Only the EPUB view counts pages and offers to resume.
    if (kind === 'book') return;
    pageCounter.clear();
    resetForBook();
  },
  onTeardown: destroyScroll,
  onViewCleared: clearSearch,
  measureCurrent: (href) => pageCounter.measureCurrent(href),
  updatePageDisplay: () => pageCounter.updatePageDisplay(),
  measureAll: () => pageCounter.measureAll(),
  onReaderMove: dismissResume,
  onPositionChanged: () => {
    if (inScroll()) return;
    scheduleResumeSave();
    refreshBookmarkButton();
  },
  afterLoad: () => {
    resetForBook();
    pageCounter.reset(reading.positions, reading.bookId, reading.bookKey);
    pageCounter.updatePageDisplay();
    firstMeasurements();
  },
  offerResume,
  enterScroll,
  leaveScroll,
  onSearchChanged: () => scrollView?.redecorate(),
});

/** Page-side handles for browser tests and the benchmark. */
declare global {
  interface Window {
    __pages?: unknown;
  }
}
if (typeof window !== 'undefined') {
  window.__pages = { pageCounter, currentScrollView, reading };
}
