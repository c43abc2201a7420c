// `ReadAloudController`: reads the shown document chunk by chunk, marks the chunk being read,
// turns pages so that it stays on screen and moves on to the next document. Every play, stop
// and restart raises the generation number; an older reading loop ends at its next step.

import { chooseBackend, chooseVoice, type Voice } from './voices';
import { buildReadingText, chunkRange, isStale, type FrameDesc, type ReadingText } from './reading';
import { hasSpeechSynthesis, type BuiltInEngineBackend, type Cue, type SpeechBackend } from './backends';
import type { ReadAloudChunk } from '../text/sentences';
import {
  clampRate,
  parseStoredRate,
  RATE_KEY,
  readSetting,
  VOICE_KEY,
  writeSetting,
  type KeyValueStore,
} from './settings';

export type ReadState = 'idle' | 'speaking' | 'paused';

export const NOT_SUPPORTED = '이 엔진은 읽어주기를 지원하지 않습니다';
export const NO_TEXT = '읽을 본문이 없습니다';
export const PLACE_LOST = '읽던 자리를 잃었습니다';
export const READ_END = '읽어주기 끝';

const TURN_WAIT_MS = 320;
export const MAX_TURNS = 8;
/** Failed chunks in a row after which reading stops (the back end has said why). */
export const FAIL_LIMIT = 5;
/** A failed chunk keeps its mark this long before the next is tried. */
export const FAIL_PAUSE_MS = 1000;
/**
 * The least time a chunk is marked, however soon the voice says it is done: a voice that ends
 * every chunk at once (no sound device, a synthesiser that fails quietly) would otherwise send
 * the loop through the book as fast as the page can mark text.
 */
const MIN_CHUNK_MS = 50;
const DOC_ATTEMPTS = 12;
const DOC_POLLS = 5;
const PAUSE_POLL_MS = 200;
const RESTART_MS = 60;
const TTS_HIGHLIGHT = 'tts';

export interface ControllerHooks {
  frame(): FrameDesc | null;
  pageDelta(w: Window, range: Range): number | null;
  next(): void;
  ensureRules(doc: Document): void;
  onState(state: ReadState): void;
  onVoices(voices: Voice[]): void;
  status(text: string): void;
  nativeVoices(): Voice[];
  bookLang(): string;
}

interface ControllerParts {
  system: SpeechBackend;
  builtIn: SpeechBackend & Pick<BuiltInEngineBackend, 'voiceId'>;
  /** Reads the system voice list (the Web Speech API's). */
  systemVoices?: () => Voice[];
  /** Subscribes to changes of the system voice list. */
  onVoicesChanged?: (cb: () => void) => void;
  storage?: KeyValueStore | null;
  win?: Window;
}

interface HighlightWindow extends Window {
  Highlight?: new (...ranges: Range[]) => unknown;
  CSS: typeof CSS & { highlights?: Map<string, unknown> };
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The Web Speech API's voices as this page's voices. */
function webSpeechVoices(win: Window = window): Voice[] {
  if (!hasSpeechSynthesis(win)) return [];
  let list: SpeechSynthesisVoice[] = [];
  try {
    list = win.speechSynthesis.getVoices() ?? [];
  } catch {
    list = [];
  }
  return list.map((v) => ({ name: v.name, lang: v.lang, default: v.default, system: v }));
}

/**
 * The first index in [lo, hi) whose screen (after the current one) is `screen` or later, or -1.
 * Screens rise with the index; an index with no place on screen is passed over to the next.
 */
function firstOnScreen(lo: number, hi: number, screen: number, screenOf: (i: number) => number | null): number {
  let found = -1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    let probe = mid;
    let d: number | null = null;
    while (probe < hi && (d = screenOf(probe)) === null) probe++;
    if (d === null) {
      hi = mid;
    } else if (d >= screen) {
      found = probe;
      hi = mid;
    } else {
      lo = probe + 1;
    }
  }
  return found;
}

export class ReadAloudController {
  private _state: ReadState = 'idle';
  private gen = 0;
  private text: ReadingText | null = null;
  private index = 0;
  private markWin: Window | null = null;
  /** A cue of the chunk being read has asked for a turn, which may still be under way. */
  private cueTurned = false;
  private systemList: Voice[] = [];
  private _rate: number;
  private _voice: string;
  private readonly system: SpeechBackend;
  private readonly builtIn: ControllerParts['builtIn'];
  private readonly storage: KeyValueStore | null | undefined;
  private readonly win: Window;
  private readonly readVoices: () => Voice[];

  constructor(
    private readonly hooks: ControllerHooks,
    parts: ControllerParts,
  ) {
    this.system = parts.system;
    this.builtIn = parts.builtIn;
    this.storage = parts.storage;
    this.win = parts.win ?? window;
    this.readVoices = parts.systemVoices ?? (() => webSpeechVoices(this.win));
    this._rate = parseStoredRate(readSetting(RATE_KEY, this.storage));
    this._voice = readSetting(VOICE_KEY, this.storage) ?? '';
    this.systemList = this.readVoices();
    const changed =
      parts.onVoicesChanged ??
      ((cb: () => void) => {
        if (hasSpeechSynthesis(this.win)) this.win.speechSynthesis.addEventListener?.('voiceschanged', cb);
      });
    changed(() => {
      this.systemList = this.readVoices();
      this.hooks.onVoices(this.systemList);
    });
    this.system.setRate(this._rate);
    this.builtIn.setRate(this._rate);
  }

