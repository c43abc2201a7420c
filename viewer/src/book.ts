// Pure rules about a publication and the page's query: which view it gets, its
// direction, whether it must be downloaded first, how it is keyed.

import type { ManifestJson, ViewKind } from './types';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function metadataOf(manifest: unknown): Obj | null {
  return isObj(manifest) && isObj(manifest.metadata) ? manifest.metadata : null;
}

export function viewKind(manifest: unknown): ViewKind {
  const ro = isObj(manifest) && Array.isArray(manifest.readingOrder) ? manifest.readingOrder : [];
  const types = ro.map((item) => (isObj(item) && typeof item.type === 'string' ? item.type : ''));
  if (types.length > 0 && types.every((t) => t.startsWith('audio/'))) return 'audio';
  if (types.length > 0 && types.every((t) => t.startsWith('image/'))) return 'divina';
  if (types[0] === 'application/pdf') return 'pdf';
  return 'book';
}

const RTL_LANGUAGES = new Set(['ar', 'fa', 'he']);

/** "rtl", "ltr", or null when the manifest says nothing (null counts as "ltr"). */
export function readingDirection(manifest: unknown): 'rtl' | 'ltr' | null {
  const md = metadataOf(manifest);
  if (!md) return null;
  if (md.readingProgression === 'rtl' || md.readingProgression === 'ltr') return md.readingProgression;
  let lang: unknown = md.language;
  if (Array.isArray(lang)) lang = lang.length === 1 ? lang[0] : undefined;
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
 * is told apart by its book key instead.
 */
export function bookIdOf(manifest: unknown, url: string, bookKey = ''): string {
  const id = metadataOf(manifest)?.identifier;
  if (typeof id === 'string' && id !== '') return id;
  if (bookKey !== '' && isLocalBookUrl(url)) return `${url}#${bookKey}`;
  return url;
}

export function bookLanguage(manifest: unknown): string {
  const lang = metadataOf(manifest)?.language;
  if (typeof lang === 'string') return lang;
  if (Array.isArray(lang) && lang.length > 0) return String(lang[0]);
  return '';
}

export function titleText(manifest: ManifestJson | unknown): string {
  const t = metadataOf(manifest)?.title;
  if (typeof t === 'string') return t;
  if (isObj(t)) {
    const first = Object.values(t)[0];
    return first === undefined ? '' : String(first);
  }
  return '';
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
