// Highlights in the EPUB views: plugs the painting, the menu and the panel into the reading
// view's seams, the continuous-scroll view's painter and the page's start-up.

import { ext, extendReading, reading } from '../epub/state';
import { navHost } from '../nav/host';
import { currentScrollView, scrollPainting } from '../nav/wire';
import { startupWiring } from '../shell';
import { installFrame, paintAllFrames, paintFrame, paintHref } from './frames';
import { closeMenu, menuShown, renderMenuColors, wireMenu } from './menu';
import { renderList, scrollRepaint, wirePanel } from './panel';
import { hl, loadList } from './state';

const FIRST_PAINT_MS = 600;
let loadGeneration = 0;

/** An EPUB has been shown: its list is read and its frames painted a little later. */
function loadForBook(bookId: string): void {
  loadList(bookId);
  renderList();
  const gen = ++loadGeneration;
  const nav = reading.nav;
  setTimeout(() => {
    if (gen === loadGeneration && reading.nav === nav && hl.bookId === bookId) paintAllFrames();
  }, FIRST_PAINT_MS);
}

function wire(): void {
  const before = {
    afterLoad: ext.afterLoad,
    installFrameRules: ext.installFrameRules,
    onFrameLoaded: ext.onFrameLoaded,
  };
  extendReading({
    highlightMenuShown: menuShown,
    dismissHighlightMenu: closeMenu,
    installFrameRules(win) {
      before.installFrameRules(win);
      installFrame(win);
    },
    onFrameLoaded(win, belongs) {
      before.onFrameLoaded(win, belongs);
      installFrame(win);
      if (belongs) paintFrame(win);
    },
    async afterLoad() {
      await before.afterLoad();
      loadForBook(reading.bookId);
    },
  });
  scrollPainting.decorate = (win, href) => paintHref(win, href);
  // A search begun or cleared repaints the scroll view through this; the book frames carry
  // the same search marks and are repainted with it, so no stale marks stay behind.
  const redecorate = navHost.redecorateScroll;
  navHost.redecorateScroll = () => {
    redecorate();
    paintAllFrames();
  };
  scrollRepaint.redecorate = () => currentScrollView()?.redecorate();
  wireMenu();
  wirePanel();
  renderMenuColors();
}

startupWiring.push(wire);

