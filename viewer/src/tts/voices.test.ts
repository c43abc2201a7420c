import { describe, expect, it } from 'vitest';
import {
  chooseBackend,
  chooseVoice,
  installedVoices,
  megabytes,
  progressText,
  selectorOptions,
  voiceSubline,
  type Voice,
} from './voices';

const CATALOGUE = [
  {
    id: 'supertonic3',
    name: 'Supertonic 3 (F1)',
    langs: ['ko-KR', 'en-US'],
    sizeBytes: 398653248,
    license: 'OpenRAIL-M',
    installed: true,
    diskBytes: 3_500_000,
  },
];
const NATIVE = installedVoices(CATALOGUE);
const SYSTEM: Voice[] = [
  { name: 'Kyoko', lang: 'ja-JP' },
  { name: 'Samantha', lang: 'en-US', default: true },
  { name: 'Yuna', lang: 'ko_KR' },
  { name: 'Thomas', lang: 'fr-FR' },
];

describe('choosing a voice', () => {
  it.each([
    ['by name first', 'ja', 'Thomas', 'Thomas'],
    ['exact tag, "_" and case ignored', 'KO-kr', '', 'Yuna'],
    ['base language when no tag equals', 'en-GB', '', 'Samantha'],
    ['the default when nothing matches', 'de', '', 'Samantha'],
    ['the default for an empty language', '', '', 'Samantha'],
    ['an unknown name falls back to the language', 'fr', 'Nobody', 'Thomas'],
  ])('%s', (_, lang, chosen, name) => {
    expect(chooseVoice(SYSTEM, lang, chosen)?.name).toBe(name);
  });

  it('takes the first voice when none is marked default, and nothing from an empty list', () => {
    expect(
      chooseVoice(
        [
          { name: 'A', lang: 'xx' },
          { name: 'B', lang: 'yy' },
        ],
        'zz',
        '',
      )?.name,
    ).toBe('A');
    expect(chooseVoice([], 'ko', '')).toBeNull();
  });

  it('makes a built-in voice of each installed catalogue entry only', () => {
    expect(NATIVE).toEqual([{ name: 'native:supertonic3', lang: 'ko-KR', langs: ['ko-KR', 'en-US'] }]);
    expect(installedVoices([{ ...CATALOGUE[0], installed: false }])).toEqual([]);
  });
});

describe('choosing the back end', () => {
  it.each([
    ['a Korean book goes to the installed built-in voice', NATIVE, 'ko', '', 'native'],
    ['an English one too (second language of the voice)', NATIVE, 'en-GB', '', 'native'],
    ['a Japanese one goes to a system voice', NATIVE, 'ja', '', 'system'],
    ['text without a language goes to the system voices', NATIVE, '', '', 'system'],
    ['a built-in voice chosen by name reads every language', NATIVE, 'ja', 'native:supertonic3', 'native'],
    ['a system voice chosen by name wins over the built-in one', NATIVE, 'ko', 'Yuna', 'system'],
    ['without built-in voices Korean goes to the system', [], 'ko', '', 'system'],
  ])('%s', (_, natives, lang, chosen, kind) => {
    const choice = chooseBackend(natives as Voice[], SYSTEM, lang as string, chosen as string);
    expect(choice.kind).toBe(kind);
    if (choice.kind === 'native') expect(choice.id).toBe('supertonic3');
  });

  it('hands the system back end the voice for the language', () => {
    const choice = chooseBackend(NATIVE, SYSTEM, 'ja-JP', '');
    expect(choice).toEqual({ kind: 'system', voice: SYSTEM[0] });
    // With no system voices at all the built-in voice still gets only its own languages.
    expect(chooseBackend(NATIVE, [], 'ja', '')).toEqual({ kind: 'system', voice: null });
  });
});

describe('voice panel texts', () => {
  it('writes sizes in whole megabytes, at least 1', () => {
    expect(megabytes(398653248)).toBe('380 MB');
    expect(megabytes(3)).toBe('1 MB');
    expect(megabytes(0)).toBe('1 MB');
    expect(voiceSubline(CATALOGUE[0])).toBe('ko-KR · en-US · 3 MB · OpenRAIL-M');
    expect(voiceSubline({ ...CATALOGUE[0], installed: false })).toBe('ko-KR · en-US · 380 MB · OpenRAIL-M');
  });

  it.each([
    [{ phase: 'download', received: 50, total: 200 }, '내려받는 중 25%'],
    [{ phase: 'download', received: 199, total: 200 }, '내려받는 중 99%'],
    [{ phase: 'download', received: 0, total: 0 }, '내려받는 중 0%'],
    [{ phase: 'done', received: 0, total: 0 }, ''],
  ])('progress %j reads %j', (p, text) => {
    expect(progressText(p)).toBe(text);
  });

  it('lists automatic, the built-in voices and the system voices, selecting only a present name', () => {
    const sys: Voice[] = [{ name: 'Kyoko', lang: 'ja-JP' }];
    const a = selectorOptions(CATALOGUE, sys, 'native:supertonic3');
    expect(a.options).toEqual([
      { value: '', label: '자동 (본문 언어)' },
      { value: 'native:supertonic3', label: 'Supertonic 3 (F1) (ko-KR/en-US) (내장 엔진)' },
      { value: 'Kyoko', label: 'Kyoko (ja-JP)' },
    ]);
    expect(a.selected).toBe('native:supertonic3');
    expect(selectorOptions([{ ...CATALOGUE[0], installed: false }], sys, 'native:supertonic3').selected).toBe('');
    expect(selectorOptions(CATALOGUE, sys, 'Kyoko').selected).toBe('Kyoko');
    expect(selectorOptions(CATALOGUE, sys, 'Gone').selected).toBe('');
  });
});
