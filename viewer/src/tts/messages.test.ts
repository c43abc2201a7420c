import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFailText, listFailText, removeFailText, speechErrorText, synthFailText } from './messages';

describe('read-aloud failures', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [
      'an install without a network',
      () => installFailText(new Error("Couldn't resolve host name ← Could not resolve host: example.org")),
      '음성 설치 실패: 인터넷에 연결할 수 없어 음성을 내려받지 못했습니다.',
      'Could not resolve host',
    ],
    [
      'an install that fails otherwise',
      () => installFailText('checksum mismatch'),
      '음성 설치 실패: 음성을 설치하지 못했습니다. 자세한 내용은 기록에 남겼습니다.',
      'checksum mismatch',
    ],
    [
      'a removal',
      () => removeFailText(new Error('EACCES: permission denied')),
      '음성 삭제 실패: 음성을 지우지 못했습니다. 자세한 내용은 기록에 남겼습니다.',
      'EACCES',
    ],
    [
      'the voice list',
      () => listFailText(new Error('bad json')),
      '음성 목록을 불러오지 못했습니다. 자세한 내용은 기록에 남겼습니다.',
      'bad json',
    ],
    [
      'an unknown speech code',
      () => speechErrorText('text-too-long'),
      '읽어주기 오류: 이 문장을 읽지 못했습니다.',
      'text-too-long',
    ],
    [
      'a synthesis',
      () => synthFailText('engine gone'),
      '내장 엔진 합성 실패: 이 문장의 소리를 만들지 못했습니다.',
      'engine gone',
    ],
  ])('%s: a Korean sentence on screen, the technical text in the log', (_what, make, shown, logged) => {
    const log = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const text = make();
    expect(text).toBe(shown);
    expect(text).not.toMatch(/[A-Za-z]/);
    expect(log).toHaveBeenCalledWith(expect.stringContaining(logged));
  });
});
