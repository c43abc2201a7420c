import { beforeEach, describe, expect, it } from 'vitest';

import { bookDataKey, bookStorageKeys, fingerprintOf, readBookData, writeBookData } from './bookdata';
import { openBook } from './state';

/** The shell opens a book: its keys carry the fingerprint. */
const setOpenBook = (bookId: string, fingerprint: string) =>
  openBook({ bookId, fingerprint, bookKey: '', language: '', manifestUrl: '' });

const headers = (h: Record<string, string>) => ({ get: (n: string) => h[n] ?? null });

beforeEach(() => {
  localStorage.clear();
  setOpenBook('', '');
});

describe('fingerprintOf', () => {
  it.each([
    [{ 'x-book-fingerprint': '0123456789abcdef' }, '0123456789abcdef'],
    [{ 'x-book-fingerprint': '0123456789ABCDEF', 'x-content-sha256': 'f'.repeat(64) }, '0123456789abcdef'],
    [{ 'x-content-sha256': `${'ab'.repeat(8)}${'0'.repeat(48)}` }, 'ab'.repeat(8)],
    [{ 'x-book-fingerprint': 'not:hex' }, ''],
    [{ 'x-book-key': '0123456789abcdef' }, ''],
    [{}, ''],
  ])('%j gives %j', (h, want) => {
    expect(fingerprintOf(headers(h))).toBe(want);
  });
});

describe('per-book stored data', () => {
  it('two books with the same identifier keep their own data of every kind', () => {
    const kinds = ['resume', 'scraps', 'highlights', 'zoom', 'audiobook', 'divina', 'pdf'] as const;
    for (const [print, value] of [['aaaaaaaaaaaaaaaa', 'first'], ['bbbbbbbbbbbbbbbb', 'second']]) {
      setOpenBook('unknown', print);
      for (const kind of kinds) {
        expect(readBookData(kind, 'unknown')).toBeNull();
        writeBookData(kind, 'unknown', `${value} ${kind}`);
      }
    }
    setOpenBook('unknown', 'aaaaaaaaaaaaaaaa');
    expect(kinds.map((k) => readBookData(k, 'unknown'))).toEqual(kinds.map((k) => `first ${k}`));
    expect(localStorage.getItem('resume@aaaaaaaaaaaaaaaa:unknown')).toBe('first resume');
    expect(localStorage.getItem('resume:unknown')).toBeNull();
  });

  it('data stored under the identifier alone is taken over by the first book that reads it, never by a second', () => {
    localStorage.setItem('resume:unknown', 'old place');
    localStorage.setItem('scraps:unknown', '[1]');
    setOpenBook('unknown', 'aaaaaaaaaaaaaaaa');
    expect(readBookData('resume', 'unknown')).toBe('old place');
    expect(localStorage.getItem('resume:unknown')).toBeNull();
    expect(localStorage.getItem('resume@aaaaaaaaaaaaaaaa:unknown')).toBe('old place');
    setOpenBook('unknown', 'bbbbbbbbbbbbbbbb');
    expect(readBookData('resume', 'unknown')).toBeNull();
    // Each kind is taken over when it is first read: the bookmarks went to the second book.
    expect(readBookData('scraps', 'unknown')).toBe('[1]');
    setOpenBook('unknown', 'aaaaaaaaaaaaaaaa');
    expect(readBookData('resume', 'unknown')).toBe('old place');
    expect(readBookData('scraps', 'unknown')).toBeNull();
  });

  it('without a fingerprint, and for a book that is not the open one, the key is the identifier alone', () => {
    setOpenBook('urn:a', '');
    expect(bookDataKey('pdf', 'urn:a')).toBe('pdf:urn:a');
    writeBookData('pdf', 'urn:a', '3');
    expect(readBookData('pdf', 'urn:a')).toBe('3');
    setOpenBook('urn:b', 'cccccccccccccccc');
    expect(bookDataKey('pdf', 'urn:a')).toBe('pdf:urn:a');
    expect(bookDataKey('pdf', 'urn:b')).toBe('pdf@cccccccccccccccc:urn:b');
  });
});

describe('bookStorageKeys', () => {
  it('takes the reading place, bookmarks, highlights and page counts of the identifier under every fingerprint', () => {
    const keys = [
      'resume:u', 'scraps:u', 'highlights:u', 'resume@aaaaaaaaaaaaaaaa:u', 'highlights@bbbbbbbbbbbbbbbb:u',
      'screens:u:abc', 'screens:u:', 'screens:uv:abc', 'resume:uv', 'resume@aaaaaaaaaaaaaaaa:uv', 'zoom:u',
      'zoom@aaaaaaaaaaaaaaaa:u', 'pdf:u', 'audiobook:u', 'divina:u', 'library:sort', 'screens:u', 'resume@x:u',
    ];
    for (const k of keys) localStorage.setItem(k, '1');
    expect(bookStorageKeys('u').sort()).toEqual([
      'highlights:u', 'highlights@bbbbbbbbbbbbbbbb:u', 'resume:u', 'resume@aaaaaaaaaaaaaaaa:u', 'scraps:u', 'screens:u:', 'screens:u:abc',
    ]);
    expect(bookStorageKeys('')).toEqual([]);
  });
});
