// Every web-storage key of per-book data, built in one place. Books carry identifiers such as
// "unknown" that tools write into many books, so a key of the identifier alone would let two
// books share a reading place, bookmarks and highlights. The open book's keys therefore also
// carry the fingerprint of its content (header "x-book-fingerprint" of the local manifest, or
// the server's "x-content-sha256"): "resume@<fingerprint>:<identifier>". Without a fingerprint a
// key stays "resume:<identifier>", as before.
//
// Data stored before fingerprints existed lies under the identifier alone; the first book with
// that identifier to read it takes it over (moved to its own key), so it is found again by the
// book it belongs to and never offered to a second one. The key strings themselves are built
// in storage-keys.ts.

import { bookDataKeyText, FINGERPRINT_LENGTH, pageCountKeyPrefix, parseBookDataKey, type BookData } from './storage-keys';
import { reading } from './state';

/** The fingerprint of a manifest answer: "x-book-fingerprint", else the server's content hash. */
export function fingerprintOf(headers: { get(name: string): string | null }): string {
  const text = headers.get('x-book-fingerprint') || headers.get('x-content-sha256') || '';
  const print = text.trim().toLowerCase().slice(0, FINGERPRINT_LENGTH);
  return /^[0-9a-f]+$/.test(print) ? print : '';
}

/** The key of one kind of data of a book (the open book's carries its fingerprint). */
export function bookDataKey(kind: BookData, bookId: string): string {
  const isOpen = bookId !== '' && bookId === reading.bookId;
  return bookDataKeyText(kind, bookId, isOpen ? reading.fingerprint : '');
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored text of one kind of a book's data, or null; takes over data stored before fingerprints. */
export function readBookData(kind: BookData, bookId: string, store: Storage | null = storage()): string | null {
  if (!store) return null;
  try {
    const key = bookDataKey(kind, bookId);
    const value = store.getItem(key);
    if (value !== null) return value;
    const old = bookDataKeyText(kind, bookId);
    if (old === key) return null;
    const earlier = store.getItem(old);
    if (earlier === null) return null;
    store.setItem(key, earlier);
    store.removeItem(old);
    return earlier;
  } catch {
    return null;
  }
}

/** Stores one kind of a book's data; a refused write throws, as the storage's own does. */
export function writeBookData(kind: BookData, bookId: string, value: string, store: Storage | null = storage()): void {
  store?.setItem(bookDataKey(kind, bookId), value);
}

/** What goes with a book removed from the library (its zoom and places in other views stay). */
const REMOVED_WITH_BOOK: readonly BookData[] = ['resume', 'scraps', 'highlights'];

/**
 * The stored keys of every book with this identifier, to go when a library book is removed:
 * its reading place, bookmarks and highlights under any fingerprint and under the identifier
 * alone, and its page counts. (A library entry knows no fingerprint, so books that share the
 * identifier lose theirs too, as they did before fingerprints.)
 */
export function bookStorageKeys(identifier: string, store: Storage | null = storage()): string[] {
  if (!identifier || !store) return [];
  const keys: string[] = [];
  const screens = pageCountKeyPrefix(identifier);
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k === null) continue;
    if (k.startsWith(screens)) {
      keys.push(k);
      continue;
    }
    const data = parseBookDataKey(k);
    if (data && REMOVED_WITH_BOOK.includes(data.kind) && data.bookId === identifier) keys.push(k);
  }
  return keys;
}
