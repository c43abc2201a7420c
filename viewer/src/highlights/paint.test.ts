// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { frameHref } from '../hrefs';
import { highlightRules } from '../marks';
import { locateText } from './paint';

describe('finding a record by its text', () => {
  it.each([
    ['first occurrence without context', { text: 'cat' }, [4, 7]],
    ['context picks a later occurrence', { text: 'cat', before: 'black ' }, [20, 23]],
    ['after alone also decides', { text: 'cat', after: ' sat' }, [20, 23]],
    ['unmatched context falls back to the first', { text: 'cat', before: 'green ' }, [4, 7]],
    ['folded white space in the record', { text: '  the\n cat ' }, [0, 7]],
    ['missing text', { text: 'dog' }, null],
    ['blank text', { text: '   ' }, null],
  ])('%s', (_n, record, expected) => {
    expect(locateText('the cat and a black cat sat', record)).toEqual(expected);
  });
});

describe('frame href', () => {
  const chapters = ['text/1.xhtml', 'text/11.xhtml', 'text/%ED%95%9C.xhtml#x'];
  it.each([
    ['epub://localhost/text/11.xhtml?x=1#a', 'text/11.xhtml'],
    ['epub://localhost/text/1.xhtml', 'text/1.xhtml'],
    ['epub://localhost/text/한.xhtml', 'text/%ED%95%9C.xhtml#x'],
    ['epub://localhost/other/2.xhtml', null],
  ])('%s', (url, expected) => {
    expect(frameHref(url, chapters)).toBe(expected);
  });
});

it('writes one rule per name in order', () => {
  const rules = highlightRules()
    .split('\n')
    .filter((r) => r.startsWith('::highlight('));
  expect(rules.map((r) => r.slice(0, r.indexOf(')') + 1))).toEqual([
    '::highlight(hl-0)',
    '::highlight(hl-1)',
    '::highlight(hl-2)',
    '::highlight(hl-3)',
    '::highlight(search)',
    '::highlight(tts)',
  ]);
  expect(rules[5]).toContain('color: #16181d');
});
