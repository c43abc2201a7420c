// Hidden and mounted frames that hold a book's chapters outside the navigator: the
// chapter document built from the publication model, loading it into a frame, and
// waiting until its fonts and images have settled.
//
// Book content in these frames never runs scripts and loads nothing from outside the
// publication. Every document is made inert (`makeInert`: what could run is taken out, and
// the frame policy of ../epub/frame-policy becomes the document's very first element,
// before anything of the book), and every frame gets that module's sandbox.

import type { Publication } from '../epub/navigator';
import { framePolicy, sandboxFrame } from '../epub/frame-policy';
export { chapterFrameTitle } from '../epub/frame-policy';
import { folderOf, makeInert } from '../epub/sanitize';

export const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const LOAD_GIVE_UP_MS = 8000;
const IMAGE_WAIT_MS = 2000;

/**
 * A frame for book content: borderless, no scroll bars, sandboxed as `shown` or measuring. A
 * measuring frame is nobody's to read or to Tab into; a shown one is the book's text for
 * assistive technology (its view hides it again while it is off screen).
 */
export function bookFrame(shown: boolean): HTMLIFrameElement {
  const f = document.createElement('iframe');
  sandboxFrame(f, shown);
  f.setAttribute('scrolling', 'no');
  if (!shown) {
    f.setAttribute('aria-hidden', 'true');
    f.tabIndex = -1;
    f.inert = true;
  }
  f.style.border = '0';
  return f;
}

/** The text of a reading-order item with exactly this href, or undefined when it cannot be read. */
export async function readChapterText(
  pub: Publication,
  href: string,
  cache?: Map<string, string>,
): Promise<string | undefined> {
  const hit = cache?.get(href);
  if (hit !== undefined) return hit;
  const link = pub.readingOrder.items.find((l) => l.href === href);
  if (!link) return undefined;
  try {
    const text = await pub.get(link).readAsString();
    if (typeof text !== 'string') return undefined;
    cache?.set(href, text);
    return text;
  } catch {
    return undefined;
  }
}

/** The document of a chapter's text parsed as XHTML, or undefined on a parse error. */
export function parseChapter(text: string): Document | undefined {
  const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml');
  if (!doc.documentElement || doc.getElementsByTagName('parsererror').length > 0) return undefined;
  return doc;
}

interface ChapterStyle {
  /** Addresses of the style sheets the navigator put before the document's own styles. */
  leading: string[];
  /** Addresses of the style sheets the navigator put after them. */
  sheets: string[];
  /** Its root element's `style` attribute (the layout variables). */
  rootStyle: string;
}

/** Head elements that are, or carry, the document's own styles. */
const OWN_STYLE_TAGS = new Set(['style', 'link', 'title']);

function isStyleSheetLink(el: Element): boolean {
  return el.localName === 'link' && (el.getAttribute('rel') ?? '').toLowerCase().split(/\s+/).includes('stylesheet');
}

/**
 * The navigator's own style sheets (the ones it made, at blob addresses) and layout variables of
 * a laid-out navigator document, each sheet on the side of the document's own styles where the
 * navigator put it: the cascade order decides which of two equal rules wins, so a hidden frame
 * that put them elsewhere would lay the chapter out differently. The document's own sheets are
 * in the chapter text already.
 */
export function styleOf(doc: Document | null | undefined): ChapterStyle {
  const style: ChapterStyle = { leading: [], sheets: [], rootStyle: '' };
  if (!doc?.documentElement) return style;
  const head = doc.querySelector('head');
  let ownSeen = false;
  for (const el of Array.from(head?.children ?? [])) {
    const href = isStyleSheetLink(el) ? (el as HTMLLinkElement).href || el.getAttribute('href') || '' : '';
    if (href.startsWith('blob:')) (ownSeen ? style.sheets : style.leading).push(href);
    else if (OWN_STYLE_TAGS.has(el.localName)) ownSeen = true;
  }
  style.rootStyle = doc.documentElement.getAttribute('style') ?? '';
  return style;
}

