import { describe, expect, it } from 'vitest';
import { argText, describeError, logLine } from './logforward';

describe('console forwarding texts', () => {
  it('joins argument texts with blanks: strings as they are, others as JSON or text', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(logLine(['book load:', 'epub://localhost/manifest.json', 3, { a: [1] }, null, undefined, cyclic])).toBe(
      'book load: epub://localhost/manifest.json 3 {"a":[1]} null undefined [object Object]',
    );
  });

  it.each([
    [
      'stack that begins with the name',
      { name: 'TypeError', message: 'x', stack: 'TypeError: x\n    at f (a.js:1:2)\n' },
      'TypeError: x\n    at f (a.js:1:2)',
    ],
    [
      'stack whose first line holds the message (WebKit style)',
      { name: 'Error', message: 'boom', stack: 'f@a.js:1:2 boom' },
      'f@a.js:1:2 boom',
    ],
    [
      'other stack',
      { name: 'Error', message: 'boom', stack: 'f@a.js:1:2\ng@b.js:3:4' },
      'Error: boom\nf@a.js:1:2\ng@b.js:3:4',
    ],
    ['no stack, no message', { name: '', message: '' }, 'Error'],
    ['message only', { message: 'only' }, 'Error: only'],
  ])('%s', (_, err, text) => {
    expect(describeError(err)).toBe(text);
  });

  it('follows causes up to five levels', () => {
    let err: Record<string, unknown> = { name: 'E0', message: 'm0' };
    for (let i = 1; i <= 7; i++) err = { name: `E${i}`, message: `m${i}`, cause: err };
    const text = describeError(err);
    expect(text.split('\nCaused by: ')).toEqual(['E7: m7', 'E6: m6', 'E5: m5', 'E4: m4', 'E3: m3', 'E2: m2']);
    expect(argText({ name: 'E', message: 'm', cause: 'plain reason' })).toBe('E: m\nCaused by: plain reason');
    expect(argText({ message: 'm', cause: { code: 7 } })).toBe('Error: m\nCaused by: {"code":7}');
  });

  it('describes real errors', () => {
    const e = new Error('outer', { cause: new RangeError('inner') });
    const text = argText(e);
    expect(text.startsWith('Error: outer')).toBe(true);
    expect(text).toContain('\nCaused by: RangeError: inner');
  });
});
