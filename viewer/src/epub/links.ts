// Links inside a book's frames. A frame that shows book content never leaves the document the
// view put in it: every activation of a link (HTML `a` and `area`, SVG `a` with `href` or
// `xlink:href`; a click of any button, a click a script made, Enter on a focused link) is
// cancelled in the frame and handed to the view. A place in the book is gone to; any other
// address (the web, mail, another book, the app's own pages) is not followed, and never
// loaded in a frame.

import { isInsidePublication } from './frame-policy';
import { safeDecode } from '../hrefs';

const XLINK_NS = 'http://www.w3.org/1999/xlink';
const LINK_ELEMENTS = new Set(['a', 'area']);

/** The address a link element names: `href`, else SVG's `xlink:href`; null when it names none. */
function linkAddress(el: Element): string | null {
  return el.getAttribute('href') ?? el.getAttributeNS(XLINK_NS, 'href') ?? el.getAttribute('xlink:href');
}

/** The link an event reached: the nearest `a` or `area` at or above its target that names an address. */
export function linkOf(target: EventTarget | null): Element | null {
  let node = target as Node | null;
  while (node && node.nodeType !== 1) node = node.parentNode;
  for (let el = node as Element | null; el; el = el.parentElement) {
    if (LINK_ELEMENTS.has(el.localName.toLowerCase()) && linkAddress(el) !== null) return el;
  }
  return null;
}

/** A place in the book: the reading-order item (its index) and a fragment ('' for none). */
interface BookPlaceOfLink {
  index: number;
  fragment: string;
}

/**
 * Where `address`, read against the document's base `baseUrl`, leads among the reading-order
 * items `chapters` (hrefs relative to `manifestUrl`); null when it leaves the publication or
 * names no item of its reading order.
 */
export function linkDestination(
  address: string,
  baseUrl: string,
  manifestUrl: string,
  chapters: readonly string[],
): BookPlaceOfLink | null {
  let to: URL;
  try {
    to = new URL(address.trim(), baseUrl);
  } catch {
    return null;
  }
  if (!isInsidePublication(to.href, manifestUrl)) return null;
  const path = safeDecode(to.pathname);
  const index = chapters.findIndex((href) => {
    try {
      const c = new URL(href.split('#')[0], manifestUrl);
      return href.split('#')[0] !== '' && safeDecode(c.pathname) === path && c.search === to.search;
    } catch {
      return false;
    }
  });
  if (index < 0) return null;
  return { index, fragment: safeDecode(to.hash.replace(/^#/, '')) };
}

/** What a view does with an activated link: its address and the base it is read against. */
type FollowLink = (address: string, baseUrl: string) => void;

const sealed = new WeakSet<Document>();

/**
 * Hands every link activation in `doc` to `follow` instead of the frame. `quietPresses` also
 * keeps presses on links from the document's other listeners (the navigator's frame script
 * turns a press into a tap or a link of its own). Installed once per document.
 */
export function sealLinks(doc: Document, follow: FollowLink, quietPresses = false): void {
  if (sealed.has(doc)) return;
  sealed.add(doc);
  const activate = (e: Event, link: Element) => {
    const already = e.defaultPrevented;
    e.preventDefault();
    e.stopPropagation();
    // A click already cancelled (the end of a drag) was not meant as a link's activation.
    if (already) return;
    const address = linkAddress(link);
    if (address !== null) follow(address, doc.baseURI);
  };
  doc.addEventListener(
    'click',
    (e) => {
      const link = linkOf(e.target);
      if (link) activate(e, link);
    },
    true,
  );
  doc.addEventListener(
    'keydown',
    (e) => {
      const link = e.key === 'Enter' ? linkOf(e.target) : null;
      if (link) activate(e, link);
    },
    true,
  );
  // A middle click opens a link elsewhere: never.
  doc.addEventListener(
    'auxclick',
    (e) => {
      if (!linkOf(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
    },
    true,
  );
  if (quietPresses) {
    doc.addEventListener(
      'pointerup',
      (e) => {
        if (linkOf(e.target)) e.stopPropagation();
      },
      true,
    );
  }
}
