// The two ways of speaking a chunk: the web view's own voices (Web Speech) and the application's
// built-in engine, whose WAV answer is played in an audio context.

import { errorMessage } from '../status';
import { speechErrorText, synthFailText } from './messages';

/** Something to do once the voice has come to character `at` of the text it says. */
export interface Cue {
  at: number;
  run(): void;
}

export interface SpeechBackend {
  /**
   * Resolves true when the text was spoken to its end, false when it failed or was stopped.
   * Each of `cues` runs once, when the voice comes to its character; cues not reached by then
   * are dropped.
   */
  speakOne(text: string, lang: string, cues?: readonly Cue[]): Promise<boolean>;
  stop(): void;
  pause(): void;
  resume(): void;
  setRate(rate: number): void;
}

export const DECODE_FAIL = '내장 엔진이 만든 소리를 읽지 못했습니다';
export const SPEECH_STALLED = '시스템 음성이 문장을 끝내지 못해 건너뛰었습니다';
const WATCHDOG_MS = 1000;
const WATCHDOG_LIMIT = 2;
/** A slow speaking pace (characters a second at rate 1): slower than any voice reads Korean. */
const SLOW_CHARS_PER_SECOND = 6;
/** A chunk gets twice its time at the slow pace, plus this, before it is given up. */
const STALL_SLACK_MS = 5000;
const WAV_HEADER = 44;
export const ENGINE_SILENT = '내장 엔진이 답하지 않아 문장을 건너뛰었습니다';
/** The built-in engine's answer for one chunk, and its decoding, are waited for this long. */
export const ENGINE_BOUND_MS = 60_000;
/** Played audio that has not ended this long after its own length is taken as done. */
const PLAY_SLACK_MS = 3000;

