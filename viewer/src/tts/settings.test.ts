import { describe, expect, it } from 'vitest';
import { clampRate, migrateStoredVoice, migrateVoiceName, parseStoredRate, rateLabel, VOICE_KEY } from './settings';

describe('rate', () => {
  it.each([
    [null, 1],
    ['abc', 1],
    ['', 1],
    ['NaN', 1],
    ['Infinity', 1],
    ['3', 2],
    ['0.1', 0.5],
    ['1.25', 1.25],
    ['1.234', 1.23],
    ['0.755', 0.76],
  ])('stored %j reads as %d', (text, rate) => {
    expect(parseStoredRate(text)).toBe(rate);
  });

  it.each([
    [1.25 + 0.25, 1.5],
    [2.25, 2],
    [0.25, 0.5],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    [0.999, 1],
  ])('clamps %d to %d', (value, rate) => {
    expect(clampRate(value)).toBe(rate);
  });

  it.each([
    [1, '1.0×'],
    [1.25, '1.25×'],
    [0.75, '0.75×'],
    [2, '2.0×'],
    [0.5, '0.5×'],
    [1.5, '1.5×'],
  ])('label of %d is %s', (rate, label) => {
    expect(rateLabel(rate)).toBe(label);
  });
});

describe('stored voice migration', () => {
  it.each([
    ['native:supertonic3-en', 'native:supertonic3'],
    ['native:supertonic3-ko', 'native:supertonic3'],
    ['native:supertonic3-ja', 'native:supertonic3-ja'],
    ['native:supertonic3-en-US', 'native:supertonic3-en-US'],
    ['native:supertonic3', 'native:supertonic3'],
    ['Google 한국의', 'Google 한국의'],
    ['', ''],
  ])('%j becomes %j', (from, to) => {
    expect(migrateVoiceName(from)).toBe(to);
  });

  it('rewrites the stored key once and leaves other names and a missing key alone', () => {
    const data = new Map<string, string>();
    const s = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
    migrateStoredVoice(s);
    expect(data.has(VOICE_KEY)).toBe(false);
    data.set(VOICE_KEY, 'native:supertonic3-en');
    migrateStoredVoice(s);
    expect(data.get(VOICE_KEY)).toBe('native:supertonic3');
    data.set(VOICE_KEY, 'Samantha');
    migrateStoredVoice(s);
    expect(data.get(VOICE_KEY)).toBe('Samantha');
  });
});
