// Copies the page's console errors, warnings and information lines to the
// native log, so a user's log file shows what the page saw.

import { bridge, type LogLevel } from './bridge';

const MAX_CAUSES = 5;

function isErrorLike(v: unknown): v is { name?: unknown; message?: unknown; stack?: unknown; cause?: unknown } {
  if (v instanceof Error) return true;
  if (typeof v !== 'object' || v === null) return false;
  const o = v as { stack?: unknown; message?: unknown };
  return typeof o.stack === 'string' || 'message' in o;
}

export function describeError(
  err: { name?: unknown; message?: unknown; stack?: unknown; cause?: unknown },
  depth = 0,
): string {
  const name = typeof err.name === 'string' && err.name !== '' ? err.name : 'Error';
  const message = typeof err.message === 'string' ? err.message : '';
  const head = message !== '' ? `${name}: ${message}` : name;
  const stack = typeof err.stack === 'string' ? err.stack.trimEnd() : '';
  let text: string;
  if (stack !== '' && (stack.startsWith(name) || (message !== '' && stack.split('\n')[0].includes(message)))) {
    text = stack;
  } else if (stack !== '') {
    text = `${head}\n${stack}`;
  } else {
    text = head;
  }
  const cause = err.cause;
  if (cause !== undefined && cause !== null && depth < MAX_CAUSES) {
    text += `\nCaused by: ${isErrorLike(cause) ? describeError(cause, depth + 1) : argText(cause)}`;
  }
  return text;
}

export function argText(arg: unknown): string {
  if (isErrorLike(arg)) return describeError(arg);
  if (typeof arg === 'string') return arg;
  try {
    const json = JSON.stringify(arg);
    if (typeof json === 'string' && json !== '') return json;
  } catch {
    /* fall through to the plain text form */
  }
  return String(arg);
}

export function logLine(args: unknown[]): string {
  return args.map(argText).join(' ');
}

let started = false;

export function startConsoleForwarding(): void {
  if (started) return;
  started = true;
  const pairs: [keyof Console & ('error' | 'warn' | 'info'), LogLevel][] = [
    ['error', 'error'],
    ['warn', 'warn'],
    ['info', 'info'],
  ];
  for (const [method, level] of pairs) {
    const original = console[method].bind(console);
    console[method] = (...args: unknown[]) => {
      original(...args);
      try {
        void bridge()
          .log(level, logLine(args))
          .catch(() => {});
      } catch {
        /* the log call's failure is not reported */
      }
    };
  }
}
