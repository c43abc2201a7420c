import { describe, expect, it } from 'vitest';
import { framePolicy, isInsidePublication } from './frame-policy';

/** The sources a policy gives one directive. */
function directive(policy: string, name: string): string[] | undefined {
  const found = policy
    .split(';')
    .map((d) => d.trim().split(/\s+/))
    .find((d) => d[0] === name);
  return found?.slice(1);
}

describe('framePolicy', () => {
  it.each([
    ['epub://localhost/manifest.json', 'epub:'],
    ['http://127.0.0.1:8123/pub/a/manifest.json', 'http://127.0.0.1:8123'],
  ])('limits every load of %s to its publication, data: and blob:', (manifest, own) => {
    const p = framePolicy(manifest, 'none');
    expect(directive(p, 'default-src')).toEqual([own, 'data:', 'blob:']);
    expect(directive(p, 'script-src')).toEqual(["'none'"]);
    expect(directive(p, 'object-src')).toEqual(["'none'"]);
    expect(directive(p, 'form-action')).toEqual(["'none'"]);
    expect(directive(p, 'base-uri')).toEqual([own]);
    expect(directive(p, 'frame-src')).toEqual([own]);
    expect(directive(p, 'style-src')).toEqual([own, 'blob:', "'unsafe-inline'"]);
  });

  it('lets only the navigator run its own blob scripts, with the same sources otherwise', () => {
    const shown = framePolicy('epub://localhost/manifest.json', 'navigator');
    const hidden = framePolicy('epub://localhost/manifest.json', 'none');
    expect(directive(shown, 'script-src')).toEqual(['blob:']);
    expect(shown.replace(/script-src [^;]*/, '')).toBe(hidden.replace(/script-src [^;]*/, ''));
  });

  it('allows no server when the address names none', () => {
    expect(directive(framePolicy('', 'none'), 'default-src')).toEqual(['data:', 'blob:']);
    expect(directive(framePolicy('blob:http://h/x', 'none'), 'frame-src')).toEqual(["'none'"]);
  });
});

describe('isInsidePublication', () => {
  const epub = 'epub://localhost/manifest.json';
  const web = 'http://127.0.0.1:8123/pub/a/manifest.json';
  it.each([
    ['audio/1.mp3', epub, true],
    ['epub://localhost/x/y.png', epub, true],
    ['http://127.0.0.1:9/x.mp3', epub, false],
    ['app://localhost/index.html', epub, false],
    ['epub://localhost.evil/x', epub, false],
    ['data:audio/mpeg;base64,AA==', epub, false],
    ['../other/t.mp3', web, true],
    ['http://127.0.0.1:8124/pub/a/t.mp3', web, false],
    ['https://127.0.0.1:8123/pub/a/t.mp3', web, false],
    ['http://u@127.0.0.1:8123/pub/a/t.mp3', web, false],
  ])('%s of %s: %s', (url, manifest, want) => {
    expect(isInsidePublication(url, manifest)).toBe(want);
  });
});
