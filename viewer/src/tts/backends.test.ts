import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BuiltInEngineBackend,
  DECODE_FAIL,
  ENGINE_BOUND_MS,
  ENGINE_SILENT,
  SPEECH_STALLED,
  stallBoundMs,
  SystemSpeechBackend,
} from './backends';

/** An audio context that decodes anything but "bad" bytes and ends each sound when told. */
function fakeAudio() {
  const sources: { stop: ReturnType<typeof vi.fn>; end: () => void; started: boolean }[] = [];
  const ctx = {
    destination: {},
    decodeAudioData: vi.fn(async (buf: ArrayBuffer) => {
      if (new Uint8Array(buf)[44] === 0xff) throw new Error('bad');
      return { duration: 0.1 };
    }),
    createBufferSource() {
      const src = {
        buffer: null as unknown,
        onended: null as null | (() => void),
        connect: vi.fn(),
        started: false,
        start() {
          src.started = true;
        },
        stop: vi.fn(),
        end: () => src.onended?.(),
      };
      sources.push(src);
      return src;
    },
    suspend: vi.fn(async () => {}),
    resume: vi.fn(async () => {}),
  };
  return { ctx, sources, make: vi.fn(() => ctx as unknown as AudioContext) };
}

const wav = (samples: number, first = 0) => {
  const b = new Uint8Array(44 + samples);
  if (samples > 0) b[44] = first;
  return b;
};
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('built-in engine back end', () => {
  it('synthesises with the voice, rate and language, plays the answer and resolves when it ends', async () => {
    const audio = fakeAudio();
    const synth = vi.fn(async () => wav(100));
    const b = new BuiltInEngineBackend(synth, vi.fn(), audio.make);
    b.voiceId = 'supertonic3';
    b.setRate(1.5);
    const spoken = b.speakOne('안녕하세요.', 'ko');
    await vi.waitFor(() => expect(audio.sources[0]?.started).toBe(true));
    expect(synth).toHaveBeenCalledWith('supertonic3', '안녕하세요.', 1.5, 'ko');
    audio.sources[0].end();
    expect(await spoken).toBe(true);
    // One context for the page's life.
    const again = b.speakOne('또', 'ko');
    await vi.waitFor(() => expect(audio.sources[1]?.started).toBe(true));
    audio.sources[1].end();
    expect(await again).toBe(true);
    expect(audio.make).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no voice id', '', async () => wav(10), false, null],
    ['a bare header counts as spoken', 'v', async () => wav(0), true, null],
    [
      'a failed synthesis',
      'v',
      async () => Promise.reject('engine gone'),
      false,
      '내장 엔진 합성 실패: 이 문장의 소리를 만들지 못했습니다.',
    ],
    ['an answer that does not decode', 'v', async () => wav(10, 0xff), false, DECODE_FAIL],
  ])('%s', async (_, id, synth, result, status) => {
    const audio = fakeAudio();
    const shown = vi.fn();
    const b = new BuiltInEngineBackend(vi.fn(synth), shown, audio.make);
    b.voiceId = id;
    expect(await b.speakOne('text', 'ko')).toBe(result);
    if (status) expect(shown).toHaveBeenCalledWith(status);
    else expect(shown).not.toHaveBeenCalled();
    expect(audio.sources).toHaveLength(0);
  });

  it('a stop during synthesis plays nothing and reports nothing, even when the synthesis then fails', async () => {
    const audio = fakeAudio();
    const shown = vi.fn();
    let answer!: (v: unknown) => void;
    let fail!: (e: unknown) => void;
    const b = new BuiltInEngineBackend(
      vi
        .fn()
        .mockImplementationOnce(() => new Promise((r) => (answer = r)))
        .mockImplementationOnce(() => new Promise((_, f) => (fail = f))),
      shown,
      audio.make,
    );
    b.voiceId = 'v';
    const first = b.speakOne('a', 'ko');
    b.stop();
    answer(wav(100));
    expect(await first).toBe(false);
    const second = b.speakOne('b', 'ko');
    await tick();
    b.stop();
    fail('late');
    expect(await second).toBe(false);
    expect(shown).not.toHaveBeenCalled();
    expect(audio.sources).toHaveLength(0);
  });

  it('every wait is bounded: an engine that never answers, audio that never decodes, a sound that never ends', async () => {
    vi.useFakeTimers();
    try {
      const never = () => new Promise<never>(() => {});
      // The engine never answers: the chunk fails after the bound and the reader is told.
      const silentAudio = fakeAudio();
      const silentShown = vi.fn();
      const silent = new BuiltInEngineBackend(vi.fn(never), silentShown, silentAudio.make);
      silent.voiceId = 'v';
      let first: boolean | undefined;
      void silent.speakOne('a', 'ko').then((v) => (first = v));
      await vi.advanceTimersByTimeAsync(ENGINE_BOUND_MS - 1);
      expect(first).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect(first).toBe(false);
      expect(silentShown).toHaveBeenCalledWith(ENGINE_SILENT);

      // The answer never decodes.
      const stuck = fakeAudio();
      stuck.ctx.decodeAudioData.mockImplementation(never);
      const stuckShown = vi.fn();
      const undecoded = new BuiltInEngineBackend(async () => wav(100), stuckShown, stuck.make);
      undecoded.voiceId = 'v';
      let second: boolean | undefined;
      void undecoded.speakOne('b', 'ko').then((v) => (second = v));
      await vi.advanceTimersByTimeAsync(ENGINE_BOUND_MS);
      expect(second).toBe(false);
      expect(stuckShown).toHaveBeenCalledWith(DECODE_FAIL);

      // The sound (0.1 s long) never ends: done 3 s past its length, paused time not counted.
      const mute = fakeAudio();
      const b = new BuiltInEngineBackend(async () => wav(100), vi.fn(), mute.make);
      b.voiceId = 'v';
      let third: boolean | undefined;
      void b.speakOne('c', 'ko').then((v) => (third = v));
      await vi.advanceTimersByTimeAsync(0);
      expect(mute.sources[0]?.started).toBe(true);
      await vi.advanceTimersByTimeAsync(2000);
      b.pause();
      await vi.advanceTimersByTimeAsync(10_000);
      b.resume();
      await vi.advanceTimersByTimeAsync(1000);
      expect(third).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1000);
      expect(third).toBe(true);
      expect(mute.sources[0].stop).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a cue runs once at its character's share of the sound, not while paused; a cue not reached is dropped", async () => {
    vi.useFakeTimers();
    try {
      const audio = fakeAudio();
      const b = new BuiltInEngineBackend(async () => wav(100), vi.fn(), audio.make);
      b.voiceId = 'v';
      // Ten characters over 0.1 s of sound: character 5 comes after 50 ms played.
      const half = vi.fn();
      const past = vi.fn();
      let result: boolean | undefined;
      void b
        .speakOne('abcdefghij', 'ko', [
          { at: 11, run: past },
          { at: 5, run: half },
        ])
        .then((v) => (result = v));
      await vi.advanceTimersByTimeAsync(0);
      expect(audio.sources[0]?.started).toBe(true);
      await vi.advanceTimersByTimeAsync(20);
      b.pause();
      await vi.advanceTimersByTimeAsync(500);
      expect(half).not.toHaveBeenCalled();
      b.resume();
      await vi.advanceTimersByTimeAsync(50);
      expect(half).toHaveBeenCalledTimes(1);
      audio.sources[0].end();
      await vi.advanceTimersByTimeAsync(500);
      expect(result).toBe(true);
      expect(half).toHaveBeenCalledTimes(1);
      expect(past).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('stop ends the sound being played and resumes a paused context', async () => {
    const audio = fakeAudio();
    const b = new BuiltInEngineBackend(async () => wav(100), vi.fn(), audio.make);
    b.voiceId = 'v';
    const spoken = b.speakOne('a', 'ko');
    await vi.waitFor(() => expect(audio.sources[0]?.started).toBe(true));
    b.pause();
    expect(audio.ctx.suspend).toHaveBeenCalled();
    b.stop();
    expect(await spoken).toBe(false);
    expect(audio.sources[0].stop).toHaveBeenCalled();
    expect(audio.ctx.resume).toHaveBeenCalled();
  });
});

/** A speech synthesis that records utterances; `speaking` only while told. */
function fakeSpeech() {
  const said: SpeechSynthesisUtterance[] = [];
  const synth = {
    speaking: false,
    pending: false,
    speak: vi.fn((u: SpeechSynthesisUtterance) => said.push(u)),
    cancel: vi.fn(),
    pause: vi.fn(),
    resume: vi.fn(),
  };
  class Utterance extends EventTarget {
    rate = 1;
    lang = '';
    voice: unknown = null;
    constructor(public text: string) {
      super();
    }
  }
  const win = { speechSynthesis: synth, SpeechSynthesisUtterance: Utterance } as unknown as Window;
  const fire = (u: SpeechSynthesisUtterance, type: string, error?: string) =>
    u.dispatchEvent(Object.assign(new Event(type), error ? { error } : {}));
  return { said, synth, win, fire };
}

describe('system speech back end', () => {
  afterEach(() => vi.useRealTimers());

  it('queues an utterance with the chosen voice, its language and the rate; the end event resolves true', async () => {
    const s = fakeSpeech();
    const voice = { name: 'Yuna', lang: 'ko-KR' } as SpeechSynthesisVoice;
    const b = new SystemSpeechBackend(() => voice, vi.fn(), s.win);
    b.setRate(1.25);
    const spoken = b.speakOne('하나.', 'ko');
    expect(s.said[0]).toMatchObject({ text: '하나.', rate: 1.25, lang: 'ko-KR', voice });
    s.fire(s.said[0], 'end');
    expect(await spoken).toBe(true);
    const other = b.speakOne('two', 'en');
    expect(s.said[1]).toMatchObject({ lang: 'ko-KR' });
    s.fire(s.said[1], 'end');
    await other;
    const none = new SystemSpeechBackend(() => null, vi.fn(), s.win).speakOne('drei', 'de');
    expect(s.said[2]).toMatchObject({ lang: 'de', voice: null });
    s.fire(s.said[2], 'end');
    await none;
  });

  it('a cue runs once when the voice begins a word at or past its character; without word events it never does', async () => {
    const s = fakeSpeech();
    const b = new SystemSpeechBackend(() => null, vi.fn(), s.win);
    const cue = vi.fn();
    const spoken = b.speakOne('one two three', 'en', [{ at: 8, run: cue }]);
    const word = (charIndex: number) => s.said[0].dispatchEvent(Object.assign(new Event('boundary'), { charIndex }));
    word(0);
    word(4);
    expect(cue).not.toHaveBeenCalled();
    word(8);
    word(13);
    expect(cue).toHaveBeenCalledTimes(1);
    s.fire(s.said[0], 'end');
    expect(await spoken).toBe(true);
    const quiet = vi.fn();
    const other = b.speakOne('four five', 'en', [{ at: 5, run: quiet }]);
    s.fire(s.said[1], 'end');
    expect(await other).toBe(true);
    expect(quiet).not.toHaveBeenCalled();
  });

  it('asks the synthesiser for its plain rate while the machine has no sound output, the chosen rate once it has', async () => {
    const s = fakeSpeech();
    let output = false;
    const b = new SystemSpeechBackend(
      () => null,
      vi.fn(),
      s.win,
      () => output,
    );
    b.setRate(2);
    for (const expected of [1, 2]) {
      const spoken = b.speakOne('x', 'en');
      expect(s.said.at(-1)).toMatchObject({ rate: expected });
      s.fire(s.said.at(-1)!, 'end');
      expect(await spoken).toBe(true);
      output = true;
    }
  });

  it.each([
    ['synthesis-failed', '읽어주기 오류: 이 문장의 소리를 만들지 못했습니다.'],
    ['audio-hardware', '읽어주기 오류: 소리를 낼 수 없습니다. 소리 장치를 확인해 주세요.'],
    ['interrupted', null],
    ['canceled', null],
  ])('error %s resolves false and shows %j', async (code, status) => {
    const s = fakeSpeech();
    const shown = vi.fn();
    const b = new SystemSpeechBackend(() => null, shown, s.win);
    const spoken = b.speakOne('x', 'en');
    s.fire(s.said[0], 'error', code);
    expect(await spoken).toBe(false);
    if (status) expect(shown).toHaveBeenCalledWith(status);
    else expect(shown).not.toHaveBeenCalled();
  });

  it('a synthesiser that throws on speak resolves false and says why', async () => {
    const s = fakeSpeech();
    s.synth.speak = vi.fn(() => {
      throw new Error('no voice');
    });
    const shown = vi.fn();
    const log = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await new SystemSpeechBackend(() => null, shown, s.win).speakOne('x', 'en')).toBe(false);
    expect(shown).toHaveBeenCalledWith('읽어주기 오류: 이 문장을 읽지 못했습니다.');
    expect(log).toHaveBeenCalledWith(expect.stringContaining('no voice'));
    log.mockRestore();
  });

  it('without speech synthesis resolves false at once', async () => {
    expect(await new SystemSpeechBackend(() => null, vi.fn(), {} as Window).speakOne('x', 'en')).toBe(false);
  });

  it('the watchdog takes a quiet synthesiser as done after 2 s, but not while paused', async () => {
    vi.useFakeTimers();
    const s = fakeSpeech();
    const b = new SystemSpeechBackend(() => null, vi.fn(), s.win);
    let result: boolean | undefined;
    void b.speakOne('x', 'en').then((v) => (result = v));
    s.synth.speaking = true;
    await vi.advanceTimersByTimeAsync(3000);
    expect(result).toBeUndefined();
    s.synth.speaking = false;
    b.pause();
    await vi.advanceTimersByTimeAsync(3000);
    expect(result).toBeUndefined();
    b.resume();
    await vi.advanceTimersByTimeAsync(1000);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1000);
    expect(result).toBe(true);
  });

  it.each([
    // [characters, rate, bound in ms]
    [0, 1, 5000],
    [30, 1, 15000],
    [30, 2, 10000],
    [300, 0.5, 205000],
    [30, Number.NaN, 15000],
    [30, 0, 15000],
  ])('a chunk of %i characters at rate %d may speak for %i ms', (length, rate, ms) => {
    expect(stallBoundMs(length, rate)).toBeCloseTo(ms, 6);
  });

  it('a chunk that stays "speaking" with no end is given up after its bound, paused time not counted; the status says it once', async () => {
    vi.useFakeTimers();
    const s = fakeSpeech();
    const shown = vi.fn();
    const b = new SystemSpeechBackend(() => null, shown, s.win);
    s.synth.speaking = true;
    // 30 characters: a bound of whole seconds, so the ticks of the watchdog meet it exactly.
    const text = 'Table of Contents, first part.';
    const bound = stallBoundMs(text.length, 1);
    expect(bound).toBe(15000);
    let result: boolean | undefined;
    void b.speakOne(text, 'en').then((v) => (result = v));
    await vi.advanceTimersByTimeAsync(bound - 2000);
    b.pause();
    await vi.advanceTimersByTimeAsync(bound);
    b.resume();
    await vi.advanceTimersByTimeAsync(1000);
    expect(result).toBeUndefined();
    expect(s.synth.cancel).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(result).toBe(true);
    expect(s.synth.cancel).toHaveBeenCalledTimes(1);
    expect(shown.mock.calls).toEqual([[SPEECH_STALLED]]);
    // The next stalled chunk is given up too, without a second message; after a stop (a new
    // play) the message may come again.
    for (const [again, calls] of [
      [false, 1],
      [true, 2],
    ] as const) {
      if (again) b.stop();
      const next = b.speakOne(text, 'en');
      await vi.advanceTimersByTimeAsync(bound + 1000);
      expect(await next).toBe(true);
      expect(shown).toHaveBeenCalledTimes(calls);
    }
    // A late end event of a chunk given up changes nothing.
    s.fire(s.said[0], 'end');
    expect(shown).toHaveBeenCalledTimes(2);
  });

  it('stop cancels, resolves the chunk false and resumes a paused synthesiser', async () => {
    const s = fakeSpeech();
    const b = new SystemSpeechBackend(() => null, vi.fn(), s.win);
    const spoken = b.speakOne('x', 'en');
    b.pause();
    b.stop();
    expect(await spoken).toBe(false);
    expect(s.synth.cancel).toHaveBeenCalled();
    expect(s.synth.resume).toHaveBeenCalled();
  });
});
