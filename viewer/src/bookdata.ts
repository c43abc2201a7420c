// Every web-storage key of per-book data, built in one place. Books carry identifiers such as
// "unknown" that tools write into many books, so a key of the identifier alone would let two
// books share a reading place, bookmarks and highlights. The open book's keys therefore also
// carry the fingerprint of its content (header "x-book-fingerprint" of the local manifest, or
// the server's "x-content-sha256"): "resume@<fingerprint>:<identifier>". Without a fingerprint a
// key stays "resume:<identifier>", as before. A local book without an identifier is named by its
// address and fingerprint ("<manifest URL>#<fingerprint>"), which stay the same at every opening.
//
// Data stored before fingerprints existed lies under the identifier alone; the first book with
// that identifier to read it takes it over (moved to its own key), so it is found again by the
// book it belongs to and never offered to a second one. A local book without an identifier was
// once named by its address and a book key that changed with the file's time; its data under an
// earlier book key and the same fingerprint is taken over the same way. Every key is the open
// book's, made from the page state (state.ts), so no caller hands a book in; the key strings
// themselves are built in storage-keys.ts.

import {
  bookDataKeyText,
  FINGERPRINT_LENGTH,
  pageCountBook,
  pageCountKey,
  parseBookDataKey,
  type BookData,
} from './storage-keys';
import { reading } from './state';

/** The fingerprint of a manifest answer: "x-book-fingerprint", else the server's content hash. */
export function fingerprintOf(headers: { get(name: string): string | null }): string {
  const text = headers.get('x-book-fingerprint') || headers.get('x-content-sha256') || '';
  const print = text.trim().toLowerCase().slice(0, FINGERPRINT_LENGTH);
  return /^[0-9a-f]+$/.test(print) ? print : '';
}

/** The key of one kind of the open book's data, made from the page state's book and fingerprint. */
export function bookDataKey(kind: BookData): string {
  return bookDataKeyText(kind, reading.bookId, reading.fingerprint);
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/**
 * The key of the open book's data as an earlier version stored it, or null: under the identifier
 * alone, or (a local book without an identifier) under the same fingerprint and an earlier book key.
 */
function earlierKey(kind: BookData, store: Storage): string | null {
  const { bookId, fingerprint: print } = reading;
  const legacy = bookDataKeyText(kind, bookId);
  if (store.getItem(legacy) !== null) return legacy;
  const suffix = `#${print}`;
  if (!print || !bookId.endsWith(suffix)) return null;
  const sameFile = bookDataKeyText(kind, bookId.slice(0, -print.length), print);
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k !== null && k.startsWith(sameFile) && !k.includes(':', sameFile.length)) return k;
  }
  return null;
}

/** The stored text of one kind of the open book's data, or null; takes over data stored by earlier versions. */
export function readBookData(kind: BookData, store: Storage | null = storage()): string | null {
  if (!store) return null;
  try {
    const key = bookDataKey(kind);
    const value = store.getItem(key);
    if (value !== null) return value;
    const old = earlierKey(kind, store);
    if (old === null || old === key) return null;
    const earlier = store.getItem(old);
    if (earlier === null) return null;
    store.setItem(key, earlier);
    store.removeItem(old);
    return earlier;
  } catch {
    return null;
  }
}

/** Stores one kind of the open book's data; a refused write throws, as the storage's own does. */
export function writeBookData(kind: BookData, value: string, store: Storage | null = storage()): void {
  store?.setItem(bookDataKey(kind), value);
}

/**
 * The open book's page-count record for the layout the counts were made in: under its content's
 * fingerprint (a library book's key changes at every opening, its fingerprint does not), and the
 * key earlier versions kept it under (the book key), from which it is taken over.
 */
export function pageCountKeys(): { key: string; earlier: string } {
  const { bookId, fingerprint, bookKey } = reading;
  return { key: pageCountKey(bookId, fingerprint || bookKey), earlier: pageCountKey(bookId, bookKey) };
}

/**
 * Keeps one page-count record of the open book: the one under `keep`. A library book's key changes
 * each time it is opened (its file is touched), and each opening would otherwise leave a record behind.
 */
export function dropOtherPageCounts(keep: string, store: Storage | null = storage()): void {
  if (!store) return;
  const stale: string[] = [];
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k !== null && k !== keep && pageCountBook(k) === reading.bookId) stale.push(k);
  }
  for (const k of stale) store.removeItem(k);
}

/** What goes with a book removed from the library (its zoom and places in other views stay). */
const REMOVED_WITH_BOOK: readonly BookData[] = ['resume', 'scraps', 'highlights'];

/** What tells a library book's stored data from another's: the native side's listing gives both. */
interface KeyedBook {
  identifier: string;
  fingerprint: string;
}

/** Whether a per-book key's book and fingerprint are this library book's. */
function ownsBookData(book: KeyedBook, bookId: string, print: string): boolean {
  if (!book.fingerprint || print !== book.fingerprint) return false;
  if (book.identifier) return bookId === book.identifier;
  // Without an identifier: "<local manifest URL>#<fingerprint>", or "#<book key>" as once stored.
  return bookId.includes('#') && !bookId.includes(':', bookId.indexOf('#'));
}

/**
 * The stored keys that go with a library book when it is removed: its reading place, bookmarks and
 * highlights under its own fingerprint. What lies under the identifier alone (data stored before
 * fingerprints) and the page counts, which carry no fingerprint, go only when no other library book
 * has that identifier. `others`: the rest of the library.
 */
export function bookStorageKeys(
  book: KeyedBook,
  others: readonly KeyedBook[],
  store: Storage | null = storage(),
): string[] {
  if (!store || (!book.identifier && !book.fingerprint)) return [];
  const sameFile = others.some((o) => o.identifier === book.identifier && o.fingerprint === book.fingerprint);
  const sharedId = book.identifier === '' || others.some((o) => o.identifier === book.identifier);
  const keys: string[] = [];
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k === null) continue;
    const counted = pageCountBook(k);
    if (counted !== null) {
      const own = book.identifier ? !sharedId && counted === book.identifier : counted.endsWith(`#${book.fingerprint}`);
      if (own && !sameFile) keys.push(k);
      continue;
    }
    const data = parseBookDataKey(k);
    if (!data || !REMOVED_WITH_BOOK.includes(data.kind)) continue;
    const own = data.fingerprint
      ? !sameFile && ownsBookData(book, data.bookId, data.fingerprint)
      : !sharedId && data.bookId === book.identifier;
    if (own) keys.push(k);
  }
  return keys;
}
