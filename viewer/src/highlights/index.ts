// Highlights in the EPUB views, registered as a feature: the painting of frames and of the
// continuous-scroll view's chapters, the menu and the panel.

import { reading } from '../state';
import { registerFeature } from '../features';
import { installFrame, paintAllFrames, paintFrame, paintHref } from './frames';
import { closeMenu, menuShown, renderMenuColors, wireMenu } from './menu';
import { renderList, scrollRepaint, wirePanel } from './panel';
import { loadList, unloadList } from './state';

const FIRST_PAINT_MS = 600;

/** An EPUB has been shown: its list is read and its frames painted a little later. */
function loadForBook(): void {
  loadList();
  renderList();
  const { opening, nav } = reading;
  setTimeout(() => {
    if (reading.opening === opening && reading.nav === nav) paintAllFrames();
  }, FIRST_PAINT_MS);
}

registerFeature({
  panels: [{ id: 'highlight-panel', opener: 'highlight-btn', menu: 'highlight-menu', openerExpands: false }],
  onStartup() {
    scrollRepaint.redecorate = () => reading.scrollView?.redecorate();
    wireMenu();
    wirePanel();
    renderMenuColors();
  },
  menuShown,
  closeMenu,
  installFrameRules: installFrame,
  onFrameLoaded(win, belongs) {
    installFrame(win);
    if (belongs) paintFrame(win);
  },
  afterLoad: loadForBook,
  onTeardown: unloadList,
  decorateScroll: paintHref,
  // The book frames carry the search marks too: they are repainted with the scroll view, so no
  // stale marks stay behind.
  onSearchChanged: paintAllFrames,
});
