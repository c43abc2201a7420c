// The one module that knows whether the page runs inside the application.
// Inside, the native side injects a bridge object into the top frame; in a plain
// browser there is none and every framework-only feature takes its fallback.
// Tests replace the whole thing with `setBridge`.

export type LogLevel = 'error' | 'warn' | 'info';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface Bridge {
  /** True when the native bridge exists (the page runs in the application). */
  readonly inApp: boolean;
  /** Runs a native command; rejects with the command's error text. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Listens to a native event; resolves once the listener is in place. */
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void>;
  /** The application's version text. */
  appVersion(): Promise<string>;
  /** File-open dialog with one filter; one chosen path, or null. */
  openFile(filter: FileFilter): Promise<string | null>;
  /** Yes/no warning question with the buttons "삭제" and "취소". */
  ask(message: string, title: string): Promise<boolean>;
  /** One native log record. */
  log(level: LogLevel, text: string): Promise<void>;
  /** The URL a media element should use for a book resource. */
  mediaUrl(url: string): string;
  /** False when the machine has no sound server or playback device to play sound on. */
  readonly soundOutput: boolean;
}

/**
 * What the native side injects as `window.__TARVO__`. Only `invoke` is required;
 * the other members, when absent, are reached through reserved commands.
 */
export interface InjectedBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, cb: (payload: unknown) => void): unknown;
  appVersion?(): Promise<string>;
  openFile?(filter: FileFilter): Promise<unknown>;
  ask?(message: string, title: string): Promise<unknown>;
  log?(level: LogLevel, text: string): unknown;
  mediaUrl?(url: string): string;
  soundOutput?: unknown;
}

const INJECTED_NAME = '__TARVO__';

function injected(): InjectedBridge | null {
  if (typeof window === 'undefined') return null;
  const obj = (window as unknown as Record<string, unknown>)[INJECTED_NAME];
  if (obj && typeof obj === 'object' && typeof (obj as InjectedBridge).invoke === 'function') {
    return obj as InjectedBridge;
  }
  return null;
}

function singlePath(v: unknown): string | null {
  if (typeof v === 'string' && v !== '') return v;
  if (Array.isArray(v) && v.length === 1 && typeof v[0] === 'string') return v[0];
  return null;
}

export function nativeBridge(b: InjectedBridge): Bridge {
  return {
    inApp: true,
    invoke: <T>(cmd: string, args?: Record<string, unknown>) =>
      Promise.resolve(b.invoke(cmd, args ?? {})) as Promise<T>,
    async listen(event, cb) {
      if (typeof b.listen === 'function') {
        const un = await b.listen(event, cb);
        return typeof un === 'function' ? (un as () => void) : () => {};
      }
      // Without a listen member the bridge dispatches events to a page-wide table.
      const w = window as unknown as { __TARVO_LISTENERS__?: Record<string, ((p: unknown) => void)[]> };
      const table = (w.__TARVO_LISTENERS__ ??= {});
      (table[event] ??= []).push(cb);
      return () => {
        table[event] = (table[event] ?? []).filter((f) => f !== cb);
      };
    },
    async appVersion() {
      const v = typeof b.appVersion === 'function' ? await b.appVersion() : await b.invoke('app_version', {});
      return typeof v === 'string' ? v : '';
    },
    async openFile(filter) {
      const v =
        typeof b.openFile === 'function'
          ? await b.openFile(filter)
          : await b.invoke('dialog_open', { filters: [filter] });
      return singlePath(v);
    },
    async ask(message, title) {
      const v =
        typeof b.ask === 'function'
          ? await b.ask(message, title)
          : await b.invoke('dialog_ask', { message, title, kind: 'warning', okLabel: '삭제', cancelLabel: '취소' });
      return v === true;
    },
    async log(level, text) {
      if (typeof b.log === 'function') await b.log(level, text);
      else await b.invoke('log', { level, message: text });
    },
    mediaUrl: (url) => (typeof b.mediaUrl === 'function' ? b.mediaUrl(url) : url),
    soundOutput: b.soundOutput !== false,
  };
}

const NO_BRIDGE = '앱 밖에서는 쓸 수 없는 기능입니다';

export function browserBridge(): Bridge {
  return {
    inApp: false,
    invoke: (cmd) => Promise.reject(`${NO_BRIDGE}: ${cmd}`),
    listen: async () => () => {},
    appVersion: async () => '',
    openFile: async () => null,
    ask: async (message) => (typeof window.confirm === 'function' ? window.confirm(message) : false),
    log: async () => {},
    mediaUrl: (url) => url,
    soundOutput: true,
  };
}

let current: Bridge | null = null;

export function bridge(): Bridge {
  if (!current) {
    const b = injected();
    current = b ? nativeBridge(b) : browserBridge();
  }
  return current;
}

/** Replaces the bridge (tests); null goes back to detection. */
export function setBridge(b: Bridge | null): void {
  current = b;
}

export function inApp(): boolean {
  return bridge().inApp;
}

export function hasSoundOutput(): boolean {
  return bridge().soundOutput;
}

/** A file input accepting images, read as a data URL; null when nothing usable is chosen. */
export function pickImageInBrowser(): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.style.display = 'none';
    let settled = false;
    const done = (v: string | null) => {
      if (settled) return;
      settled = true;
      input.remove();
      resolve(v);
    };
    input.addEventListener('change', () => {
      const f = input.files?.[0];
      if (!f) return done(null);
      const reader = new FileReader();
      reader.onload = () => done(typeof reader.result === 'string' ? reader.result : null);
      reader.onerror = () => done(null);
      reader.readAsDataURL(f);
    });
    input.addEventListener('cancel', () => done(null));
    document.body.appendChild(input);
    input.click();
  });
}
