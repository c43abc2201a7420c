import { describe, expect, it } from 'vitest';
import { mapOffsets, normalize } from './normalize';

describe('normalize', () => {
  it.each([
    ['collapses runs and maps separators to the run start', '  A   B  ', [], 'A B', [2, 3, 6]],
    ['a break inside a run makes a line feed', '  A   B  ', [4], 'A\nB', [2, 3, 6]],
    ['a break on the character after the run counts', 'A  B', [3], 'A\nB', [0, 1, 3]],
    ['a break between two letters inserts a line feed mapped to the second', 'AB', [1], 'A\nB', [0, 1, 1]],
    ['breaks at the ends are dropped', ' A ', [0, 1, 3], 'A', [1]],
    ['no-break space and ideographic space are white', 'A\u00a0\u3000B', [], 'A B', [0, 1, 3]],
    ['empty and blank texts', ' \t\n', [], '', []],
  ])('%s', (_n, raw, breaks, text, map) => {
    const out = normalize(raw, new Set(breaks));
    expect(out.text).toBe(text);
    expect(out.map).toEqual(map);
  });
});

describe('mapOffsets', () => {
  it.each([
    [[2, 4, 5], 3, 7, { startNode: 1, startOffset: 1, endNode: 2, endOffset: 1 }],
    [[2, 4, 5], 0, 2, { startNode: 0, startOffset: 0, endNode: 0, endOffset: 2 }],
    [[2, 4, 5], 2, 6, { startNode: 1, startOffset: 0, endNode: 1, endOffset: 4 }],
    [[2, 4, 5], 0, 0, null],
    [[2, 4, 5], -1, 3, null],
    [[2, 4, 5], 5, 12, null],
    [[2, 0, 5], 2, 3, { startNode: 2, startOffset: 0, endNode: 2, endOffset: 1 }],
  ])('lengths %j range %i..%i', (lengths, a, b, expected) => {
    expect(mapOffsets(lengths, a, b)).toEqual(expected);
  });
});
