import { describe, expect, it } from 'vitest';
import {
  bookmarkLabel,
  chapterHits,
  chapterMarks,
  findOffsets,
  locationRecord,
  markParts,
  needleOf,
  parseBookmarks,
  parsePlace,
  removeBookmarksAt,
  resumeQuestion,
  resumeWanted,
  snippetAt,
  toggleBookmark,
  SEARCH_LIMIT,
  type LocationRecord,
} from './logic';

describe('search', () => {
  it('finds non-overlapping hits: "aa" in "aaaa" at 0 and 2', () => {
    expect(findOffsets('aaaa', 'aa', 100)).toEqual([0, 2]);
    expect(findOffsets('abc', '', 100)).toEqual([]);
  });

  it('stops at 100 hits of a query occurring 150 times', () => {
    const text = 'word '.repeat(150);
    expect(chapterHits(text, 'word', 10, SEARCH_LIMIT)).toHaveLength(100);
    expect(chapterHits(text, 'word', 10, 7)).toHaveLength(7);
  });

  it('treats a query of blanks as no search', () => {
    expect(needleOf('   ')).toBe('');
    expect(needleOf('  Hello ')).toBe('hello');
  });

  it('compares in lower case and spreads hits over the chapter positions', () => {
    const text = 'Alpha ' + 'x'.repeat(94) + 'ALPHA';
    const hits = chapterHits(text, 'alpha', 4, 100);
    expect(hits.map((h) => h.positionIndex)).toEqual([0, 3]);
  });

  it('clamps snippets at the text start and folds white space', () => {
    const text = 'short\n\n  start then the rest of the chapter goes on and on for a while longer';
    expect(snippetAt(text, 0, 5)).toBe('short start then the rest of the');
    const long = 'a'.repeat(50) + 'NEEDLE' + 'b'.repeat(50);
    expect(snippetAt(long, 50, 6)).toBe('a'.repeat(30) + 'NEEDLE' + 'b'.repeat(30));
    expect(snippetAt('x  y NEEDLE', 5, 6)).toBe('x y NEEDLE');
  });

  it('marks the first case-insensitive occurrence of the query in a snippet', () => {
    expect(markParts('one Two two', ' two ')).toEqual(['one ', 'Two', ' two']);
    expect(markParts('nothing here', 'zzz')).toBeNull();
  });

  it('marks up to 50 occurrences in the current chapter with 32 characters of context', () => {
    const text = 'b'.repeat(40) + 'Hit' + 'a'.repeat(40);
    expect(chapterMarks(text, 'hit')).toEqual([{ highlight: 'Hit', before: 'b'.repeat(32), after: 'a'.repeat(32) }]);
    expect(chapterMarks('hit '.repeat(80), 'hit')).toHaveLength(50);
    expect(chapterMarks('hit', '  ')).toEqual([]);
  });
});

describe('stored places', () => {
  it('reads a resume place leniently and rejects what is not one', () => {
    expect(parsePlace('{"href":"a.xhtml","progression":"x","position":3,"type":"t","at":5}')).toEqual({
      href: 'a.xhtml',
      type: 't',
      progression: 0,
      position: 3,
      at: 5,
    });
    for (const bad of [null, '', '[1]', '{"href":""}', '{"progression":1}', 'nope', '7'])
      expect(parsePlace(bad)).toBeNull();
  });

  it('takes places in the stored key order, without a position when there is none', () => {
    const rec = locationRecord({ href: 'a', locations: { progression: 0.5, position: 4 } }, 9);
    expect(JSON.stringify(rec)).toBe(
      '{"href":"a","type":"application/xhtml+xml","progression":0.5,"position":4,"at":9}',
    );
    expect(JSON.stringify(locationRecord({ href: 'b', type: 't', locations: {} }, 1))).toBe(
      '{"href":"b","type":"t","progression":0,"at":1}',
    );
  });
});

describe('resume offer', () => {
  const place = (href: string, progression: number, position?: number): LocationRecord => ({
    href,
    type: '',
    progression,
    at: 0,
    ...(position !== undefined ? { position } : {}),
  });
  it.each([
    ['position 1, progression 0.005 in the first chapter', place('c1.xhtml', 0.005, 1), false],
    ['position 1, progression 0.02 in the first chapter', place('c1.xhtml', 0.02, 1), true],
    ['the third chapter, progression 0, no position', place('c3.xhtml', 0), true],
    ['position 2', place('c1.xhtml', 0, 2), true],
    ['no place', null, false],
  ])('%s: offered %s', (_, stored, want) => {
    expect(resumeWanted(stored, 'c1.xhtml')).toBe(want);
  });
  it('ignores the href when the first chapter is unknown', () => {
    expect(resumeWanted(place('c3.xhtml', 0), '')).toBe(false);
  });
  it('asks with the page number', () => {
    expect(resumeQuestion(12)).toBe('마지막으로 읽던 12쪽 근처에서 이어볼까요?');
  });
});

describe('bookmarks', () => {
  const mark = (href: string, position: number | undefined, at: number): LocationRecord => ({
    href,
    type: 'application/xhtml+xml',
    progression: 0,
    at,
    ...(position !== undefined ? { position } : {}),
  });

  it('adds a new place and keeps the list sorted by position (missing counts 0)', () => {
    let list = [mark('a', 5, 1)];
    list = toggleBookmark(list, mark('b', 2, 2)).list;
    const r = toggleBookmark(list, mark('c', undefined, 3));
    expect(r.added).toBe(true);
    expect(r.list.map((b) => b.at)).toEqual([3, 2, 1]);
  });

  it('removes the bookmark of the same href and position instead of adding', () => {
    const list = [mark('a', 5, 1), mark('b', 5, 2)];
    const r = toggleBookmark(list, mark('a', 5, 99));
    expect(r.added).toBe(false);
    expect(r.list).toEqual([mark('b', 5, 2)]);
  });

  it('deletes every bookmark taken at the same time', () => {
    expect(removeBookmarksAt([mark('a', 1, 7), mark('b', 2, 7), mark('c', 3, 8)], 7)).toEqual([mark('c', 3, 8)]);
  });

  it('reads an unparsable list as empty', () => {
    expect(parseBookmarks('{')).toEqual([]);
    expect(parseBookmarks('{"a":1}')).toEqual([]);
    expect(parseBookmarks(null)).toEqual([]);
  });

  it('labels rows with their page, estimated or still unknown', () => {
    expect(bookmarkLabel(undefined, 10, false)).toBe('쪽 계산 중…');
    expect(bookmarkLabel(3, 10, true)).toBe('≈3 / 10쪽');
    expect(bookmarkLabel(3, 10, false)).toBe('3 / 10쪽');
  });
});
