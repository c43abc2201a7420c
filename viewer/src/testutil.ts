// Helpers shared by the unit tests: a recording stand-in bridge, the page markup, the usage
// events recorded and a fixed box for elements that jsdom does not lay out.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Manifest } from '@readium/shared';
import type { Bridge } from './bridge';
import { readManifest } from './manifest';
import { SETTING_KEYS } from './storage-keys';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridge extends Bridge {
  calls: Call[];
  answers: Record<string, unknown>;
  asked: { message: string; title: string }[];
  askAnswer: boolean;
  version: string | Error;
}

/** Answers from `answers`; a function answer is called, an Error answer rejects with its message text. */
export function fakeBridge(answers: Record<string, unknown> = {}, inApp = true): FakeBridge {
  const fb: FakeBridge = {
    inApp,
    calls: [],
    answers,
    asked: [],
    askAnswer: true,
    version: '0.5.1-pdfannot-3',
    async invoke<T>(cmd: string, args?: Record<string, unknown>) {
      fb.calls.push({ cmd, args: args ?? {} });
      let a = fb.answers[cmd];
      if (typeof a === 'function') a = await (a as (args: unknown) => unknown)(args);
      if (a instanceof Error) throw a.message;
      return (a === undefined ? null : a) as T;
    },
    listen: async () => () => {},
    async appVersion() {
      if (fb.version instanceof Error) throw fb.version;
      return fb.version;
    },
    openFile: async () => null,
    async ask(message, title) {
      fb.asked.push({ message, title });
      return fb.askAnswer;
    },
    log: async () => {},
    mediaUrl: (u) => u,
    soundOutput: true,
  };
  return fb;
}

/** Puts the entry page's body into the test document. */
export function loadPageMarkup(): void {
  const html = readFileSync(resolve(__dirname, '../index.html'), 'utf8');
  const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
  document.body.innerHTML = body;
  document.body.className = '';
}

/** The typed model the shell reads from this manifest JSON (filled in where the model wants more). */
export function typedManifest(json: Record<string, unknown>): Manifest {
  return readManifest(json).model;
}

/** The usage events as the page's queue keeps them for its next upload. */
export function recordedEvents(): Array<{ e: string; book?: string } & Record<string, unknown>> {
  return JSON.parse(localStorage.getItem(SETTING_KEYS.usageBuffer) ?? '[]');
}

/** Gives `el` the box jsdom never lays out: `width` × `height` with its left edge at `left`. */
export function fixBox(el: HTMLElement, width: number, height: number, left = 0): void {
  el.getBoundingClientRect = () =>
    ({ left, top: 0, width, height, right: left + width, bottom: height, x: left, y: 0, toJSON() {} }) as DOMRect;
}
