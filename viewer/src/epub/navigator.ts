// The one place that knows the installed Readium navigator (2.4.0) and shared model.
// The rest of the page speaks of a navigator with `load`, `submitPreferences`, `go`,
// `goForward`, `goBackward`, `currentLocator`, `settings`, `frames` and `destroy`;
// this module maps those onto the library and keeps its quirks out of sight:
//  - the navigator bundles its own model copy and does not export it, so the model
//    comes from @readium/shared;
//  - its frames are blob documents of the page's own origin with scripts allowed (the
//    navigator drives them from here), so every content document is made inert before
//    the navigator builds it (./sanitize: what could run taken out, and the frame policy of
//    ./frame-policy first): only the navigator's blob scripts may run, nothing loads from
//    outside the publication;
//  - its keyboard peripherals also listen on the page's document and would swallow
//    arrow keys typed into the toolbar's fields, so those are shielded;
//  - its frame channels listen to every message posted to the page's window and warn
//    about each one that is not theirs; inside the application the bridge talks through
//    such messages, and the warnings, forwarded to the native log over that same bridge,
//    would feed themselves without end. Bridge messages are kept from those channels;
//  - there is no `applyDecorations`; decorations go to each frame's message channel;
//  - in right-to-left documents its column paging is mirrored: the frame's "next" moves
//    towards the chapter's start, "previous" towards its end, and the progression it
//    reports stays 0 (the frame scrolls to negative offsets). It also recognises such a
//    document only by the body's `dir` attribute. So for a right-to-left book each content
//    document gets `dir="rtl"` on its body when it declares none, page turns send the
//    frame the opposite message and change chapters here, and the locator's progression
//    and position are measured from the frame;
//  - it only has its horizontal stylesheets, which lay a vertical-text document out in
//    columns stacked top to bottom, and the `dir="rtl"` added above would run its lines
//    bottom to top. A vertical book's documents therefore get `VERTICAL_RULES`: no
//    columns, so the lines fill the screen right to left and run on leftwards past it
//    (the frame then pages like a right-to-left one), in the left-to-right line direction;
//  - a turn into the next chapter would wait for that chapter to be fetched and laid out,
//    with the book area blank and the new frame fading in; framepool.ts keeps the next and
//    previous chapters ready and the old screen shown until the new one is.

import { EpubNavigator } from '@readium/navigator';
import type { EpubNavigatorListeners, EpubPreferences } from '@readium/navigator';
import { HttpFetcher, Link, Links, Locator, Manifest, Publication, Resource } from '@readium/shared';
import type { Fetcher } from '@readium/shared';
import type { NavAdapter, NavPreferences } from '../types';
import { PAGE_KEYS } from '../turns';
import { folderOf, makeInert, type BookPlace } from './sanitize';
import { framePolicy, isInsidePublication } from './frame-policy';
import { logUrl } from '../book';
import { isHtmlType, isXmlType, mediaType } from '../mediatype';
import { parseLeniently, unreadableDocument } from './repair';
import { addBookColours } from './colours';
import { addPagedFraming } from './framing';
import { asDocumentType, fitLonePicture } from './pictures';
import { readyNeighbourChapters } from './framepool';
import { afterFramesSettle, frameLocator, shownFrames } from './navigator-frames';
import { rightToLeftPlaces } from './navigator-places';
import { PageTurns } from './navigator-turns';

export { Locator, Publication };

export type NavListeners = EpubNavigatorListeners;

/** Vertical lines right to left across the whole frame instead of the navigator's columns. */
// (The root named three times outweighs the navigator's own rules, which name it with an attribute.)
// The lines run on leftwards to whatever width the text needs, seldom a whole number of screens;
// the frame pages only through whole screens, so the text's last part screen would never be
// shown. A blank of one screen less a pixel after the text makes that part a screen of its own
// (and adds none to a text that ends on a screen's edge), for the frame and the count alike.
// A book made for horizontal lines caps its blocks' width to keep lines short; in vertical text
// width is the way the lines go on, and the capped block would push the rest of its text out past
// its edge, where no screen is counted for it. Only pictures keep their caps.
const VERTICAL_RULES =
  ':root:root:root { writing-mode: vertical-rl !important; column-count: auto !important; column-width: auto !important; }' +
  ' :root:root:root body { direction: ltr !important; max-width: none !important; width: auto !important; }' +
  ' :root:root:root body::after { content: ""; display: block; inline-size: 1px; block-size: calc(100vw - 1px); }' +
  ' :root:root:root body :not(img, svg, video, picture, canvas, iframe, object, embed) { max-width: none !important; }';

/** The id of the style element carrying `VERTICAL_RULES` in a vertical book's documents. */
const VERTICAL_ID = 'tarvo-vertical';

/** Whether a document was given the vertical rules (a vertical book's). */
export function isVerticalDocument(doc: Document): boolean {
  return !!doc.getElementById(VERTICAL_ID);
}

