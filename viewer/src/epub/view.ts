// The paginated EPUB view: builds the publication model and the navigator for one
// book, wires the navigator's listeners and the view's own tools (epub/tools.ts) and returns
// the handle through which the toolbar turns its pages and the page shell tears it down again.

import type { ViewContext, ViewHandle } from '../types';
import { UNREADABLE_MANIFEST_TEXT } from '../manifest';
import { buildPublication, createNavigator, readPositions, type NavListeners, type Locator } from './navigator';
import { isRtl } from '../state';
import { anyFeature, notify, notifyInTurn } from '../features';
import { attachNavigator, endReading, inScroll, reading, startReading } from '../state';
import { endNavigatorLayout, epubView, noteContextMenu, setUnsettledDisplay, startNavigatorLayout } from './view-state';
import { fontSizeLabel, writesVertically } from './rules';
import { keyAction, tapZone } from '../turns';
import { linkDestination, sealLinks } from './links';
import { logUrl } from '../book';
import {
  applyColumnRule,
  goToLocation,
  markViewButtons,
  noteReadingPlace,
  refreshViewMarking,
  themePreferences,
  turnPage,
} from './layout';
import { epubHooks, wireEpubTools } from './tools';
import { installPanelClosing } from '../panels';
import { chapterFrameTitle } from './frame-policy';
import { followFocus } from './focus-follow';
import { uniqueDocuments, uniquePositions } from './order';
import { Locator as ModelLocator, LocatorLocations, type Manifest } from '@readium/shared';

const NO_POSITIONS = 'no position list — navigator cannot operate';

/**
 * The navigator creates its frames without a size and sets only the host's width; the
 * frames must fill the host and the host sits centred in the container. The page's style
 * sheet may say the same; these rules only make sure of it. A frame appears at once, never
 * fading in over the navigator's tenth of a second.
 */
const FRAME_RULES =
  '.nav-host{margin-inline:auto}' +
  '.nav-host iframe{position:absolute;inset:0;width:100%;height:100%;border:0;transition:none!important}';

function ensureFrameRules(): void {
  if (document.getElementById('epub-frame-rules')) return;
  const style = document.createElement('style');
  style.id = 'epub-frame-rules';
  style.textContent = FRAME_RULES;
  document.head.appendChild(style);
}

const LOAD_WARN_MS = 15_000;
const CONTEXT_MENU_QUIET_MS = 500;