/** The head, made as the root's first child when the document has none. */
function headOf(doc: Document): Element {
  const found = doc.getElementsByTagNameNS('*', 'head')[0];
  if (found) return found;
  const head = doc.createElementNS(XHTML_NS, 'head');
  doc.documentElement.insertBefore(head, doc.documentElement.firstChild);
  return head;
}

/**
 * The document of reading-order item `href` prepared for a frame: its base address, the
 * navigator's style sheets and layout variables, and `extraCss` as a last style element
 * with `extraId`.
 */
export function prepareChapter(
  doc: Document,
  href: string,
  manifestUrl: string,
  style: ChapterStyle,
  extraCss?: string,
  extraId?: string,
): string {
  const root = doc.documentElement;
  const url = resourceUrl(href, manifestUrl);
  makeInert(doc, framePolicy(manifestUrl, 'none'), { docUrl: url, bookRoot: folderOf(manifestUrl) });
  // The chapter's own base below replaces any the book gave, so every book base goes.
  for (const b of Array.from(doc.getElementsByTagNameNS('*', 'base'))) b.remove();
  const head = headOf(doc);
  const base = doc.createElementNS(XHTML_NS, 'base');
  base.setAttribute('href', url);
  head.insertBefore(base, head.firstChild?.nextSibling ?? null);
  const ownFirst = Array.from(head.children).find((el) => OWN_STYLE_TAGS.has(el.localName)) ?? null;
  const sheet = (href: string) => {
    const link = doc.createElementNS(XHTML_NS, 'link');
    link.setAttribute('rel', 'stylesheet');
    link.setAttribute('href', href);
    return link;
  };
  for (const href of style.leading) head.insertBefore(sheet(href), ownFirst);
  for (const href of style.sheets) head.appendChild(sheet(href));
  root.setAttribute('style', style.rootStyle);
  if (extraCss !== undefined) {
    const el = doc.createElementNS(XHTML_NS, 'style');
    if (extraId) el.setAttribute('id', extraId);
    el.textContent = extraCss;
    head.appendChild(el);
  }
  return new XMLSerializer().serializeToString(doc);
}

export function objectUrl(xml: string): string {
  return URL.createObjectURL(new Blob([xml], { type: 'application/xhtml+xml' }));
}

/**
 * Loads `url` into the frame and answers its window once a load event comes for that
 * very document (loads of earlier documents are ignored); after the give-up time the
 * frame's window is answered whatever it shows.
 */
export function loadFrame(frame: HTMLIFrameElement, url: string, giveUpMs = LOAD_GIVE_UP_MS): Promise<Window | null> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      frame.removeEventListener('load', onLoad);
      resolve(frame.contentWindow);
    };
    const onLoad = () => {
      try {
        if (frame.contentWindow?.location.href === url) finish();
      } catch {
        /* not readable yet */
      }
    };
    const timer = setTimeout(finish, giveUpMs);
    frame.addEventListener('load', onLoad);
    frame.src = url;
  });
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Waits for the document's fonts, then (at most 2 s) for images still loading, then `tailMs`. */
export async function settleDocument(doc: Document, tailMs: number): Promise<void> {
  try {
    await doc.fonts?.ready;
  } catch {
    /* fonts that fail still leave a layout */
  }
  const pending = Array.from(doc.images ?? doc.getElementsByTagName('img')).filter(
    (img) => !(img as HTMLImageElement).complete,
  );
  if (pending.length) {
    const each = pending.map(
      (img) =>
        new Promise<void>((r) => {
          img.addEventListener('load', () => r(), { once: true });
          img.addEventListener('error', () => r(), { once: true });
        }),
    );
    await Promise.race([Promise.all(each), sleep(IMAGE_WAIT_MS)]);
  }
  await sleep(tailMs);
}

/** The resource URL of a reading-order href, resolved against the manifest's address. */
function resourceUrl(href: string, manifestUrl: string): string {
  try {
    return new URL(href, manifestUrl).href;
  } catch {
    return href;
  }
}