/**
 * A vertical document in the scroll view: its lines, right to left across the frame's width, go
 * on in screens of `screenHeight` pixels one below the other (columns run down the page in
 * vertical text), so the frame is as tall as the screens the chapter takes and every one of them
 * can be scrolled to. The paged view's blank after the text has no part here.
 * (The root named four times outweighs `VERTICAL_RULES`.)
 */
export function verticalScrollRules(screenHeight: number): string {
  const h = Math.max(1, Math.floor(screenHeight));
  return (
    `:root:root:root:root { width: 100vw !important; max-width: none !important; height: auto !important; overflow: visible !important;` +
    ` column-width: ${h}px !important; column-count: auto !important; column-gap: 0 !important; column-fill: auto !important; }` +
    ' :root:root:root:root body::after { content: none !important; display: none !important; }'
  );
}

/**
 * The document text made inert (`makeInert`: what could run taken out, the content policy
 * first). The text is returned unchanged when it does not parse; the navigator then reports
 * its own error.
 */
export function guardDocument(text: string, type: string, rtl = false, place?: BookPlace, vertical = false): string {
  const xml = isXmlType(type);
  const doc = xml ? parseLeniently(text) : new DOMParser().parseFromString(text, 'text/html');
  const root = doc.documentElement;
  if (!root) return text;
  makeInert(doc, framePolicy(place?.bookRoot ?? '', 'navigator'), place);
  // (The root may have changed: a drawing's SVG root is now in an XHTML body.)
  const html = doc.documentElement;
  const head = doc.head ?? html.getElementsByTagNameNS('*', 'head')[0];
  const body = doc.body ?? html.getElementsByTagNameNS('*', 'body')[0];
  if (head) addBookColours(doc, head);
  if (head) addPagedFraming(doc, head);
  if (head) fitLonePicture(doc, head, body);
  if (head && vertical) {
    const style = doc.createElementNS(html.namespaceURI, 'style');
    style.id = VERTICAL_ID;
    style.textContent = VERTICAL_RULES;
    head.appendChild(style);
  }
  if (rtl && body && !body.hasAttribute('dir')) body.setAttribute('dir', 'rtl');
  if (xml) return new XMLSerializer().serializeToString(doc);
  return '<!DOCTYPE html>\n' + html.outerHTML;
}

class GuardedResource extends Resource {
  constructor(
    private readonly inner: Resource,
    private readonly type: string,
    private readonly rtl: boolean,
    private readonly place: BookPlace,
    private readonly vertical: boolean,
  ) {
    super();
  }
  link() {
    return this.inner.link();
  }
  async length() {
    return (await this.read())?.length;
  }
  async read() {
    const s = await this.readAsString();
    return s === undefined ? undefined : new TextEncoder().encode(s);
  }
  override async readAsString() {
    const s = await this.inner.readAsString().catch((e) => {
      console.warn('unreadable document', e);
      return unreadableDocument();
    });
    return guardDocument(s ?? unreadableDocument(), this.type, this.rtl, this.place, this.vertical);
  }
  close() {
    this.inner.close();
  }
}

/**
 * A reading-order item or resource whose address leaves the publication: it is never fetched.
 * A document reads as the unreadable-part page, so the book around it still shows.
 */
class OutsideResource extends Resource {
  constructor(
    private readonly own: Link,
    private readonly document: boolean,
  ) {
    super();
  }
  async link() {
    return this.own;
  }
  async length() {
    return (await this.read())?.length;
  }
  async read() {
    return this.document ? new TextEncoder().encode(unreadableDocument()) : undefined;
  }
  close() {}
}

function resolveAgainst(href: string, base: string): string {
  try {
    return new URL(href, base).href;
  } catch {
    return base;
  }
}

