// The navigation feature: page numbering, the navigation aids (contents, search, bookmarks,
// resume) and the continuous-scroll view (scroll/lifecycle.ts), registered as one feature of the
// reading view and the page shell, and the toolbar buttons that open the aids.

import { inScroll, reading } from '../state';
import { registerFeature } from '../features';
import { markViewButtons } from '../epub/layout';
import { epubView } from '../epub/view-state';
import { setPageNumbering } from '../epub/tools';
import { closePanels, togglePanel } from '../panels';
import { pageCounter } from '../pages/counter';
import { destroyScroll, enterScroll, leaveScroll, scrollView } from '../scroll/lifecycle';
import { buildToc } from './contents';
import { clearSearch, closeSearchResults, runSearch } from './search';
import { refreshBookmarkButton, renderBookmarks, toggleCurrentBookmark } from './bookmarks';
import {
  answerResume,
  dismissResume,
  flushResumeSave,
  offerResume,
  resetForBook,
  scheduleResumeSave,
  tryOfferResume,
} from './resume';

const $ = (id: string) => document.getElementById(id);
const FIRST_MEASURE_TRIES = 10;
const FIRST_MEASURE_GAP_MS = 400;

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
  panels: [
    { id: 'toc-panel', opener: 'toc-btn' },
    { id: 'scrap-panel', opener: 'scrap-btn' },
    { id: 'search-panel', opener: 'search-btn', keepOpen: ['search-box'], focusBack: 'search-input' },
  ],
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
    // Only the EPUB view counts pages.
    if (kind !== 'book') pageCounter.clear();
  },
  onTeardown: () => {
    flushResumeSave();
    resetForBook();
    return destroyScroll();
  },
  onViewCleared() {
    clearSearch();
    closeSearchResults();
  },
  measureCurrent: (href) => pageCounter.measureCurrent(href),
  updatePageDisplay: () => pageCounter.updatePageDisplay(),
  measureAll: () => pageCounter.measureAll(),
  onReaderMove() {
    pageCounter.dropKeptPage();
    dismissResume();
  },
  onPositionChanged: () => {
    if (inScroll()) return;
    scheduleResumeSave();
    refreshBookmarkButton();
  },
  afterLoad: () => {
    resetForBook();
    pageCounter.reset(reading.positions);
    pageCounter.updatePageDisplay();
    firstMeasurements();
  },
  offerResume,
  enterScroll,
  leaveScroll,
  onSearchChanged: () => scrollView()?.redecorate(),
});

/** Page-side handles for browser tests and the benchmark. */
declare global {
  interface Window {
    __pages?: unknown;
  }
}
if (typeof window !== 'undefined') {
  window.__pages = { pageCounter, currentScrollView: scrollView, reading, epubView };
}