/** `work`'s outcome, or `late` once `ms` have passed without one. */
function within<T>(work: Promise<T>, ms: number, late: () => T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => resolve(late()), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

const SILENT = Symbol('silent');

/** How often played sound is matched against the cues of its text. */
const CUE_TICK_MS = 50;

/** The cues in the order the voice comes to them. */
const cueQueue = (cues: readonly Cue[] | undefined): Cue[] => [...(cues ?? [])].sort((a, b) => a.at - b.at);

/** Runs and drops the cues at or before character `reached`. */
function runReached(queue: Cue[], reached: number): void {
  while (queue.length > 0 && queue[0].at <= reached) queue.shift()!.run();
}

/**
 * Runs `cues` while a sound of `durationMs` says `length` characters. The built-in engine's sound
 * says nothing of where its words lie: the voice is taken to move through the text at an even
 * pace, so a cue comes at its character's share of the sound's length. Played time is read from
 * the clock (a busy page runs its timers late), paused time left out. Returns what stops it.
 */
function playCues(cues: readonly Cue[] | undefined, length: number, durationMs: number, paused: () => boolean) {
  const queue = cueQueue(cues);
  if (queue.length === 0) return () => {};
  let played = 0;
  let ticked = Date.now();
  const timer = setInterval(() => {
    const now = Date.now();
    if (!paused()) played += now - ticked;
    ticked = now;
    runReached(queue, Math.floor((length * played) / Math.max(1, durationMs)));
  }, CUE_TICK_MS);
  return () => clearInterval(timer);
}

interface SpeechWindow {
  speechSynthesis?: SpeechSynthesis;
  SpeechSynthesisUtterance?: typeof SpeechSynthesisUtterance;
}

export function hasSpeechSynthesis(win: Window = window): boolean {
  const w = win as unknown as SpeechWindow;
  return !!w.speechSynthesis && typeof w.SpeechSynthesisUtterance === 'function';
}

/**
 * How long a system voice may report "speaking" for a chunk of `length` characters at `rate`
 * before the chunk counts as stalled: twice its time at a slow pace, plus slack.
 */
export function stallBoundMs(length: number, rate: number): number {
  const r = Number.isFinite(rate) && rate > 0 ? rate : 1;
  return STALL_SLACK_MS + (2 * 1000 * Math.max(0, length)) / (SLOW_CHARS_PER_SECOND * r);
}

export class SystemSpeechBackend implements SpeechBackend {
  private rate = 1;
  private paused = false;
  /** The utterance being spoken, held so that it is not collected before it settles. */
  private current: SpeechSynthesisUtterance | null = null;
  private settle: ((spoken: boolean) => void) | null = null;
  /** A stalled chunk was reported since the last stop (the status line says it once). */
  private stallShown = false;

  constructor(
    private readonly pickVoice: (lang: string) => SpeechSynthesisVoice | null,
    private readonly status: (text: string) => void,
    private readonly win: Window = window,
    private readonly soundOutput: () => boolean = () => true,
  ) {}

  /**
   * The rate the synthesiser is asked for. With nowhere to play sound, the web view's synthesiser
   * plays into a stand-in sink without a clock of its own, and any other rate than 1 breaks it:
   * chunks end at once, or its streaming thread spins on the clock and the next call into it
   * blocks the page for good. Nothing is heard there anyway; at its plain rate it keeps time.
   */
  private engineRate(): number {
    return this.soundOutput() ? this.rate : 1;
  }

  private synth(): SpeechSynthesis | null {
    return hasSpeechSynthesis(this.win) ? (this.win as unknown as SpeechWindow).speechSynthesis! : null;
  }

  speakOne(text: string, lang: string, cues?: readonly Cue[]): Promise<boolean> {
    const synth = this.synth();
    if (!synth) return Promise.resolve(false);
    const Utterance = (this.win as unknown as SpeechWindow).SpeechSynthesisUtterance!;
    return new Promise<boolean>((resolve) => {
      const u = new Utterance(text);
      const voice = this.pickVoice(lang);
      if (voice) {
        try {
          u.voice = voice;
        } catch {
          /* a voice object the engine does not take: its default voice reads */
        }
      }
      u.lang = voice?.lang || lang || '';
      u.rate = this.engineRate();
      let idle = 0;
      let speakingMs = 0;
      const bound = stallBoundMs(text.length, u.rate);
      const timer = setInterval(() => {
        if (!synth.speaking && !synth.pending && !this.paused) idle += 1;
        else idle = 0;
        // Some engines never send the end event; a quiet synthesiser means the text is done.
        if (idle >= WATCHDOG_LIMIT) return done(true);
        if (this.paused) return;
        // Others say "speaking" for ever without an end or an error: the chunk is given up so
        // that reading goes on, and the reader is told once.
        speakingMs += WATCHDOG_MS;
        if (speakingMs < bound) return;
        done(true);
        synth.cancel();
        if (!this.stallShown) {
          this.stallShown = true;
          this.status(SPEECH_STALLED);
        }
      }, WATCHDOG_MS);
      const done = (spoken: boolean) => {
        if (this.settle !== done) return;
        this.settle = null;
        this.current = null;
        clearInterval(timer);
        resolve(spoken);
      };
      this.settle = done;
      this.current = u;
      const queue = cueQueue(cues);
      // A voice that says where it is (the word it begins) reaches cues on the word; one that
      // does not leaves them to the end of the text.
      u.addEventListener('boundary', (e: Event) => {
        if (this.settle === done) runReached(queue, (e as SpeechSynthesisEvent).charIndex ?? -1);
      });
      u.addEventListener('end', () => done(true));
      u.addEventListener('error', (e: Event) => {
        const code = String((e as SpeechSynthesisErrorEvent).error ?? '');
        if (this.settle === done && code !== 'interrupted' && code !== 'canceled') this.status(speechErrorText(code));
        done(false);
      });
      try {
        synth.speak(u);
      } catch (err) {
        this.status(speechErrorText(errorMessage(err)));
        done(false);
      }
    });
  }

  stop(): void {
    const synth = this.synth();
    this.stallShown = false;
    this.settle?.(false);
    if (!synth) return;
    synth.cancel();
    if (this.paused) {
      this.paused = false;
      synth.resume();
    }
  }

  pause(): void {
    this.paused = true;
    this.synth()?.pause();
  }

  resume(): void {
    this.paused = false;
    this.synth()?.resume();
  }

  setRate(rate: number): void {
    this.rate = rate;
  }

  /** The utterance in progress (tests). */
  get speaking(): SpeechSynthesisUtterance | null {
    return this.current;
  }
}

/** What `tts_synthesize` answers, as bytes: the bridge gives a byte array; tests may give a list. */
function answerBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer) && answer.every((b) => typeof b === 'number')) return Uint8Array.from(answer);
  return null;
}

