// Makes a book's content document inert before any frame shows it. Frames of the page's
// own origin can reach the page (and through it the native bridge), so nothing a book
// carries may run there. Two layers, so that one slip does not open the door:
//  - `stripActiveContent` takes out everything that can run: script elements (HTML and
//    SVG), event-handler attributes, script and HTML `data:` URLs wherever an address
//    goes, `srcdoc`, SVG animations that could rewrite an address, refreshes, a `base`
//    that leaves the book, every style-sheet instruction but the book's own CSS (an XSLT
//    transform above all), resource hints, and what navigates a frame on its own (form
//    submission, link targets); nested frames are sandboxed, and objects and embeds become
//    plain images (or their fallback content);
//  - `putPolicyFirst` makes a content policy the very first thing of the document, so it
//    governs everything the book put anywhere, before `<head>` included: a policy given
//    by a `meta` element only applies from where it stands.
// Styles, images, SVG drawings, MathML and links inside the book are kept.

import { logUrl } from '../book';
import { isTypeOf } from '../mediatype';

const XHTML_NS = 'http://www.w3.org/1999/xhtml';

/** Elements removed with everything inside them. */
const REMOVED = new Set(['script', 'frame', 'frameset', 'applet', 'portal']);

/** Attributes that hold an address (matched by local name, so `xlink:href` too). */
const URL_ATTRIBUTES = new Set([
  'href',
  'src',
  'action',
  'formaction',
  'data',
  'poster',
  'background',
  'codebase',
  'cite',
  'longdesc',
  'dynsrc',
  'lowsrc',
  'ping',
  'manifest',
  'icon',
  'archive',
  'classid',
  'profile',
]);

/** SVG animation elements: one aimed at an address could set it to a script URL. */
const ANIMATIONS = new Set(['animate', 'set', 'animatemotion', 'animatetransform', 'animatecolor']);

/** Attributes that send a frame somewhere else: a book's forms and targets never navigate. */
const NAVIGATING = new Set(['target', 'formtarget', 'formaction', 'formmethod', 'action']);

const NESTED_FRAMES = new Set(['iframe']);
const PLUGINS = new Set(['object', 'embed']);

const IMAGE_FILE = /\.(png|jpe?g|gif|webp|avif|bmp|svg)$/i;

/** `data:` media types that only ever show as a picture, a sound, a font or text. */
const INERT_DATA =
  /^data:(image\/(png|jpe?g|gif|webp|avif|bmp|x-icon|vnd\.microsoft\.icon)|(audio|video|font)\/[a-z0-9.+-]+|application\/(font|x-font)[a-z0-9.+-]*|text\/(css|plain))[;,]/;
const SVG_DATA = /^data:image\/svg\+xml[;,]/;

/** The address as a browser reads its scheme: without ASCII white space and controls, lower case. */
function folded(value: string): string {
  return value.replace(/[\u0000-\u0020\u007f]+/g, '').toLowerCase();
}

/**
 * Whether an address would run script or show a document of its own: `javascript:`,
 * `vbscript:`, and `data:` other than inert media. A `data:` SVG is a picture in an
 * image but a document in a frame, so it passes only where `asImage` is set.
 */
export function isActiveUrl(value: string, asImage = true): boolean {
  const v = folded(value);
  if (v.startsWith('javascript:') || v.startsWith('vbscript:') || v.startsWith('livescript:')) return true;
  if (!v.startsWith('data:')) return false;
  if (INERT_DATA.test(v)) return false;
  return !(asImage && SVG_DATA.test(v));
}

/** Whether `href`, read against `docUrl`, stays inside the book's folder `bookRoot`. */
export function isInsideBook(href: string, docUrl: string, bookRoot: string): boolean {
  try {
    const u = new URL(href, docUrl);
    const root = new URL(bookRoot);
    // Hosts are compared too: a scheme the URL parser does not know has no origin to compare.
    return u.protocol === root.protocol && u.host === root.host && u.pathname.startsWith(root.pathname);
  } catch {
    return false;
  }
}

/** Where the book's document lives: its own address and the folder of the whole book. */
export interface BookPlace {
  docUrl: string;
  bookRoot: string;
}

