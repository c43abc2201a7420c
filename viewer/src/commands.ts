// Thin wrappers around the native commands, with exactly the argument keys the
// native side reads, and the framework calls the page makes.

import { bridge, pickImageInBrowser } from './bridge';

export interface LibraryEntry {
  file: string;
  kind: string;
  title: string;
  author: string | null;
  identifier: string;
  /** The content fingerprint the book's stored data is keyed with ("x-book-fingerprint"). */
  fingerprint: string;
  cover: string | null;
  size: number;
  openedAt: number;
  readable: boolean;
  current: boolean;
}

export interface VoiceInfo {
  [key: string]: unknown;
}

const call = <T>(cmd: string, args?: Record<string, unknown>) => bridge().invoke<T>(cmd, args);

/**
 * A view that writes to the open book's files (the PDF view's annotations)
 * registers here: the native side stores such writes for whichever book is open,
 * so the view saves before a command puts another book in place and stops
 * saving once that succeeded.
 */
export interface BookSwapGuard {
  before(): Promise<void>;
  after(replaced: boolean): void;
}
const swapGuards = new Set<BookSwapGuard>();

export function guardBookSwap(g: BookSwapGuard): () => void {
  swapGuards.add(g);
  return () => void swapGuards.delete(g);
}

async function swappingBook<T>(run: () => Promise<T>): Promise<T> {
  const guards = [...swapGuards];
  for (const g of guards) {
    try {
      await g.before();
    } catch (err) {
      console.warn('before book swap', err);
    }
  }
  let result: T;
  try {
    result = await run();
  } catch (err) {
    guards.forEach((g) => g.after(false));
    throw err;
  }
  guards.forEach((g) => g.after(true));
  return result;
}

export const openEpub = (path: string) => swappingBook(() => call<string>('open_epub', { path }));

/** `sha` is sent only when the caller passes it (null included). */
export function openEpubUrl(url: string, sha?: string | null): Promise<string> {
  return swappingBook(() => call<string>('open_epub_url', sha === undefined ? { url } : { url, sha }));
}

export const initialDeepLink = () => call<string | null>('initial_deep_link');
export const libraryList = () => call<LibraryEntry[]>('library_list');
export const libraryOpen = (file: string) => swappingBook(() => call<string>('library_open', { file }));
export const libraryRemove = (file: string) => call<null>('library_remove', { file });
export const annotsLoad = () => call<string | null>('annots_load');
export const annotsSave = (json: string) => call<null>('annots_save', { json });
export const wipeAppData = () => call<string[]>('wipe_app_data');
export const uploadEvents = (batch: string) => call<null>('upload_events', { batch });
export const ttsListVoices = () => call<VoiceInfo[]>('tts_list_voices');
export const ttsInstallVoice = (id: string) => call<null>('tts_install_voice', { id });
export const ttsRemoveVoice = (id: string) => call<null>('tts_remove_voice', { id });
export const ttsSynthesize = (id: string, text: string, speed: number, lang: string) =>
  call<Uint8Array>('tts_synthesize', { id, text, speed, lang });

/** A data URL of a chosen image, or null; a file input in a plain browser. */
export function pickImage(): Promise<string | null> {
  const b = bridge();
  return b.inApp ? b.invoke<string | null>('pick_image') : pickImageInBrowser();
}

/** The page's yes/no question: a warning dialog in the application, `confirm` in a browser. */
export function askQuestion(message: string, title: string): Promise<boolean> {
  return bridge().ask(message, title);
}

export function listen(event: string, cb: (payload: unknown) => void): Promise<() => void> {
  return bridge().listen(event, cb);
}

export function appVersion(): Promise<string> {
  return bridge().appVersion();
}

export const PUBLICATION_FILTER = {
  name: '출판물',
  extensions: ['epub', 'epub3', 'zip', 'webpub', 'lpf', 'audiobook', 'divina', 'daisy', 'pdf'],
};

export function openFileDialog(): Promise<string | null> {
  return bridge().openFile(PUBLICATION_FILTER);
}
