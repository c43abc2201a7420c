import { describe, expect, it } from 'vitest';
import { bookDataKeyText, pageCountBook, pageCountKey, parseBookDataKey, SETTING_KEYS } from './storage-keys';

// Readers' stored data lies under these exact strings; a changed key loses it.
describe('stored keys', () => {
  it.each([
    ['read-aloud rate', SETTING_KEYS.readAloudRate, 'tts-rate'],
    ['read-aloud voice', SETTING_KEYS.readAloudVoice, 'tts-voice'],
    ['highlight colour', SETTING_KEYS.highlightColour, 'highlight-color'],
    ['library sort', SETTING_KEYS.librarySort, 'library:sort'],
    ['usage buffer', SETTING_KEYS.usageBuffer, 'track:buf'],
    ['usage install id', SETTING_KEYS.usageInstallId, 'track:iid'],
    ['reading place', bookDataKeyText('resume', 'urn:a'), 'resume:urn:a'],
    [
      'reading place of a known file',
      bookDataKeyText('resume', 'urn:a', '0123456789abcdef'),
      'resume@0123456789abcdef:urn:a',
    ],
    ['bookmarks', bookDataKeyText('scraps', 'urn:a'), 'scraps:urn:a'],
    ['highlights', bookDataKeyText('highlights', 'urn:a', 'ab'), 'highlights@ab:urn:a'],
    ['zoom', bookDataKeyText('zoom', 'urn:a'), 'zoom:urn:a'],
    ['audiobook place', bookDataKeyText('audiobook', 'urn:a'), 'audiobook:urn:a'],
    ['image-sequence place', bookDataKeyText('divina', 'urn:a'), 'divina:urn:a'],
    ['PDF place', bookDataKeyText('pdf', 'https://h/b/manifest.json'), 'pdf:https://h/b/manifest.json'],
    [
      'page counts, book key cut to 16 characters',
      pageCountKey('urn:x', '0123456789abcdef0123'),
      'screens:urn:x:0123456789abcdef',
    ],
    ['page counts without a book key', pageCountKey('urn:x', ''), 'screens:urn:x:'],
  ])('%s', (_name, key, expected) => {
    expect(key).toBe(expected);
  });

  it('no two settings share a key', () => {
    const keys = Object.values(SETTING_KEYS);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it.each([
    ['resume:urn:a', { kind: 'resume', fingerprint: '', bookId: 'urn:a' }],
    ['highlights@0a1b:urn:a:b', { kind: 'highlights', fingerprint: '0a1b', bookId: 'urn:a:b' }],
    ['pdf:', { kind: 'pdf', fingerprint: '', bookId: '' }],
    ['library:sort', null],
    ['screens:urn:a:', null],
    ['track:buf', null],
    ['resume@XYZ:urn:a', null],
    ['resume', null],
  ])('reads %s back as its kind and book', (key, expected) => {
    expect(parseBookDataKey(key)).toEqual(expected);
  });

  it.each([
    ['screens:urn:x:0123456789abcdef', 'urn:x'],
    ['screens:urn:x:', 'urn:x'],
    ['screens:urn:x:y:0123', 'urn:x:y'],
    ['screens:epub://localhost/manifest.json#ab:cd', 'epub://localhost/manifest.json#ab'],
    ['screens:urn:ab', 'urn'],
    ['screens:', null],
    ['screens:urn:not-hex', null],
    ['resume:urn:x', null],
  ])('page-count key %s belongs to %j', (key, book) => {
    expect(pageCountBook(key)).toBe(book);
    if (book !== null && key.endsWith(':')) expect(pageCountKey(book, '')).toBe(key);
  });
});