/** Wraps the HTTP fetcher so that content documents come out inert (`guardDocument`). */
class GuardedFetcher implements Fetcher {
  constructor(
    private readonly inner: Fetcher,
    private readonly rtl: boolean,
    private readonly manifestUrl: string,
    private readonly vertical: boolean,
  ) {}
  links() {
    return this.inner.links();
  }
  get(link: Link): Resource {
    const type = mediaType(link.type);
    const document = isHtmlType(type) || /\.x?html?$/i.test(link.href.split(/[?#]/)[0]);
    if (!isInsidePublication(link.href, this.manifestUrl)) {
      console.warn('resource outside the publication, not fetched:', logUrl(link.href));
      return new OutsideResource(link, document);
    }
    const res = this.inner.get(link);
    if (!document) return res;
    const place = { docUrl: resolveAgainst(link.href, this.manifestUrl), bookRoot: folderOf(this.manifestUrl) };
    return new GuardedResource(res, type || 'text/html', this.rtl, place, this.vertical);
  }
  close() {
    this.inner.close();
  }
}

/**
 * The type the navigator reads a reading-order item by: the page's reading of its type (an SVG
 * drawing as a document). An item outside the publication is a document, so that the
 * navigator asks the fetcher for it (which refuses it) instead of pointing a picture at it.
 */
function navigatorType(link: Link, manifestUrl: string): string | undefined {
  if (!isInsidePublication(link.href, manifestUrl)) return 'application/xhtml+xml';
  const type = mediaType(link.type);
  return type === '' ? link.type : asDocumentType(type);
}

/** The publication model of a manifest, its resources resolved against the manifest URL. */
export function buildPublication(model: Manifest, manifestUrl: string, rtl = false, vertical = false): Publication {
  // The self link goes into a copy of the links: the shell's model stays as it was read.
  const readingOrder = new Links(
    model.readingOrder.items.map((l) => {
      const type = navigatorType(l, manifestUrl);
      return type !== l.type ? new Link({ ...l, type }) : l;
    }),
  );
  const manifest = new Manifest({ ...model, readingOrder, links: new Links([...model.links.items]) });
  manifest.setSelfLink(manifestUrl);
  const fetcher = new GuardedFetcher(new HttpFetcher(undefined, manifestUrl), rtl, manifestUrl, vertical);
  return new Publication({ manifest, fetcher });
}

/** The position list through the manifest's link; empty when there is none or it is empty. */
export async function readPositions(pub: Publication): Promise<Locator[]> {
  return await pub.positionsFromManifest();
}

/** Keyboard peripherals: one entry per page-turn key, named after the key. */
export function pageKeyPeripherals() {
  return PAGE_KEYS.map((k) => ({ type: k.key, keyCombos: [{ keyCode: k.code }] }));
}

const PAGE_KEY_CODES = new Set(PAGE_KEYS.map((k) => k.code));

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return !!el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

/**
 * The navigator listens for its peripherals on the page's document too, in the capture
 * phase, and cancels the key: page keys typed into an input would turn pages instead of
 * moving the caret. The window's capture listener runs first and keeps such keys from it.
 */
function shieldInputs(win: Window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (PAGE_KEY_CODES.has(e.keyCode) && isEditable(e.target)) e.stopPropagation();
  };
  win.addEventListener('keydown', onKey, true);
  return () => win.removeEventListener('keydown', onKey, true);
}

/**
 * Stops the bridge's window messages before the navigator's frame channels see them. The
 * bridge's own listeners are installed when the page's document starts, so they have
 * already run by then; the channels are created later, with the frames.
 */
function shieldBridgeMessages(win: Window): () => void {
  const onMessage = (e: MessageEvent) => {
    const d: unknown = e.data;
    if (d && typeof d === 'object' && '__tarvo' in d) e.stopImmediatePropagation();
  };
  win.addEventListener('message', onMessage);
  return () => win.removeEventListener('message', onMessage);
}

export function createNavigator(
  host: HTMLElement,
  pub: Publication,
  positions: Locator[],
  listeners: Partial<NavListeners>,
  preferences: NavPreferences,
): NavAdapter {
  // The frames are asked about only once the navigator exists; it needs the wrapped listeners first.
  let nav: EpubNavigator | undefined;
  const frames = shownFrames(() => nav!);
  const places = rightToLeftPlaces(frames);
  const wrapped: Partial<NavListeners> = {
    ...listeners,
    frameLoaded(win) {
      places.watch(win);
      listeners.frameLoaded?.(win);
    },
  };
  const unshieldMessages = shieldBridgeMessages(host.ownerDocument.defaultView ?? window);
  const raw = new EpubNavigator(host, pub as never, wrapped as NavListeners, positions as never, undefined, {
    preferences: preferences as never,
    defaults: {},
    keyboardPeripherals: pageKeyPeripherals(),
  });
  nav = raw;
  readyNeighbourChapters(raw, positions);
  const unshield = shieldInputs(host.ownerDocument.defaultView ?? window);
  const turns = new PageTurns({ nav: raw, pub, positions, frames, places });
  return {
    raw,
    load: () => raw.load(),
    async submitPreferences(p) {
      await raw.submitPreferences(p as EpubPreferences);
      if (frames.mirrored()) await afterFramesSettle(frames);
    },
    go: (l, a, cb) => turns.go(l, a, cb),
    goForward: (a, cb) => turns.turn(1, a, cb),
    goBackward: (a, cb) => turns.turn(-1, a, cb),
    get currentLocator() {
      return frameLocator(raw.currentLocator as unknown as Locator | undefined, frames, positions);
    },
    get settings() {
      return raw.settings as never;
    },
    frames() {
      const out: Window[] = [];
      for (const m of frames.managers()) {
        const w = m.iframe?.contentWindow;
        if (w) out.push(w);
      }
      return out;
    },
    sendToFrames(key, data) {
      for (const m of frames.managers()) m.msg?.send(key as never, data, () => {});
    },
    async destroy() {
      unshield();
      try {
        await raw.destroy();
      } finally {
        unshieldMessages();
      }
    },
  };
}
