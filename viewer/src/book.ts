// Pure rules about a publication and the page's query: which view it gets, its
// direction, whether it must be downloaded first, how it is keyed.

import type { Manifest } from '@readium/shared';
import type { ViewKind } from './types';
import { isHtmlType, isPdfType, isTypeOf, mediaType } from './mediatype';

/** A type the reading order gives that no view reads (a file the book lacks often comes typed so). */
function unreadableType(type: string): boolean {
  return type !== '' && !isTypeOf(type, 'audio') && !isTypeOf(type, 'image') && !isPdfType(type) && !isHtmlType(type);
}

/**
 * The view for the reading order's types. Entries of a type no view reads do not count: an
 * audiobook with one such entry is still an audiobook (its view leaves the entry out).
 */
export function viewKind(manifest: Manifest): ViewKind {
  const types = manifest.readingOrder.items.map((link) => mediaType(link.type));
  const counted = types.filter((t) => !unreadableType(t));
  if (counted.length > 0 && counted.every((t) => isTypeOf(t, 'audio'))) return 'audio';
  if (counted.length > 0 && counted.every((t) => isTypeOf(t, 'image'))) return 'divina';
  if (isPdfType(types[0])) return 'pdf';
  return 'book';
}

/** The reading order's entries of the top-level type `kind`; each other one is logged and left out. */
export function readingItemsOfType<T extends { href: string; type?: unknown }>(items: T[], kind: string): T[] {
  return items.filter((link) => {
    const ok = isTypeOf(link.type, kind);
    if (!ok) console.warn('reading order entry left out (not ' + kind + '/):', link.href, String(link.type ?? ''));
    return ok;
  });
}

const RTL_LANGUAGES = new Set(['ar', 'fa', 'he']);

/** "rtl", "ltr", or null when the manifest says nothing (null counts as "ltr"). */
export function readingDirection(manifest: Manifest): 'rtl' | 'ltr' | null {
  const progression: unknown = manifest.metadata.readingProgression;
  if (progression === 'rtl' || progression === 'ltr') return progression;
  const languages = manifest.metadata.languages ?? [];
  const lang: unknown = languages.length === 1 ? languages[0] : undefined;
  if (typeof lang === 'string' && RTL_LANGUAGES.has(lang.split('-')[0].toLowerCase())) return 'rtl';
  return null;
}

/** A manifest fetched from a web server other than the page's and the book scheme's. */
export function isRemoteManifest(url: string, pageUrl: string): boolean {
  let u: URL;
  let page: URL;
  try {
    page = new URL(pageUrl);
    u = new URL(url, page);
  } catch {
    return false;
  }
  if (u.protocol !== 'http:' && u.protocol !== 'https:') return false;
  if (u.origin === page.origin) return false;
  return u.hostname !== 'epub.localhost';
}

type FailReason = 'server' | 'download' | 'http' | 'other';

export function classifyFailure(message: string): FailReason {
  if (message.includes('받지 못했습니다') || message.includes('서버가 켜')) return 'server';
  if (message.includes('내려받지')) return 'download';
  if (/HTTP\s*[45]/.test(message)) return 'http';
  return 'other';
}

interface PageQuery {
  /** `manifest`, resolved against the page URL. */
  manifest: string | null;
  /** `epub`, else `autoload`. */
  epub: string | null;
  debug: boolean;
  rafshim: boolean;
  /** The page was started again after its process ended while a book was shown. */
  recovered: boolean;
  /** The query names a book itself, so the library is not shown at start. */
  namesBook: boolean;
}

export function parseQuery(search: string, pageUrl: string): PageQuery {
  const p = new URLSearchParams(search);
  let manifest: string | null = null;
  const m = p.get('manifest');
  if (m !== null) {
    try {
      manifest = new URL(m, pageUrl).href;
    } catch {
      manifest = m;
    }
  }
  return {
    manifest,
    epub: p.get('epub') ?? p.get('autoload'),
    debug: p.has('debug'),
    rafshim: p.has('rafshim'),
    recovered: p.has('recovered'),
    namesBook: /[?&](manifest|epub|autoload)=/.test(search),
  };
}

/**
 * Whether the manifest is the book the native side has open, whose sidecars the book
 * commands use: one served by the book scheme. In a browser (no book scheme; a stand-in
 * bridge in tests) a book of the page's own web server plays that part. Books of other
 * servers, and the application's own bundled publications, are not it.
 */
export function isNativeBook(url: string, pageUrl: string): boolean {
  if (isLocalBookUrl(url)) return true;
  try {
    const page = new URL(pageUrl);
    const u = new URL(url, page);
    return (page.protocol === 'http:' || page.protocol === 'https:') && u.origin === page.origin;
  } catch {
    return false;
  }
}

/** A value for `open_epub_url` rather than `open_epub`. */
export function isWebUrl(value: string): boolean {
  return /^https?:\/\//i.test(value);
}

/** Whether the address is served by the book scheme. */
function isLocalBookUrl(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === 'epub:' || u.hostname === 'epub.localhost';
  } catch {
    return false;
  }
}

/**
 * The per-book key of web storage: the manifest's identifier, else its URL. Every
 * local book is served under the same URL, so a local book without an identifier
 * is told apart by `fileKey`: its content fingerprint, which stays the same at every
 * opening (the book key only when there is no fingerprint).
 */
export function bookIdOf(manifest: Manifest, url: string, fileKey = ''): string {
  const id: unknown = manifest.metadata.identifier;
  if (typeof id === 'string' && id !== '') return id;
  if (fileKey !== '' && isLocalBookUrl(url)) return `${url}#${fileKey}`;
  return url;
}

export function bookLanguage(manifest: Manifest): string {
  const languages = manifest.metadata.languages ?? [];
  return languages.length > 0 ? String(languages[0]) : '';
}

/** The title as written first (the model's own choice prefers English over the book's language). */
export function titleText(manifest: Manifest): string {
  // A title the model could not read (neither text nor a map of texts) is left undefined.
  const translations: Record<string, string> | undefined = manifest.metadata.title?.translations;
  const first = translations === undefined ? undefined : Object.values(translations)[0];
  return first === undefined ? '' : String(first);
}

/** The book key of a manifest answer: "x-book-key", else "x-content-sha256", else "". */
export function bookKeyOf(headers: { get(name: string): string | null }): string {
  return headers.get('x-book-key') || headers.get('x-content-sha256') || '';
}

/** A URL as it may appear in the log: its query and fragment are left out. */
export function logUrl(url: string): string {
  try {
    const u = new URL(url);
    const tail = u.search || u.hash ? '?…' : '';
    return `${u.protocol}//${u.host}${u.pathname}${tail}`;
  } catch {
    const cut = url.search(/[?#]/);
    return cut < 0 ? url : `${url.slice(0, cut)}?…`;
  }
}