  get supported(): boolean {
    return hasSpeechSynthesis(this.win) || this.hooks.nativeVoices().length > 0;
  }
  get state(): ReadState {
    return this._state;
  }
  get rate(): number {
    return this._rate;
  }
  get voices(): Voice[] {
    return this.systemList;
  }
  get voiceName(): string {
    return this._voice;
  }

  /** The system voice the Web Speech back end reads a language with. */
  systemVoiceFor(lang: string): SpeechSynthesisVoice | null {
    return chooseVoice(this.systemList, lang, this._voice)?.system ?? null;
  }

  private setState(s: ReadState): void {
    if (s === this._state) return;
    this._state = s;
    this.hooks.onState(s);
  }

  private build(frame: FrameDesc | null): ReadingText | null {
    try {
      return buildReadingText(frame, this.hooks.bookLang());
    } catch {
      return null;
    }
  }

  /**
   * The first chunk on the current screen or after it; 0 when none is. Chunks lie in screen
   * order, so a long chapter read from its middle costs a few dozen measurements, not one per
   * chunk.
   */
  private firstOnPage(rt: ReadingText): number {
    const found = firstOnScreen(0, rt.items.length, 0, (i) => this.screenOf(rt, rt.items[i]));
    return found < 0 ? 0 : found;
  }

  /** Screens after the current one where a chunk begins; null when it has no place on screen. */
  private screenOf(rt: ReadingText, chunk: ReadAloudChunk): number | null {
    const range = chunkRange(rt, chunk);
    return range ? this.hooks.pageDelta(rt.w, range) : null;
  }

  /**
   * A chunk that runs on past the screen: for each later screen it reaches, the first character
   * on it, with a cue that turns the page when the voice comes to it. The reader sees the words
   * being said, the sentence's start before the turn and its rest after.
   */
  private screenCues(g: number, rt: ReadingText, chunk: ReadAloudChunk): Cue[] {
    const length = chunk.end - chunk.start;
    const charScreen = (k: number) => this.screenOf(rt, { text: '', start: chunk.start + k, end: chunk.start + k + 1 });
    // Most chunks end on the screen they begin on: one measurement tells.
    if ((charScreen(length - 1) ?? 1) < 1) return [];
    const cues: Cue[] = [];
    const turn = () => {
      if (g !== this.gen || this._state !== 'speaking') return;
      this.cueTurned = true;
      this.hooks.next();
    };
    for (let screen = 1, from = 1; screen <= MAX_TURNS && from < length; screen++) {
      const at = firstOnScreen(from, length, screen, charScreen);
      if (at < 0) break;
      cues.push({ at, run: turn });
      from = at + 1;
    }
    return cues;
  }

  play(): void {
    if (!this.supported) {
      this.hooks.status(NOT_SUPPORTED);
      return;
    }
    if (this._state === 'paused') {
      this.system.resume();
      this.builtIn.resume();
      this.setState('speaking');
      return;
    }
    if (this._state === 'speaking') return;
    const rt = this.build(this.hooks.frame());
    if (!rt || rt.items.length === 0) {
      this.hooks.status(NO_TEXT);
      return;
    }
    const g = ++this.gen;
    this.system.stop();
    this.builtIn.stop();
    this.cueTurned = false;
    this.text = rt;
    this.index = this.firstOnPage(rt);
    this.setState('speaking');
    void this.loop(g);
  }

  pause(): void {
    if (this._state !== 'speaking') return;
    this.system.pause();
    this.builtIn.pause();
    this.setState('paused');
  }

  stop(text?: string): void {
    this.gen += 1;
    this.text = null;
    this.index = 0;
    this.cueTurned = false;
    this.clearMark();
    this.system.stop();
    this.builtIn.stop();
    this.setState('idle');
    if (text) this.hooks.status(text);
  }

  setRate(value: number): void {
    const rate = clampRate(value);
    if (rate === this._rate) return;
    this._rate = rate;
    writeSetting(RATE_KEY, String(rate), this.storage);
    this.system.setRate(rate);
    this.builtIn.setRate(rate);
    if (this._state === 'speaking') this.restart();
  }

  setVoice(name: string): void {
    if (name === this._voice) return;
    this._voice = name;
    writeSetting(VOICE_KEY, name, this.storage);
    if (this._state === 'speaking') this.restart();
  }

  /** Reads the current chunk again from its start, with whatever changed. */
  private restart(): void {
    const g = ++this.gen;
    this.system.stop();
    this.builtIn.stop();
    this.setState('speaking');
    setTimeout(() => {
      if (g === this.gen) void this.loop(g);
    }, RESTART_MS);
  }

