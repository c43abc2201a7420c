import { describe, expect, it } from 'vitest';
import { parseChapter, styleOf } from './frames';

const chapter = (head: string) =>
  `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" style="--x: 1"><head>${head}</head><body><p>text</p></body></html>`;

describe('the styles a hidden chapter frame takes from the navigator frame', () => {
  it.each([
    [
      'sheets before and after the book styles',
      '<meta charset="utf-8"/><link rel="stylesheet" href="blob:x/before"/><title>t</title><link rel="stylesheet" href="book.css"/><style>p{}</style><link rel="stylesheet" href="blob:x/after"/>',
      ['blob:x/before'],
      ['blob:x/after'],
    ],
    ['a document without styles of its own', '<link rel="stylesheet" href="blob:x/before"/>', ['blob:x/before'], []],
    ['only the book sheets', '<title>t</title><link rel="stylesheet" href="book.css"/>', [], []],
  ])('%s: the navigator sheets on their side, never the book sheets', (_, head, leading, sheets) => {
    expect(styleOf(parseChapter(chapter(head)))).toEqual({ leading, sheets, rootStyle: '--x: 1' });
  });
});
