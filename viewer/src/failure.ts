// What the status line says when a publication cannot be shown: a sentence in the interface's
// language that tells the reader what happened and what to do. The libraries' own texts
// ("InvalidPDFException: Invalid PDF structure.") are for the log, never the status line.

import { errorMessage } from './status';
import type { ViewKind } from './types';

/** A file the program could not open at all (before any view was chosen). */
export const CANNOT_OPEN_TEXT =
  '이 파일을 열 수 없습니다. 손상되었거나 지원하지 않는 형식일 수 있으니 파일을 다시 받아 주세요.';

/** Said on the library after the window started its page again because the book's page ended. */
export const NOT_SHOWN_TEXT = '책을 보여 주지 못했습니다. 화면을 다시 열었으니 다른 책을 골라 주세요.';

const BROKEN_TEXT: Record<ViewKind, string> = {
  book: '이 책의 본문을 열 수 없습니다. 파일이 손상되었을 수 있으니 다시 받아 주세요.',
  pdf: '이 PDF 파일은 손상되었거나 끝까지 받아지지 않아 열 수 없습니다. 파일을 다시 받아 주세요.',
  audio: '이 오디오북을 재생할 수 없습니다. 파일이 손상되었을 수 있으니 다시 받아 주세요.',
  divina: '이 그림책의 그림을 열 수 없습니다. 파일이 손상되었을 수 있으니 다시 받아 주세요.',
};

const PDF_MISSING_TEXT = 'PDF 파일을 찾지 못했습니다. 파일이 옮겨졌거나 지워졌다면 다시 받아 주세요.';

const HANGUL = /[\u3131-\u318e\uac00-\ud7a3]/;

/** The pdf.js failures that mean the file was not there rather than broken. */
const MISSING_NAMES = new Set(['MissingPDFException', 'ResponseException', 'UnexpectedResponseException']);

function errorName(err: unknown): string {
  const name: unknown = err && typeof err === 'object' ? (err as { name?: unknown }).name : undefined;
  return typeof name === 'string' ? name : '';
}

/**
 * The status-line text for a failure to open or show a publication: a text already written for
 * the reader (in Korean) stays; anything else becomes the sentence for the view that failed,
 * or for the file when no view was chosen yet.
 */
export function readerFailureText(err: unknown, kind?: ViewKind): string {
  const message = errorMessage(err);
  if (HANGUL.test(message)) return message;
  if (kind === 'pdf' && MISSING_NAMES.has(errorName(err))) return PDF_MISSING_TEXT;
  return kind ? BROKEN_TEXT[kind] : CANNOT_OPEN_TEXT;
}
