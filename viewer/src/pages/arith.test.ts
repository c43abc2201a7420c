import { describe, expect, it } from 'vitest';
import {
  cacheRecord,
  cacheSignature,
  chapterOfHref,
  chapterOfPath,
  chapterTable,
  effectiveCounts,
  fillerColumns,
  layoutSignature,
  pageDisplay,
  pageOfPlace,
  pagesPerScreen,
  pageTarget,
  pushLimited,
  readCache,
  screensOf,
  totalScreens,
} from './arith';

const box = (sw: number, sh: number, sl = 0, st = 0) => ({
  scrollWidth: sw,
  scrollHeight: sh,
  scrollLeft: sl,
  scrollTop: st,
});

describe('chapter list', () => {
  it('makes one entry per run of positions sharing an href', () => {
    const ps = ['a', 'a', 'b', 'c', 'c', 'c', 'a'].map((href) => ({ href }));
    expect(chapterTable(ps)).toEqual({ hrefs: ['a', 'b', 'c', 'a'], positions: [2, 1, 3, 1] });
    expect(chapterTable([])).toEqual({ hrefs: [], positions: [] });
  });
});

describe('screens of a laid-out chapter', () => {
  it.each([
    // [scroll box, window w, h, scroll setting, screens, current]
    // One column: the navigator never pages into the half screen a wide element adds.
    [box(3000, 700), 1200, 700, false, 2, 0],
    [box(3000, 700, 1800), 1200, 700, false, 2, 1], // its last offset is the last screen
    [box(3599, 700, 2399), 1200, 700, false, 3, 2], // a pixel short of whole screens is still three
    [box(2900, 700, 1300), 1200, 700, false, 2, 1],
    [box(600, 700), 1200, 700, false, 1, 0],
    [box(4800, 700, -3600), 1200, 700, false, 4, 3], // right-to-left scrolls to negative offsets
    [box(4800, 700, 9999), 1200, 700, false, 4, 3], // clamped to the last screen
    [box(1200, 2100, 0, 0), 1200, 700, true, 3, 0],
    [box(1200, 2100, 0, 1400), 1200, 700, true, 3, 2],
    [box(1200, 2100, 0, 700), 1200, 700, true, 3, 1],
    [box(1200, 500, 0, 0), 1200, 700, true, 1, 0],
  ])('%o in %ix%i (scroll %s) has %i screens, showing %i', (el, w, h, scroll, screens, current) => {
    expect(screensOf(el, w, h, scroll)).toEqual({ screens, current });
  });

  it.each([
    // [scroll width, window width, columns per screen, filler columns]
    [3000, 1200, 2, 1], // five columns: a sixth, empty one fills the last screen
    [3600, 1200, 2, 0],
    [3300, 1200, 2, 0], // wide content that reads as six columns
    [3000, 1200, 1, 0],
    [5000, 1500, 3, 2], // ten columns of three to a screen
  ])('scroll width %i in a %i px window of %i columns gets %i filler columns', (sw, w, t, n) => {
    expect(fillerColumns(sw, w, t)).toBe(n);
  });
});

describe('page totals and page numbers', () => {
  const positions = [4, 1, 6];
  const at = (n: number) => pageTarget(n, [4, 1, 6], 2, false, (i) => positions[i]);

  it('totals 4, 1 and 6 screens to 22 pages in two columns', () => {
    expect(totalScreens([4, 1, 6], positions) * 2).toBe(22);
    expect(pageDisplay([4, 1, 6], positions, 2, 1, 2)).toEqual({ page: 13, total: 22 });
    expect(pageDisplay([4, 1, 6], positions, 0, 0, 1)).toEqual({ page: 1, total: 11 });
  });

  it('puts pages 13 and 14 on the second screen of the third chapter', () => {
    for (const n of [13, 14])
      expect(at(n)).toMatchObject({ chapter: 2, screen: 1, progression: 0.25, positionIndex: 1 });
  });

  it('never shows a page past the total, even for a screen beyond its chapter count', () => {
    expect(pageDisplay([4, 1, 6], positions, 2, 6, 2)).toEqual({ page: 21, total: 22 });
  });

  it('shows 4 for the third screen of the first of chapters with 10 and 20 screens in one column', () => {
    expect(pageDisplay([10, 20], [5, 5], 0, 3, 1).page).toBe(4);
  });

  it('clamps typed numbers to the first and last screen', () => {
    for (const n of [0, -5, NaN]) expect(at(n)).toMatchObject({ chapter: 0, screen: 0, progression: 0 });
    expect(at(999)).toMatchObject({ chapter: 2, screen: 5, progression: 5.5 / 6 });
    expect(at(1.6)).toMatchObject({ chapter: 0, screen: 0 }); // 2 after rounding: still the first spread
    expect(at(8)).toMatchObject({ chapter: 0, screen: 3, progression: 3.5 / 4 });
    expect(at(9)).toMatchObject({ chapter: 1, screen: 0, progression: 0 });
  });

  it('lands on the screen asked for wherever the navigator snaps, and paging back goes one screen at a time', () => {
    // The navigator's paginated moves: an offset is snapped down to a whole window (one
    // pixel of slack) and kept within the scroll width less one window.
    const w = 550;
    const snap = (x: number) => Math.floor((x + 1) / w) * w;
    const keep = (x: number, sw: number) => Math.min(x, sw - w);
    for (const sw of [6 * w, 6 * w - 1, 6.4 * w, 6 * w + 1]) {
      const { screens } = screensOf(box(sw, 800), w, 800, false);
      for (let s = 0; s < screens; s++) {
        const t = pageTarget(s + 1, [screens], 1, false, () => 1);
        const shown = keep(snap(sw * t.progression), sw);
        expect(screensOf(box(sw, 800, shown), w, 800, false).current, `screen ${s} of ${sw}`).toBe(s);
      }
      // Coming back from the next chapter: the end of this one, then one window back each time.
      let at = keep(snap(sw * 0.999999999999), sw);
      const seen = [screensOf(box(sw, 800, at), w, 800, false).current];
      while (at > 0) {
        at = snap(Math.max(at - w, 0));
        seen.push(screensOf(box(sw, 800, at), w, 800, false).current);
      }
      expect(seen).toEqual(Array.from({ length: screens }, (_, i) => screens - 1 - i));
    }
  });

  it('uses s / r as progression in scroll layout', () => {
    expect(pageTarget(3, [4], 1, true, () => 8)).toMatchObject({ screen: 2, progression: 0.5, positionIndex: 4 });
  });

  it('tells pages per screen from the layout', () => {
    expect(pagesPerScreen({ columnCount: 2, scroll: false }, false)).toBe(2);
    expect(pagesPerScreen({ columnCount: 2, scroll: true }, false)).toBe(1);
    expect(pagesPerScreen({ columnCount: 2 }, true)).toBe(1);
    expect(pagesPerScreen({ columnCount: 1 }, false)).toBe(1);
  });
});