type Synthesize = (id: string, text: string, speed: number, lang: string) => Promise<unknown>;

export class BuiltInEngineBackend implements SpeechBackend {
  /** The built-in voice to read with; set by the controller for each chunk. */
  voiceId = '';
  private rate = 1;
  private paused = false;
  private gen = 0;
  private ctx: AudioContext | null = null;
  private source: AudioBufferSourceNode | null = null;
  private settle: ((spoken: boolean) => void) | null = null;

  constructor(
    private readonly synthesize: Synthesize,
    private readonly status: (text: string) => void,
    private readonly makeContext: () => AudioContext = defaultContext,
  ) {}

  private context(): AudioContext {
    if (!this.ctx) this.ctx = this.makeContext();
    return this.ctx;
  }

  async speakOne(text: string, lang: string, cues?: readonly Cue[]): Promise<boolean> {
    const id = this.voiceId;
    if (!id) return false;
    const g = this.gen;
    let answer: unknown;
    try {
      answer = await within<unknown>(this.synthesize(id, text, this.rate, lang), ENGINE_BOUND_MS, () => SILENT);
    } catch (err) {
      if (g === this.gen) this.status(synthFailText(err));
      return false;
    }
    if (g !== this.gen) return false;
    if (answer === SILENT) {
      this.status(ENGINE_SILENT);
      return false;
    }
    const bytes = answerBytes(answer);
    if (!bytes) {
      this.status(DECODE_FAIL);
      return false;
    }
    // A bare header: the engine had nothing to say for this text.
    if (bytes.byteLength <= WAV_HEADER) return true;
    let ctx: AudioContext;
    let buffer: AudioBuffer;
    try {
      ctx = this.context();
      // A context made outside a user gesture may start suspended; reading should still be heard.
      if (this.paused) void ctx.suspend().catch(() => {});
      else if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
      // decodeAudioData detaches its argument; it gets a copy of its own.
      const decoded = await within<AudioBuffer | null>(
        ctx.decodeAudioData(bytes.slice().buffer),
        ENGINE_BOUND_MS,
        () => null,
      );
      if (!decoded) throw new Error('decoding never ended');
      buffer = decoded;
    } catch {
      if (g === this.gen) this.status(DECODE_FAIL);
      return false;
    }
    if (g !== this.gen) return false;
    return new Promise<boolean>((resolve) => {
      const src = ctx.createBufferSource();
      src.buffer = buffer;
      src.connect(ctx.destination);
      // An output that never plays (no sound device) would never end the source: once its own
      // length and some slack have been played, not counting paused time, it counts as done.
      const bound = buffer.duration * 1000 + PLAY_SLACK_MS;
      let playedMs = 0;
      const stopCues = playCues(cues, text.length, buffer.duration * 1000, () => this.paused);
      const watchdog = setInterval(() => {
        if (this.paused) return;
        playedMs += WATCHDOG_MS;
        if (playedMs < bound) return;
        done(true);
        try {
          src.stop();
        } catch {
          /* already stopped */
        }
      }, WATCHDOG_MS);
      const done = (spoken: boolean) => {
        if (this.settle !== done) return;
        this.settle = null;
        clearInterval(watchdog);
        stopCues();
        if (this.source === src) this.source = null;
        resolve(spoken);
      };
      this.settle = done;
      this.source = src;
      src.onended = () => done(true);
      src.start();
    });
  }

  stop(): void {
    this.gen += 1;
    const src = this.source;
    this.source = null;
    this.settle?.(false);
    try {
      src?.stop();
    } catch {
      /* never started or already stopped */
    }
    if (this.paused) {
      this.paused = false;
      void this.ctx?.resume().catch(() => {});
    }
  }

  pause(): void {
    this.paused = true;
    void this.ctx?.suspend().catch(() => {});
  }

  resume(): void {
    this.paused = false;
    void this.ctx?.resume().catch(() => {});
  }

  setRate(rate: number): void {
    this.rate = rate;
  }
}

function defaultContext(): AudioContext {
  const w = window as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) throw new Error('no audio context');
  return new Ctor();
}
