// The one place that knows the installed Readium navigator (2.4.0) and shared model.
// The rest of the page speaks of a navigator with `load`, `submitPreferences`, `go`,
// `goForward`, `goBackward`, `currentLocator`, `settings`, `frames` and `destroy`;
// this module maps those onto the library and keeps its quirks out of sight:
//  - the navigator bundles its own model copy and does not export it, so the model
//    comes from @readium/shared;
//  - its frames are blob documents of the page's own origin with scripts allowed (the
//    navigator drives them from here), so every content document gets a second,
//    stricter content-security policy before the navigator builds it: only the
//    navigator's blob scripts may run, the book's own scripts and handlers may not;
//  - its keyboard peripherals also listen on the page's document and would swallow
//    arrow keys typed into the toolbar's fields, so those are shielded;
//  - there is no `applyDecorations`; decorations go to each frame's message channel.

import { EpubNavigator } from '@readium/navigator';
import type { EpubNavigatorListeners, EpubPreferences, FrameManager, FXLFrameManager } from '@readium/navigator';
import { HttpFetcher, Link, Locator, Manifest, Publication, Resource } from '@readium/shared';
import type { Fetcher } from '@readium/shared';
import { PAGE_KEYS } from './rules';

export { Locator, Publication };

export type NavListeners = EpubNavigatorListeners;
export type NavPreferences = Partial<{ -readonly [K in keyof EpubPreferences]: EpubPreferences[K] }>;

/** Policy added to every content document: scripts only from blob URLs (the navigator's own). */
export const CONTENT_POLICY = "script-src blob:; object-src 'none'";

function isHtmlType(type: string | undefined): boolean {
  return !!type && /^(application\/xhtml\+xml|text\/html)\b/i.test(type);
}

/**
 * The document text with the content policy as the head's first element. The text is
 * returned unchanged when it does not parse; the navigator then reports its own error.
 */
export function guardDocument(text: string, type: string): string {
  const xml = /xhtml|xml/i.test(type);
  const doc = new DOMParser().parseFromString(text, xml ? 'application/xhtml+xml' : 'text/html');
  if (xml && doc.getElementsByTagName('parsererror').length > 0) return text;
  const root = doc.documentElement;
  if (!root) return text;
  const ns = root.namespaceURI;
  let head: Element | undefined = doc.head ?? root.getElementsByTagNameNS('*', 'head')[0];
  if (!head) {
    head = ns ? doc.createElementNS(ns, 'head') : doc.createElement('head');
    root.insertBefore(head, root.firstChild);
  }
  const meta = ns ? doc.createElementNS(ns, 'meta') : doc.createElement('meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', CONTENT_POLICY);
  head.insertBefore(meta, head.firstChild);
  if (xml) return new XMLSerializer().serializeToString(doc);
  return '<!DOCTYPE html>\n' + root.outerHTML;
}

class GuardedResource extends Resource {
  constructor(private readonly inner: Resource, private readonly type: string) {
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
    const s = await this.inner.readAsString();
    return s === undefined ? undefined : guardDocument(s, this.type);
  }
  close() {
    this.inner.close();
  }
}

/** Wraps the HTTP fetcher so that content documents come out with the content policy. */
class GuardedFetcher implements Fetcher {
  constructor(private readonly inner: Fetcher) {}
  links() {
    return this.inner.links();
  }
  get(link: Link): Resource {
    const res = this.inner.get(link);
    const type = link.type ?? '';
    return isHtmlType(type) || /\.x?html?$/i.test(link.href.split(/[?#]/)[0]) ? new GuardedResource(res, type || 'text/html') : res;
  }
  close() {
    this.inner.close();
  }
}

/** The publication model of a manifest, its resources resolved against the manifest URL. */
export function buildPublication(manifestJson: unknown, manifestUrl: string): Publication {
  const manifest = Manifest.deserialize(manifestJson);
  if (!manifest) throw new Error('manifest: 읽을 수 없는 형식입니다');
  manifest.setSelfLink(manifestUrl);
  const fetcher = new GuardedFetcher(new HttpFetcher(undefined, manifestUrl));
  return new Publication({ manifest, fetcher });
}

/** The position list through the manifest's link; empty when there is none or it is empty. */
export async function readPositions(pub: Publication): Promise<Locator[]> {
  return await pub.positionsFromManifest();
}

export interface NavAdapter {
  readonly raw: EpubNavigator;
  load(): Promise<void>;
  submitPreferences(p: NavPreferences): Promise<void>;
  go(locator: Locator, animated: boolean, cb: (ok: boolean) => void): void;
  goForward(animated: boolean, cb: (ok: boolean) => void): void;
  goBackward(animated: boolean, cb: (ok: boolean) => void): void;
  readonly currentLocator: Locator | undefined;
  readonly settings: Readonly<Record<string, unknown>> & { columnCount?: number | null; fontSize?: number | null; scroll?: boolean | null };
  /** Windows of the frames the navigator currently shows. */
  frames(): Window[];
  /** Sends a message to every shown frame's channel (decorations go this way). */
  sendToFrames(key: string, data: unknown): void;
  destroy(): Promise<void>;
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

export function createNavigator(
  host: HTMLElement,
  pub: Publication,
  positions: Locator[],
  listeners: Partial<NavListeners>,
  preferences: NavPreferences,
): NavAdapter {
  const nav = new EpubNavigator(host, pub as never, listeners as NavListeners, positions as never, undefined, {
    preferences: preferences as never,
    defaults: {},
    keyboardPeripherals: pageKeyPeripherals(),
  });
  const unshield = shieldInputs(host.ownerDocument.defaultView ?? window);
  const managers = () =>
    (nav._cframes as (FrameManager | FXLFrameManager | undefined)[]).filter((f): f is FrameManager | FXLFrameManager => !!f);
  return {
    raw: nav,
    load: () => nav.load(),
    submitPreferences: (p) => nav.submitPreferences(p as EpubPreferences),
    go: (l, a, cb) => nav.go(l as never, a, cb),
    goForward: (a, cb) => nav.goForward(a, cb),
    goBackward: (a, cb) => nav.goBackward(a, cb),
    get currentLocator() {
      return nav.currentLocator as unknown as Locator | undefined;
    },
    get settings() {
      return nav.settings as never;
    },
    frames() {
      const out: Window[] = [];
      for (const m of managers()) {
        const w = m.iframe?.contentWindow;
        if (w) out.push(w);
      }
      return out;
    },
    sendToFrames(key, data) {
      for (const m of managers()) m.msg?.send(key as never, data, () => {});
    },
    async destroy() {
      unshield();
      await nav.destroy();
    },
  };
}
