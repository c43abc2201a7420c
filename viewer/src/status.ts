// The one-line status text at the bottom of the page.

export const LOADING = '로딩중';
export const DONE = '완료';

export function setStatus(text: string): void {
  const el = document.getElementById('status');
  if (el) el.textContent = text;
  if (text !== LOADING) endBooting();
}

/** Ends the loading note that the page shows from its first paint (see index.html). */
export function endBooting(): void {
  if (typeof document !== 'undefined') document.body?.classList.remove('booting');
}

/** The error's message, or its text form when it is no error object. */
export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** The error as a log line writes it: its kind and message for error objects ("TypeError: …"). */
export function errorForLog(err: unknown): string {
  return String(err);
}
