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

/** The kind and book of a per-book key (with or without a fingerprint), or null for any other key. */
export function parseBookDataKey(key: string): { kind: BookData; bookId: string } | null {
  const m = /^([a-z]+)(?:@[0-9a-f]+)?:/.exec(key);
  if (!m || !isBookData(m[1])) return null;
  return { kind: m[1], bookId: key.slice(m[0].length) };
}

/** The start every page-count cache key of a book shares, whatever the book file. */
export function pageCountKeyPrefix(bookId: string): string {
  return `screens:${bookId}:`;
}

/** The page counts' cache record of a book, valid for one book file as it stands (its book key). */
export function pageCountKey(bookId: string, bookKey: string): string {
  return pageCountKeyPrefix(bookId) + bookKey.slice(0, FINGERPRINT_LENGTH);
}