  private async whilePaused(g: number): Promise<void> {
    while (g === this.gen && this._state === 'paused') await sleep(PAUSE_POLL_MS);
  }

  private clearMark(): void {
    const w = this.markWin as HighlightWindow | null;
    this.markWin = null;
    try {
      w?.CSS?.highlights?.delete(TTS_HIGHLIGHT);
    } catch {
      /* the window went away with its document */
    }
  }

  private mark(rt: ReadingText, range: Range | null): void {
    try {
      this.hooks.ensureRules(rt.w.document);
    } catch {
      /* a document that takes no style element still reads */
    }
    this.clearMark();
    if (!range) return;
    const w = rt.w as HighlightWindow;
    try {
      if (typeof w.Highlight !== 'function' || !w.CSS?.highlights) return;
      w.CSS.highlights.set(TTS_HIGHLIGHT, new w.Highlight(range));
      this.markWin = rt.w;
    } catch {
      /* no custom highlights in this document: read without a mark */
    }
  }

  private backendFor(rt: ReadingText): SpeechBackend {
    const choice = chooseBackend(this.hooks.nativeVoices(), this.systemList, rt.lang, this._voice);
    if (choice.kind === 'native') {
      this.builtIn.voiceId = choice.id;
      return this.builtIn;
    }
    return this.system;
  }

  private async loop(g: number): Promise<void> {
    let failures = 0;
    while (g === this.gen) {
      let rt = this.text;
      if (!rt || isStale(rt)) {
        const fresh = this.build(this.hooks.frame());
        if (!fresh || fresh.items.length === 0 || isStale(fresh)) {
          this.stop(PLACE_LOST);
          return;
        }
        this.text = rt = fresh;
        this.index = this.firstOnPage(fresh);
      }
      if (this.index >= rt.items.length) {
        const moved = await this.nextDocument(g, rt);
        if (g !== this.gen) return;
        if (!moved) {
          this.stop(READ_END);
          return;
        }
        continue;
      }
      const chunk = rt.items[this.index];
      const range = await this.bringOnScreen(g, rt, chunk);
      if (g !== this.gen) return;
      this.mark(rt, range);
      const cues = range ? this.screenCues(g, rt, chunk) : [];
      const started = Date.now();
      const spoken = await this.backendFor(rt)
        .speakOne(chunk.text, rt.lang, cues)
        .catch(() => false);
      if (g !== this.gen) return;
      failures = spoken ? 0 : failures + 1;
      if (failures >= FAIL_LIMIT) {
        this.stop();
        return;
      }
      // Every chunk waits for a timer, however it ended: the loop never runs on without
      // letting the page paint and answer.
      await sleep(Math.max(0, (spoken ? MIN_CHUNK_MS : FAIL_PAUSE_MS) - (Date.now() - started)));
      await this.whilePaused(g);
      if (g !== this.gen) return;
      this.index += 1;
    }
  }

  /** Turns pages until the chunk begins on the screen, at most MAX_TURNS; its range. */
  private async bringOnScreen(g: number, rt: ReadingText, chunk: ReadAloudChunk): Promise<Range | null> {
    let range = chunkRange(rt, chunk);
    // A turn asked for by the chunk before, as the voice came to its words on this chunk's screen,
    // is waited for rather than asked again.
    let asked = this.cueTurned;
    this.cueTurned = false;
    for (let turn = 0; turn < MAX_TURNS && range; turn++) {
      const d = this.hooks.pageDelta(rt.w, range);
      if (d === null || d <= 0) break;
      await this.whilePaused(g);
      if (g !== this.gen) return null;
      // The chunk read before is done: its mark does not stay behind on the screen turned from.
      this.clearMark();
      if (!asked) this.hooks.next();
      asked = false;
      await sleep(TURN_WAIT_MS);
      if (g !== this.gen) return null;
      range = chunkRange(rt, chunk);
    }
    return range;
  }

  /** Turns pages until a document with text shows; documents without text are passed over. */
  private async nextDocument(g: number, from: ReadingText): Promise<boolean> {
    let w = from.w;
    let href = from.href;
    for (let attempt = 0; attempt < DOC_ATTEMPTS; attempt++) {
      await this.whilePaused(g);
      if (g !== this.gen) return false;
      this.clearMark();
      this.hooks.next();
      for (let poll = 0; poll < DOC_POLLS; poll++) {
        await sleep(TURN_WAIT_MS);
        if (g !== this.gen) return false;
        const f = this.hooks.frame();
        if (!f || (f.w === w && f.href === href)) continue;
        w = f.w;
        href = f.href;
        const rt = this.build(f);
        if (rt && rt.items.length > 0) {
          this.text = rt;
          this.index = 0;
          return true;
        }
        break;
      }
    }
    return false;
  }

  /** What is being read (tests and the page's test handle). */
  get position(): { href: string; index: number; chunks: number; lang: string; text: string } | null {
    const rt = this.text;
    return rt
      ? {
          href: rt.href,
          index: this.index,
          chunks: rt.items.length,
          lang: rt.lang,
          text: rt.items[this.index]?.text ?? '',
        }
      : null;
  }
}
