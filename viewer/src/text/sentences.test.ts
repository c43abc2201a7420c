import { describe, expect, it } from 'vitest';
import { SentenceSplitter } from './sentences';

const split = (t: string, limit?: number) => new SentenceSplitter(limit).split(t).map((c) => c.text);

describe('SentenceSplitter', () => {
  it.each([
    [
      'abbreviations do not end a sentence',
      'Mr. Smith met Dr. Jones on Jan. 5.',
      ['Mr. Smith met Dr. Jones on Jan. 5.'],
    ],
    ['may is not an abbreviation', 'It was May. Then June.', ['It was May.', 'Then June.']],
    ['initials do not end a sentence', 'The U.S. army came. It left.', ['The U.S. army came.', 'It left.']],
    ['numbers and dotted words stay whole', 'Pi is 3.14 and a.b is fine. End', ['Pi is 3.14 and a.b is fine.', 'End']],
    ['an ellipsis followed by a space ends one', 'Wait... Go on', ['Wait...', 'Go on']],
    ['a strong mark ends one even before a letter', '끝났다。다음！마지막', ['끝났다。', '다음！', '마지막']],
    ['closing quotes stay with their sentence', '"Stop." He did.', ['"Stop."', 'He did.']],
    [
      'a question inside quotes followed by a letter does not end',
      'He said "why?"no more.',
      ['He said "why?"no more.'],
    ],
    ['line feeds always end a chunk', 'one\ntwo\r\nthree', ['one', 'two', 'three']],
    ['white space only gives nothing', '   \n  ', []],
    ['Korean sentences with periods', '안녕하세요. 반갑습니다.', ['안녕하세요.', '반갑습니다.']],
  ])('%s', (_n, text, expected) => {
    expect(split(text)).toEqual(expected);
  });

  it('cuts long runs at the last space within the limit', () => {
    const text = Array.from({ length: 57 }, () => 'abcdef')
      .join(' ')
      .slice(0, 398);
    expect(text.length).toBe(398);
    const chunks = new SentenceSplitter().split(text);
    expect(chunks.map((c) => c.text.length)).toEqual([153, 153, 90]);
    for (const c of chunks) expect(text.slice(c.start, c.end)).toBe(c.text);
  });

  it('cuts hard when there is no white space or soft break', () => {
    const chunks = split('가'.repeat(200));
    expect(chunks.map((c) => c.length)).toEqual([160, 40]);
  });

  it('ignores a soft break before the 40 % mark', () => {
    const words = 'word '.repeat(40); // 200 characters
    const text = `${words.slice(0, 49)},${words.slice(50, 199)}.`;
    const chunks = new SentenceSplitter().split(text);
    expect(chunks[0].end).toBeGreaterThan(140);
    expect(text[chunks[0].end]).toBe(' ');
  });

  it('prefers a soft break after the 40 % mark', () => {
    const text = `${'a'.repeat(100)}, ${'b'.repeat(100)}`;
    const chunks = split(text);
    expect(chunks[0]).toBe(`${'a'.repeat(100)},`);
  });

  it('never splits a surrogate pair at a hard cut', () => {
    const text = `${'a'.repeat(159)}${'😀'.repeat(30)}`;
    const chunks = split(text);
    for (const c of chunks) {
      expect(c.charCodeAt(0) >= 0xdc00 && c.charCodeAt(0) <= 0xdfff).toBe(false);
      const last = c.charCodeAt(c.length - 1);
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
      expect(c.length).toBeLessThanOrEqual(160);
    }
    expect(chunks.join('')).toBe(text);
  });
});
