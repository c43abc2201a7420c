// Every web-storage key the page writes, built here and nowhere else. The strings are what
// earlier versions stored under: changing one loses the readers' places and settings, so a
// new key goes here and an old one never changes.

/** Keys of settings and records that belong to no one book. */
export const SETTING_KEYS = {
  readAloudRate: 'tts-rate',
  readAloudVoice: 'tts-voice',
  highlightColour: 'highlight-color',
  librarySort: 'library:sort',
  usageBuffer: 'track:buf',
  usageInstallId: 'track:iid',
} as const;

/** The kinds of per-book data, named by their key prefixes. */
const BOOK_DATA = ['resume', 'scraps', 'highlights', 'zoom', 'audiobook', 'divina', 'pdf'] as const;
export type BookData = (typeof BOOK_DATA)[number];
const isBookData = (text: string): text is BookData => (BOOK_DATA as readonly string[]).includes(text);

/** How much of a content hash a key carries: enough to tell books apart, short enough to read. */
export const FINGERPRINT_LENGTH = 16;

/** "kind:<book>", or "kind@<fingerprint>:<book>" when the book's content is known. */
export function bookDataKeyText(kind: BookData, bookId: string, fingerprint = ''): string {
  return fingerprint ? `${kind}@${fingerprint}:${bookId}` : `${kind}:${bookId}`;
}

/** The kind, fingerprint ('' when none) and book of a per-book key, or null for any other key. */
export function parseBookDataKey(key: string): { kind: BookData; fingerprint: string; bookId: string } | null {
  const m = /^([a-z]+)(?:@([0-9a-f]+))?:/.exec(key);
  if (!m || !isBookData(m[1])) return null;
  return { kind: m[1], fingerprint: m[2] ?? '', bookId: key.slice(m[0].length) };
}

const PAGE_COUNTS = 'screens:';

/**
 * The page counts' cache record of a book, valid for one content: `contentKey` is its fingerprint,
 * else its book key (records of earlier versions are under the book key).
 */
export function pageCountKey(bookId: string, contentKey: string): string {
  return `${PAGE_COUNTS}${bookId}:${contentKey.slice(0, FINGERPRINT_LENGTH)}`;
}

/**
 * The book of a page-count key, or null for any other key. The book key after the last colon is
 * hexadecimal, so "screens:a:b:<key>" belongs to the book "a:b" and never to the book "a".
 */
export function pageCountBook(key: string): string | null {
  if (!key.startsWith(PAGE_COUNTS)) return null;
  const cut = key.lastIndexOf(':');
  if (cut < PAGE_COUNTS.length || !/^[0-9a-f]*$/i.test(key.slice(cut + 1))) return null;
  return key.slice(PAGE_COUNTS.length, cut);
}
