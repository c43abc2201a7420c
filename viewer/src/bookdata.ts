// Every web-storage key of per-book data, built in one place. Books carry identifiers such as
// "unknown" that tools write into many books, so a key of the identifier alone would let two
// books share a reading place, bookmarks and highlights. The open book's keys therefore also
// carry the fingerprint of its content (header "x-book-fingerprint" of the local manifest, or
// the server's "x-content-sha256"): "resume@<fingerprint>:<identifier>". Without a fingerprint a
// key stays "resume:<identifier>", as before.
//
// Data stored before fingerprints existed lies under the identifier alone; the first book with
// that identifier to read it takes it over (moved to its own key), so it is found again by the
// book it belongs to and never offered to a second one.

/** The kinds of per-book data, named by their key prefixes. */
const BOOK_DATA = ['resume', 'scraps', 'highlights', 'zoom', 'audiobook', 'divina', 'pdf'] as const;
type BookData = (typeof BOOK_DATA)[number];

const FINGERPRINT_LENGTH = 16;

interface OpenBook {
  bookId: string;
  fingerprint: string;
}
let open: OpenBook = { bookId: '', fingerprint: '' };

/** The fingerprint of a manifest answer: "x-book-fingerprint", else the server's content hash. */
export function fingerprintOf(headers: { get(name: string): string | null }): string {
  const text = headers.get('x-book-fingerprint') || headers.get('x-content-sha256') || '';
  const print = text.trim().toLowerCase().slice(0, FINGERPRINT_LENGTH);
  return /^[0-9a-f]+$/.test(print) ? print : '';
}

/** The shell names the open book when it loads one; keys of that book carry its fingerprint. */
export function setOpenBook(bookId: string, fingerprint: string): void {
  open = { bookId, fingerprint };
}

function legacyKey(kind: BookData, bookId: string): string {
  return `${kind}:${bookId}`;
}

/** The key of one kind of data of a book (the open book's carries its fingerprint). */
export function bookDataKey(kind: BookData, bookId: string): string {
  if (bookId !== '' && bookId === open.bookId && open.fingerprint) return `${kind}@${open.fingerprint}:${bookId}`;
  return legacyKey(kind, bookId);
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
    const old = legacyKey(kind, bookId);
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

/** The page counts' cache record of a book, valid for one book file as it stands (its book key). */
export function screensKey(bookId: string, bookKey: string): string {
  return `screens:${bookId}:${bookKey.slice(0, FINGERPRINT_LENGTH)}`;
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
  const screens = `screens:${identifier}:`;
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k === null) continue;
    if (k.startsWith(screens)) {
      keys.push(k);
      continue;
    }
    const m = /^([a-z]+)(?:@[0-9a-f]+)?:/.exec(k);
    if (m && (REMOVED_WITH_BOOK as readonly string[]).includes(m[1]) && k.slice(m[0].length) === identifier) keys.push(k);
  }
  return keys;
}