/** The folder of a manifest (or any resource) address: everything up to its last slash. */
export function folderOf(url: string): string {
  try {
    const u = new URL(url);
    u.search = '';
    u.hash = '';
    u.pathname = u.pathname.replace(/[^/]*$/, '');
    return u.href;
  } catch {
    return url;
  }
}

function looksLikeImage(type: string, address: string): boolean {
  if (isTypeOf(type, 'image')) return true;
  const path = address.split(/[?#]/)[0];
  return IMAGE_FILE.test(path) || (folded(address).startsWith('data:image/') && !isActiveUrl(address, true));
}

/** An object or embed: a plain image when it shows a picture, else its fallback content. */
function replacePlugin(el: Element): void {
  const address = el.getAttribute(el.localName.toLowerCase() === 'object' ? 'data' : 'src') ?? '';
  const type = el.getAttribute('type') ?? '';
  const parent = el.parentNode;
  if (!parent) return;
  if (address && looksLikeImage(type, address) && !isActiveUrl(address, true)) {
    const img = el.ownerDocument.createElementNS(el.namespaceURI ?? XHTML_NS, 'img');
    img.setAttribute('src', address);
    for (const name of ['width', 'height', 'class', 'id', 'style']) {
      const v = el.getAttribute(name);
      if (v !== null) img.setAttribute(name, v);
    }
    img.setAttribute('alt', el.getAttribute('title') ?? el.textContent?.trim() ?? '');
    parent.replaceChild(img, el);
    return;
  }
  while (el.firstChild) parent.insertBefore(el.firstChild, el);
  el.remove();
}

/** Every element under `root`, template contents included, in document order. */
function allElements(root: ParentNode): Element[] {
  const out: Element[] = [];
  for (const el of Array.from(root.querySelectorAll('*'))) {
    out.push(el);
    const content = (el as HTMLTemplateElement).content;
    if (el.localName.toLowerCase() === 'template' && content && content.nodeType === 11)
      out.push(...allElements(content));
  }
  return out;
}

function cleanAttributes(el: Element, name: string, place?: BookPlace): void {
  const asImage = !NESTED_FRAMES.has(name) && !PLUGINS.has(name);
  for (const attr of Array.from(el.attributes)) {
    const local = attr.localName.toLowerCase();
    if (local.startsWith('on') || local === 'srcdoc' || NAVIGATING.has(local)) el.removeAttributeNode(attr);
    else if (URL_ATTRIBUTES.has(local) && isActiveUrl(attr.value, asImage)) el.removeAttributeNode(attr);
    else if (local === 'srcset' && attr.value.split(',').some((part) => isActiveUrl(part.trim(), true)))
      el.removeAttributeNode(attr);
  }
  if (name === 'base') {
    const href = el.getAttribute('href');
    if (href !== null && (!place || !isInsideBook(href, place.docUrl, place.bookRoot))) el.remove();
  }
}

/**
 * The pseudo-attributes of a processing instruction's text (`type="text/css" href='a.css'`),
 * or undefined when the text is not a list of them: each name once, each value quoted.
 */
export function pseudoAttributes(data: string): Map<string, string> | undefined {
  const out = new Map<string, string>();
  const one = /^[\t\n\r ]*([A-Za-z_:][-A-Za-z0-9_.:]*)[\t\n\r ]*=[\t\n\r ]*(?:"([^"<]*)"|'([^'<]*)')/;
  let rest = data;
  for (;;) {
    if (/^[\t\n\r ]*$/.test(rest)) return out;
    const m = one.exec(rest);
    if (!m || out.has(m[1])) return undefined;
    out.set(m[1], m[2] ?? m[3]);
    rest = rest.slice(m[0].length);
    if (rest !== '' && !/^[\t\n\r ]/.test(rest)) return undefined;
  }
}

/**
 * Whether a document's `xml-stylesheet` instruction may stay: a plain CSS style sheet, by its
 * own `type`, from inside the book. It stands before any policy the document can carry, so
 * what it names is fetched before that policy applies. Without `place`, only a relative
 * address counts as inside.
 */
function isBookStyleSheet(data: string, place?: BookPlace): boolean {
  const attrs = pseudoAttributes(data);
  const href = attrs?.get('href');
  if (!attrs || attrs.get('type')?.trim().toLowerCase() !== 'text/css' || !href) return false;
  if (place) return isInsideBook(href, place.docUrl, place.bookRoot);
  return !/^([a-z][a-z0-9+.-]*:|[\\/]{2})/i.test(href.trim());
}

/** Style-sheet instructions other than the book's own CSS (an XSLT transform above all). */
function removeTransforms(doc: Document, place?: BookPlace): number {
  let removed = 0;
  for (const node of Array.from(doc.childNodes)) {
    if (node.nodeType !== 7) continue;
    const pi = node as ProcessingInstruction;
    if (pi.target === 'xml-stylesheet' && !isBookStyleSheet(pi.data, place)) {
      doc.removeChild(pi);
      removed++;
    }
  }
  return removed;
}

/** Link relations that reach a server before (or without) anything the policy governs. */
const HINTS = new Set(['dns-prefetch', 'preconnect', 'prefetch', 'prerender', 'preload', 'modulepreload']);

function isResourceHint(el: Element): boolean {
  return (el.getAttribute('rel') ?? '')
    .toLowerCase()
    .split(/\s+/)
    .some((r) => HINTS.has(r));
}

/**
 * Takes out of `doc` everything that can run (see the top of this file) and answers how
 * many elements and attributes went. `place` tells a `base` inside the book from one that
 * leaves it; without it every `base` with an address goes.
 */
export function stripActiveContent(doc: Document, place?: BookPlace): number {
  let removed = removeTransforms(doc, place);
  const root = doc.documentElement;
  if (!root) return removed;
  for (const el of [root, ...allElements(root)]) {
    const name = el.localName.toLowerCase();
    const before = el.attributes.length;
    if (REMOVED.has(name)) {
      el.remove();
      removed++;
      continue;
    }
    if (
      (name === 'meta' && (el.getAttribute('http-equiv') ?? '').trim().toLowerCase() === 'refresh') ||
      (name === 'link' && isResourceHint(el))
    ) {
      el.remove();
      removed++;
      continue;
    }
    if (name === 'form') {
      // A form would submit (navigating its frame) even without an address; its fields stay.
      const parent = el.parentNode;
      if (parent) {
        while (el.firstChild) parent.insertBefore(el.firstChild, el);
        el.remove();
      }
      removed++;
      continue;
    }
    if (ANIMATIONS.has(name) && /(^|:)href$/i.test((el.getAttribute('attributeName') ?? '').trim())) {
      el.remove();
      removed++;
      continue;
    }
    cleanAttributes(el, name, place);
    removed += before - el.attributes.length;
    if (NESTED_FRAMES.has(name)) el.setAttribute('sandbox', '');
    else if (PLUGINS.has(name)) {
      replacePlugin(el);
      removed++;
    }
  }
  return removed;
}

/**
 * Puts a content-policy `meta` first in the document: the head becomes the root's first
 * child (made when there is none) and the policy its first child. Elements a book placed
 * before its head stay, after it. Only an HTML root can carry such a policy, so a document
 * of another root (an SVG chapter) is first put in the body of an XHTML one.
 */
export function putPolicyFirst(doc: Document, policy: string): void {
  let root = doc.documentElement;
  if (!root) return;
  if (root.localName.toLowerCase() !== 'html') {
    const html = doc.createElementNS(XHTML_NS, 'html');
    const body = doc.createElementNS(XHTML_NS, 'body');
    doc.replaceChild(html, root);
    body.appendChild(root);
    html.appendChild(body);
    root = html;
  }
  const ns = root.namespaceURI;
  let head = Array.from(root.children).find((c) => c.localName.toLowerCase() === 'head');
  if (!head) head = ns ? doc.createElementNS(ns, 'head') : doc.createElement('head');
  if (root.firstChild !== head) root.insertBefore(head, root.firstChild);
  const meta = ns ? doc.createElementNS(ns, 'meta') : doc.createElement('meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', policy);
  head.insertBefore(meta, head.firstChild);
}

/** Documents already reported: a chapter is read again for every view, count and search. */
const reported = new Set<string>();

/** Both layers: what can run taken out, then the policy put first. Logs what was taken, once. */
export function makeInert(doc: Document, policy: string, place?: BookPlace): void {
  const removed = stripActiveContent(doc, place);
  const where = place?.docUrl ?? 'a chapter';
  if (removed > 0 && !reported.has(where)) {
    reported.add(where);
    console.info('book content: removed', removed, 'active parts from', logUrl(where));
  }
  putPolicyFirst(doc, policy);
}
