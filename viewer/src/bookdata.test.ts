import { beforeEach, describe, expect, it } from 'vitest';

import {
  bookDataKey,
  bookStorageKeys,
  dropOtherPageCounts,
  fingerprintOf,
  readBookData,
  writeBookData,
} from './bookdata';
import { openBook } from './state';
import { bookDataKeyText } from './storage-keys';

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
    for (const [print, value] of [
      ['aaaaaaaaaaaaaaaa', 'first'],
      ['bbbbbbbbbbbbbbbb', 'second'],
    ]) {
      setOpenBook('unknown', print);
      for (const kind of kinds) {
        expect(readBookData(kind)).toBeNull();
        writeBookData(kind, `${value} ${kind}`);
      }
    }
    setOpenBook('unknown', 'aaaaaaaaaaaaaaaa');
    expect(kinds.map((k) => readBookData(k))).toEqual(kinds.map((k) => `first ${k}`));
    expect(localStorage.getItem('resume@aaaaaaaaaaaaaaaa:unknown')).toBe('first resume');
    expect(localStorage.getItem('resume:unknown')).toBeNull();
  });

  it('data stored under the identifier alone is taken over by the first book that reads it, never by a second', () => {
    localStorage.setItem('resume:unknown', 'old place');
    localStorage.setItem('scraps:unknown', '[1]');
    setOpenBook('unknown', 'aaaaaaaaaaaaaaaa');
    expect(readBookData('resume')).toBe('old place');
    expect(localStorage.getItem('resume:unknown')).toBeNull();
    expect(localStorage.getItem('resume@aaaaaaaaaaaaaaaa:unknown')).toBe('old place');
    setOpenBook('unknown', 'bbbbbbbbbbbbbbbb');
    expect(readBookData('resume')).toBeNull();
    // Each kind is taken over when it is first read: the bookmarks went to the second book.
    expect(readBookData('scraps')).toBe('[1]');
    setOpenBook('unknown', 'aaaaaaaaaaaaaaaa');
    expect(readBookData('resume')).toBe('old place');
    expect(readBookData('scraps')).toBeNull();
  });

  it('without a fingerprint, and for a book that is not the open one, the key is the identifier alone', () => {
    setOpenBook('urn:a', '');
    expect(bookDataKey('pdf')).toBe('pdf:urn:a');
    writeBookData('pdf', '3');
    expect(readBookData('pdf')).toBe('3');
    setOpenBook('urn:b', 'cccccccccccccccc');
    // Only the open book's fingerprint is known: another book's key is its identifier alone.
    expect(bookDataKeyText('pdf', 'urn:a')).toBe('pdf:urn:a');
    expect(bookDataKey('pdf')).toBe('pdf@cccccccccccccccc:urn:b');
  });
});

describe('dropOtherPageCounts', () => {
  it("keeps the book's record under its current key and every other book's records", () => {
    localStorage.clear();
    const mine = ['screens:u:abc', 'screens:u:', 'screens:u:0123456789abcdef'];
    const others = ['screens:uv:abc', 'screens:u:v:abc', 'screens:u:v:', 'resume:u', 'screens:u'];
    for (const k of [...mine, ...others]) localStorage.setItem(k, '{}');
    setOpenBook('u', '');
    dropOtherPageCounts('screens:u:0123456789abcdef', localStorage);
    const left = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)).sort();
    expect(left).toEqual([...others, 'screens:u:0123456789abcdef'].sort());
  });
});

describe('bookStorageKeys', () => {
  const A = 'aaaaaaaaaaaaaaaa';
  const B = 'bbbbbbbbbbbbbbbb';
  const local = 'epub://localhost/manifest.json';
  const keys = [
    'resume:u',
    'scraps:u',
    'highlights:u',
    `resume@${A}:u`,
    `scraps@${A}:u`,
    `highlights@${A}:u`,
    `highlights@${B}:u`,
    'screens:u:abc',
    'screens:u:',
    'screens:uv:abc',
    'screens:u:v:abc',
    'screens:u:v:',
    'resume:uv',
    `resume@${A}:uv`,
    'resume:u:v',
    `zoom@${A}:u`,
    'zoom:u',
    'pdf:u',
    'audiobook:u',
    'divina:u',
    'library:sort',
    'screens:u',
    'resume@x:u',
    // Local books without an identifier, as stored now and under a book key that changed with the file's time.
    `resume@${A}:${local}#${A}`,
    `scraps@${A}:${local}#0123456789abcdef`,
    `resume@${B}:${local}#${B}`,
    `screens:${local}#${A}:0123`,
    `screens:${local}#${B}:0123`,
  ];
  beforeEach(() => {
    for (const k of keys) localStorage.setItem(k, '1');
  });

  it.each([
    [
      'the only book with its identifier: its own keys, those under the identifier alone and the page counts',
      { identifier: 'u', fingerprint: A },
      [],
      [
        'highlights:u',
        `highlights@${A}:u`,
        'resume:u',
        `resume@${A}:u`,
        'scraps:u',
        `scraps@${A}:u`,
        'screens:u:',
        'screens:u:abc',
      ],
    ],
    [
      'another library book has the identifier: its own keys only',
      { identifier: 'u', fingerprint: A },
      [{ identifier: 'u', fingerprint: B }],
      [`highlights@${A}:u`, `resume@${A}:u`, `scraps@${A}:u`],
    ],
    [
      'a copy of the same file stays in the library: nothing',
      { identifier: 'u', fingerprint: A },
      [{ identifier: 'u', fingerprint: A }],
      [],
    ],
    [
      'an identifier that continues with a colon is another book',
      { identifier: 'u:v', fingerprint: B },
      [{ identifier: 'u', fingerprint: A }],
      ['resume:u:v', 'screens:u:v:', 'screens:u:v:abc'],
    ],
    [
      'a book without an identifier: its keys under its fingerprint, whatever book key they were stored with',
      { identifier: '', fingerprint: A },
      [{ identifier: '', fingerprint: B }],
      [`resume@${A}:${local}#${A}`, `scraps@${A}:${local}#0123456789abcdef`, `screens:${local}#${A}:0123`],
    ],
    ['no identifier and no fingerprint: nothing', { identifier: '', fingerprint: '' }, [], []],
  ])('%s', (_name, book, others, expected) => {
    expect(bookStorageKeys(book, others).sort()).toEqual([...expected].sort());
  });
});

describe('a local book without an identifier', () => {
  const local = 'epub://localhost/manifest.json';
  const A = 'aaaaaaaaaaaaaaaa';

  it('takes over what it stored under an earlier book key of the same file, and only its own', () => {
    localStorage.setItem(`resume@${A}:${local}#0123456789abcdef`, 'old place');
    localStorage.setItem(`resume@bbbbbbbbbbbbbbbb:${local}#fedcba9876543210`, 'other book');
    setOpenBook(`${local}#${A}`, A);
    expect(readBookData('resume')).toBe('old place');
    expect(localStorage.getItem(`resume@${A}:${local}#${A}`)).toBe('old place');
    expect(localStorage.getItem(`resume@${A}:${local}#0123456789abcdef`)).toBeNull();
    expect(readBookData('scraps')).toBeNull();
    writeBookData('resume', 'new place');
    expect(readBookData('resume')).toBe('new place');
    expect(localStorage.getItem(`resume@bbbbbbbbbbbbbbbb:${local}#fedcba9876543210`)).toBe('other book');
  });
});
