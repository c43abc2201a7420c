import { describe, expect, it } from 'vitest';
import { CANNOT_OPEN_TEXT, readerFailureText } from './failure';

const named = (name: string, message: string) => Object.assign(new Error(message), { name });
/** Korean, with "PDF" the one Latin word allowed. */
const HANGUL_ONLY = /^(?:[^A-Za-z]|PDF)+$/;

describe('readerFailureText', () => {
  it.each([
    ['a broken PDF', named('InvalidPDFException', 'Invalid PDF structure.'), 'pdf', /PDF 파일은 손상되었거나/],
    ['a PDF not found', named('MissingPDFException', 'Missing PDF "x".'), 'pdf', /PDF 파일을 찾지 못했습니다/],
    [
      'an EPUB without positions',
      new Error('no position list — navigator cannot operate'),
      'book',
      /책의 본문을 열 수 없습니다/,
    ],
    ['an audiobook that fails', new TypeError('x is undefined'), 'audio', /오디오북을 재생할 수 없습니다/],
    ['an image book that fails', 'boom', 'divina', /그림책의 그림을 열 수 없습니다/],
  ] as const)('%s reads in Korean and says what to do', (_name, err, kind, want) => {
    const text = readerFailureText(err, kind);
    expect(text).toMatch(want);
    expect(text).toMatch(HANGUL_ONLY);
    expect(text).toMatch(/다시 받아 주세요/);
  });

  it('keeps a text already written for the reader, and names the file when no view was chosen', () => {
    expect(readerFailureText(new Error('보호된 PDF 입니다. 비밀번호가 필요합니다.'), 'pdf')).toBe(
      '보호된 PDF 입니다. 비밀번호가 필요합니다.',
    );
    expect(readerFailureText(new Error("entry 'gone.xml' not found"))).toBe(CANNOT_OPEN_TEXT);
  });
});