/** The reading-order item a frame's document belongs to (its href ends the document's address), or -1. */
function readingOrderIndex(win: Window): number {
  let base = '';
  try {
    base = (win.document.baseURI || '').split(/[?#]/)[0];
  } catch {
    return -1;
  }
  const items = reading.pub?.readingOrder.items ?? [];
  return items.findIndex((l) => {
    const href = l.href.split('#')[0];
    return href !== '' && base.endsWith(href);
  });
}

function belongsToReadingOrder(win: Window): boolean {
  return readingOrderIndex(win) >= 0;
}

/** Names a navigator frame by its chapter's place in the reading order. */
function titleFrame(win: Window): void {
  const count = reading.pub?.readingOrder.items.length ?? 0;
  const frame = win.frameElement;
  if (frame) frame.setAttribute('title', chapterFrameTitle(Math.max(0, readingOrderIndex(win)), Math.max(1, count)));
}

/** A link activated in a navigator frame: a place in the book is gone to, nothing else is followed. */
function followLink(address: string, baseUrl: string): void {
  const pub = reading.pub;
  const manifestUrl = pub?.linkWithRel('self')?.href;
  if (!pub || !manifestUrl) return;
  const hrefs = pub.readingOrder.items.map((l) => l.href);
  const to = linkDestination(address, baseUrl, manifestUrl, hrefs);
  if (!to) {
    console.info('link not followed:', logUrl(address));
    return;
  }
  const locations = new LocatorLocations(to.fragment ? { fragments: [to.fragment] } : { progression: 0 });
  void goToLocation(
    new ModelLocator({ href: hrefs[to.index].split('#')[0], type: 'application/xhtml+xml', locations }) as Locator,
  );
}

function sealFrameLinks(win: Window): void {
  try {
    sealLinks(win.document, followLink, true);
  } catch (e) {
    console.warn('frame links', e);
  }
}

const menuWatched = new WeakSet<Window>();
function watchContextMenu(win: Window) {
  if (menuWatched.has(win)) return;
  menuWatched.add(win);
  win.addEventListener('contextmenu', noteContextMenu, true);
}

/**
 * Runs `work` once the frame after the current one has been painted: what follows a turn (page
 * display, resume and bookmark state, usage events, frame rules) never delays the turn's own
 * frame. Work scheduled again before it ran replaces the earlier, so quick turns do it once.
 */
const pendingAfterPaint = new Map<string, () => void>();
function afterPaint(key: string, work: () => void): void {
  const armed = pendingAfterPaint.size > 0;
  pendingAfterPaint.set(key, work);
  if (armed) return;
  const run = () => {
    const jobs = [...pendingAfterPaint.values()];
    pendingAfterPaint.clear();
    for (const job of jobs) {
      try {
        job();
      } catch (e) {
        console.error('after turn', e);
      }
    }
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0));
  else setTimeout(run, 0);
}

/** A turn asked for by the reader: the turn first, its usage event after the paint. */
function readerTurn(dir: 1 | -1, method: 'tap' | 'key'): void {
  turnPage(dir);
  afterPaint(`turn-event-${method}-${dir}-${Date.now()}`, () => notify('onUsageEvent', 'page_turn', { method, dir }));
}

function onTap(e: { x: number }): boolean {
  if (anyFeature('menuShown') || Date.now() - epubView.lastContextMenu < CONTEXT_MENU_QUIET_MS) return true;
  const host = reading.host;
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const width = (host?.getBoundingClientRect().width ?? 0) * ratio;
  const d = tapZone(e.x, width, isRtl());
  if (d !== 0) readerTurn(d, 'tap');
  return true;
}

/** After the navigator moved (or the focus moved its columns): the place, the page and the position. */
function positionSettled(reported?: unknown): void {
  afterPaint('position', () => {
    const locator = reading.nav?.currentLocator ?? (reported as unknown as Locator);
    for (const w of reading.nav?.frames() ?? []) {
      titleFrame(w);
      sealFrameLinks(w);
      watchContextMenu(w);
      installPanelClosing(w);
      notify('installFrameRules', w);
    }
    if (inScroll() || !locator) return;
    noteReadingPlace();
    notify('measureCurrent', locator.href);
    notify('updatePageDisplay');
    notify('onPositionChanged', locator);
  });
}

function listeners(): NavListeners {
  const none = () => {};
  return {
    frameLoaded(win) {
      console.info('frame loaded');
      titleFrame(win);
      followFocus(win, positionSettled);
      sealFrameLinks(win);
      watchContextMenu(win);
      installPanelClosing(win);
      notify('installFrameRules', win);
      notify('onFrameLoaded', win, belongsToReadingOrder(win));
    },
    positionChanged: positionSettled,
    tap: onTap,
    click: onTap,
    peripheral(data) {
      if (inScroll()) return;
      const action = keyAction(String((data as { type?: unknown }).type ?? ''), isRtl());
      if (!action) return;
      readerTurn(action === 'page-next' ? 1 : -1, 'key');
    },
    // Links to the web, mail, telephone or outside the reading order are not followed.
    handleLocator: () => true,
    contextMenu: noteContextMenu,
    zoom: none,
    miscPointer: none,
    scroll: none,
    customEvent: none,
    textSelected: none,
    contentProtection: none,
  };
}

function titleText(pub: NonNullable<typeof reading.pub>): string {
  try {
    return pub.metadata.title?.getTranslation() ?? '';
  } catch {
    return '';
  }
}

/** The positions of the reading order the view pages through (see order.ts). */
function oncePerDocument(positions: Locator[], manifest: Manifest): Locator[] {
  const order = manifest.readingOrder.items;
  return uniquePositions(
    positions,
    order,
    (p) => ({ href: p.href, progression: p.locations.progression ?? 0 }),
    (p, href, position, totalProgression) =>
      new ModelLocator({
        href,
        type: p.type,
        title: p.title,
        text: p.text,
        locations: new LocatorLocations({
          fragments: p.locations.fragments,
          progression: p.locations.progression,
          otherLocations: p.locations.otherLocations,
          position,
          totalProgression,
        }),
      }) as Locator,
  );
}

export async function openEpubView(ctx: ViewContext): Promise<ViewHandle> {
  wireEpubTools();
  // The navigator needs the whole model; one the shell had to fill in is not readable here.
  if (!ctx.manifest.complete) throw new Error(UNREADABLE_MANIFEST_TEXT);
  const manifest = ctx.manifest.model;
  const pub = buildPublication(uniqueDocuments(manifest), ctx.baseUrl, isRtl(), writesVertically(manifest));

  const positions = oncePerDocument(await readPositions(pub), manifest);
  console.info('positions:', positions.length);
  if (positions.length === 0) throw new Error(NO_POSITIONS);

  ensureFrameRules();
  const host = document.createElement('div');
  host.id = 'nav-host';
  host.className = 'nav-host';
  ctx.container.appendChild(host);
  startReading(pub, positions, host);
  startNavigatorLayout();
  const nav = createNavigator(host, pub, positions, listeners(), {
    columnCount: 2,
    minimalLineLength: 10,
    ...themePreferences(),
  });
  attachNavigator(nav);
  setUnsettledDisplay(() => ctx.setPage(0, 0, false));

  const slow = setTimeout(() => console.warn('navigator load 15초 초과 — 첫 프레임이 오지 않는다'), LOAD_WARN_MS);
  try {
    await nav.load();
  } catch (e) {
    clearTimeout(slow);
    await teardown(nav, host);
    throw e;
  }
  clearTimeout(slow);
  console.info('navigator loaded');

  const title = document.getElementById('book-title');
  if (title) title.textContent = titleText(pub);
  const label = document.getElementById('font-size-label');
  if (label) label.textContent = fontSizeLabel(nav.settings.fontSize ?? 1);

  await notifyInTurn('afterLoad');
  void applyColumnRule();
  markViewButtons();
  refreshViewMarking();
  await notifyInTurn('offerResume');

  return {
    hooks: epubHooks,
    cleanup: () => teardown(nav, host),
    pages: positions.length,
    title: title?.textContent ?? titleText(pub),
  };
}

async function teardown(nav: NonNullable<typeof reading.nav>, host: HTMLElement) {
  if (endReading(nav)) endNavigatorLayout();
  try {
    await nav.destroy();
  } finally {
    host.remove();
  }
}