describe('estimates', () => {
  it('scales unmeasured chapters by screens per position of the measured ones', () => {
    // measured: 6 screens over 3 positions = 2 per position
    expect(effectiveCounts([6, undefined, undefined], [3, 4, 0])).toEqual([6, 8, 1]);
    // nothing measured: one screen per position, at least 1
    expect(effectiveCounts([undefined, undefined], [3, 0])).toEqual([3, 1]);
    expect(totalScreens([], [])).toBe(1);
  });

  it('gives a stored place its page, estimated where unmeasured', () => {
    const chapters = ['text/a.xhtml', 'text/b.xhtml#x', 'c.xhtml'];
    const counts = [4, undefined, 6];
    const positions = [2, 3, 3];
    // b is estimated at round(3 * 10 / 5) = 6 screens
    expect(pageOfPlace({ href: 'text/b.xhtml', progression: 0.5 }, chapters, counts, positions, 2)).toBe(
      (4 + 3) * 2 + 1,
    );
    expect(pageOfPlace({ href: 'OEBPS/c.xhtml', progression: 2 }, chapters, counts, positions, 1)).toBe(4 + 6 + 5 + 1);
    expect(pageOfPlace({ href: 'a.xhtml', progression: 'x' }, chapters, counts, positions, 1)).toBe(1);
    expect(pageOfPlace({ href: 'nowhere.xhtml' }, chapters, counts, positions, 1)).toBeUndefined();
    expect(pageOfPlace({ href: 'c.xhtml' }, chapters, [undefined, undefined, undefined], positions, 1)).toBeUndefined();
    expect(pageOfPlace(null, chapters, counts, positions, 1)).toBeUndefined();
  });
});

describe('matching chapters', () => {
  const chapters = ['1.xhtml', '11.xhtml', '%EC%A0%9C3%EC%9E%A5.xhtml', 'text/ch.xhtml'];

  it('matches a frame path on whole segments, decoded', () => {
    expect(chapterOfPath('http://h/book/11.xhtml', chapters)).toBe(1);
    expect(chapterOfPath('http://h/book/1.xhtml?x#y', chapters)).toBe(0);
    expect(chapterOfPath('http://h/book/%EC%A0%9C3%EC%9E%A5.xhtml', chapters)).toBe(2);
    expect(chapterOfPath('http://h/book/제3장.xhtml', chapters)).toBe(2);
    expect(chapterOfPath('http://h/book/context/ch.xhtml', chapters)).toBe(-1);
    expect(chapterOfPath('http://h/book/text/ch.xhtml', chapters)).toBe(3);
  });

  it('matches stored places by the loose rules', () => {
    expect(chapterOfHref('11.xhtml#p', chapters)).toBe(1);
    expect(chapterOfHref('OEBPS/1.xhtml', chapters)).toBe(0);
    expect(chapterOfHref('ch.xhtml', chapters)).toBe(3);
  });
});

describe('the counts cache', () => {
  const sig = cacheSignature(layoutSignature({ fontSize: 1, columnCount: 2, scroll: false }, 1200, 800), 1200, 717);

  it('signs the layout, the window and the frame, font family included', () => {
    expect(sig).toBe('1||2|false|1200|800||1200x717');
    const serif = layoutSignature(
      { fontSize: 1, columnCount: 2, scroll: false, fontFamily: 'Batang, serif' },
      1200,
      800,
    );
    expect(serif).toBe('1||2|false|1200|800|Batang, serif');
    expect(layoutSignature({ lineHeight: 1.6, scroll: true }, 1200, 799)).toBe('|1.6||true|1200|799|');
  });

  it.each([
    ['a valid record', cacheRecord(sig, [1, 2, 3]), [1, 2, 3]],
    ['another layout', cacheRecord('other', [1, 2, 3]), undefined],
    ['one count short', cacheRecord(sig, [1, 2]), undefined],
    ['a zero count', cacheRecord(sig, [1, 0, 3]), undefined],
    ['a text count', JSON.stringify({ sig, counts: [1, '2', 3] }), undefined],
    ['no counts', JSON.stringify({ sig }), undefined],
    ['broken JSON', '{"sig":', undefined],
    ['nothing', null, undefined],
  ])('reads %s', (_, text, want) => {
    expect(readCache(text, sig, 3)).toEqual(want);
  });
});

it('keeps at most 201 measurement entries, dropping the oldest', () => {
  const log: number[] = [];
  for (let i = 0; i < 250; i++) pushLimited(log, i);
  expect(log.length).toBe(201);
  expect(log[0]).toBe(49);
});
