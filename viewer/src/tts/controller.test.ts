import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FAIL_LIMIT,
  FAIL_PAUSE_MS,
  MAX_TURNS,
  NO_TEXT,
  NOT_SUPPORTED,
  PLACE_LOST,
  READ_END,
  ReadAloudController,
  type ControllerHooks,
} from './controller';
import type { Cue, SpeechBackend } from './backends';
import type { FrameDesc } from './reading';

/** A back end that records what it is asked to say and finishes each text when told. */
function recorder() {
  const said: { text: string; lang: string }[] = [];
  /** The cues given with each text said. */
  const cues: (readonly Cue[] | undefined)[] = [];
  let finish: ((ok: boolean) => void) | null = null;
  const b: SpeechBackend & { voiceId: string } = {
    voiceId: '',
    speakOne: vi.fn((text: string, lang: string, given?: readonly Cue[]) => {
      said.push({ text, lang });
      cues.push(given);
      return new Promise<boolean>((r) => (finish = r));
    }),
    stop: vi.fn(() => finish?.(false)),
    pause: vi.fn(),
    resume: vi.fn(),
    setRate: vi.fn(),
  };
  return { b, said, cues, done: (ok = true) => finish?.(ok) };
}

/** A frame over the test page's own document. */
function frameWith(body: string): FrameDesc {
  document.body.innerHTML = body;
  return { w: { document, frameElement: document.body } as unknown as Window, href: 'c1.xhtml' };
}

describe('ReadAloudController', () => {
  let hooks: ControllerHooks;
  let frame: FrameDesc | null;
  let delta: (text: string) => number | null;
  let system: ReturnType<typeof recorder>;
  let builtIn: ReturnType<typeof recorder>;
  let states: string[];
  let shown: string[];
  const store = new Map<string, string>();
  const storage = {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
  };

  const make = () =>
    new ReadAloudController(hooks, {
      system: system.b,
      builtIn: builtIn.b,
      systemVoices: () => [],
      onVoicesChanged: () => {},
      storage,
      win: { speechSynthesis: {}, SpeechSynthesisUtterance: function () {} } as unknown as Window,
    });

  beforeEach(() => {
    vi.useFakeTimers();
    store.clear();
    system = recorder();
    builtIn = recorder();
    states = [];
    shown = [];
    frame = frameWith('<h1>Title</h1><p>One. Two.</p><p>Three</p>');
    delta = () => 0;
    hooks = {
      frame: () => frame,
      pageDelta: (_w, r) => delta(r.toString()),
      next: vi.fn(),
      ensureRules: vi.fn(),
      onState: (s) => states.push(s),
      onVoices: vi.fn(),
      status: (t) => shown.push(t),
      nativeVoices: () => [],
      bookLang: () => 'en',
    };
  });
  afterEach(() => vi.useRealTimers());

  it('starts at the first chunk on the current page and reads on in order', async () => {
    delta = (t) => (t === 'Title' || t === 'One.' ? -1 : 0);
    const c = make();
    c.play();
    expect(states).toEqual(['speaking']);
    for (let i = 0; i < 2; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      system.done();
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(system.said.map((s) => s.text)).toEqual(['Two.', 'Three']);
    expect(system.said[0].lang).toBe('en');
  });

  it('turns the page while a chunk lies beyond the screen, and reads it where it is after 8 turns', async () => {
    delta = (t) => (t === 'Title' ? 0 : 1);
    const c = make();
    c.play();
    await vi.advanceTimersByTimeAsync(0);
    system.done();
    await vi.advanceTimersByTimeAsync(10 * 320);
    expect(hooks.next).toHaveBeenCalledTimes(MAX_TURNS);
    expect(system.said.map((s) => s.text)).toEqual(['Title', 'One.']);
    c.stop();
  });

  it.each([
    ['at once', 0],
    ['after a while', 100],
  ])(
    'a sentence running on to the next screen turns there as the voice comes to its words; a turn that lands %s is not asked again',
    async (_, landsMs) => {
      // "Abc " ends the screen; "xyz." and the next sentence lie on the next one.
      frame = frameWith('<p>Abc xyz. Nmq.</p>');
      let turned = 0;
      delta = (t) => ('Abc '.includes(t[0]) ? 0 : 1) - turned;
      (hooks.next as ReturnType<typeof vi.fn>).mockImplementation(() => {
        if (landsMs === 0) turned += 1;
        else setTimeout(() => (turned += 1), landsMs);
      });
      const c = make();
      c.play();
      await vi.advanceTimersByTimeAsync(0);
      expect(system.said.map((s) => s.text)).toEqual(['Abc xyz.']);
      const [cue] = system.cues[0] ?? [];
      expect(cue?.at).toBe(4);
      expect(hooks.next).not.toHaveBeenCalled();
      // Paused, the voice is not moving on: no turn.
      c.pause();
      cue.run();
      expect(hooks.next).not.toHaveBeenCalled();
      c.play();
      cue.run();
      expect(hooks.next).toHaveBeenCalledTimes(1);
      system.done();
      await vi.advanceTimersByTimeAsync(400);
      expect(system.said.map((s) => s.text)).toEqual(['Abc xyz.', 'Nmq.']);
      expect(system.cues[1]).toEqual([]);
      expect(hooks.next).toHaveBeenCalledTimes(1);
      c.stop();
    },
  );

  it('passes over a document without text and ends after 12 fruitless turns', async () => {
    /** A frame of its own document (no page layout needed: every place reads as on screen). */
    const own = (body: string, href: string): FrameDesc => {
      const doc = document.implementation.createHTMLDocument('');
      doc.body.innerHTML = body;
      return { w: { document: doc, frameElement: document.body } as unknown as Window, href };
    };
    const docs = [own('<img src="a.png"/>', 'c2.xhtml'), own('<p>Next chapter</p>', 'c3.xhtml')];
    frame = own('<p>Only</p>', 'c1.xhtml');
    const c = make();
    c.play();
    await vi.advanceTimersByTimeAsync(0);
    let turns = 0;
    (hooks.next as ReturnType<typeof vi.fn>).mockImplementation(() => {
      // Two documents come after this one: an image, then text; then the book ends.
      if (turns < docs.length) frame = docs[turns];
      turns += 1;
    });
    system.done();
    await vi.advanceTimersByTimeAsync(5 * 320 * 3);
    expect(turns).toBe(2);
    expect(c.position?.href).toBe('c3.xhtml');
    expect(system.said.map((x) => x.text)).toEqual(['Only', 'Next chapter']);
    system.done();
    await vi.advanceTimersByTimeAsync(12 * 5 * 320 + 1000);
    expect(turns).toBe(14);
    expect(shown.at(-1)).toBe(READ_END);
    expect(c.state).toBe('idle');
  });

  it('a rate change while speaking reads the current chunk again; while paused it waits for the next chunk', async () => {
    const c = make();
    c.play();
    await vi.advanceTimersByTimeAsync(0);
    c.setRate(1.25);
    expect(store.get('tts-rate')).toBe('1.25');
    expect(system.b.setRate).toHaveBeenLastCalledWith(1.25);
    expect(builtIn.b.setRate).toHaveBeenLastCalledWith(1.25);
    await vi.advanceTimersByTimeAsync(60);
    expect(system.said.map((s) => s.text)).toEqual(['Title', 'Title']);
    c.pause();
    c.setRate(1.5);
    await vi.advanceTimersByTimeAsync(200);
    expect(system.said).toHaveLength(2);
    expect(c.state).toBe('paused');
    c.play();
    expect(system.b.resume).toHaveBeenCalled();
    expect(builtIn.b.resume).toHaveBeenCalled();
    expect(states).toEqual(['speaking', 'paused', 'speaking']);
    c.stop();
  });

  it('a failed chunk is passed over after a pause; failures in a row stop reading silently; play without text or support says so; a lost place stops', async () => {
    frame = frameWith('<p>' + Array.from({ length: FAIL_LIMIT + 2 }, (_, i) => `S${i}.`).join(' ') + '</p>');
    const c = make();
    c.play();
    await vi.advanceTimersByTimeAsync(0);
    system.done(false);
    await vi.advanceTimersByTimeAsync(FAIL_PAUSE_MS - 1);
    expect(system.said).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(system.said.map((x) => x.text)).toEqual(['S0.', 'S1.']);
    // A chunk spoken in between starts the count again.
    system.done(true);
    for (let i = 0; i < FAIL_LIMIT; i++) {
      await vi.advanceTimersByTimeAsync(FAIL_PAUSE_MS);
      expect(c.state).toBe('speaking');
      system.done(false);
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(system.said).toHaveLength(2 + FAIL_LIMIT);
    expect(c.state).toBe('idle');
    expect(shown).toEqual([]);

    frame = frameWith('<img src="a.png"/>');
    c.play();
    expect(shown).toEqual([NO_TEXT]);

    frame = frameWith('<p>Here</p>');
    c.play();
    await vi.advanceTimersByTimeAsync(0);
    frame = null;
    c.setVoice('Someone');
    document.body.innerHTML = '<p>Replaced</p>';
    await vi.advanceTimersByTimeAsync(60);
    expect(shown.at(-1)).toBe(PLACE_LOST);
    expect(c.state).toBe('idle');

    const none = new ReadAloudController(hooks, {
      system: system.b,
      builtIn: builtIn.b,
      systemVoices: () => [],
      onVoicesChanged: () => {},
      storage,
      win: {} as Window,
    });
    expect(none.supported).toBe(false);
    none.play();
    expect(shown.at(-1)).toBe(NOT_SUPPORTED);
  });

  it.each([
    ['ends every chunk at once', 2],
    ['ends every chunk at once', 0.5],
    ['fails every chunk at once', 2],
  ])(
    'an output that %s at rate %d: each chunk waits on a timer, so the page runs between chunks',
    async (kind, rate) => {
      const fails = kind.startsWith('fails'); // fewer chunks than the failures that stop reading
      const quick = recorder();
      quick.b.speakOne = vi.fn(async (text: string, lang: string) => {
        quick.said.push({ text, lang });
        return !fails;
      });
      system = quick;
      frame = frameWith('<p>' + Array.from({ length: 4 }, (_, i) => `Sentence number ${i}.`).join(' ') + '</p>');
      const c = make();
      c.setRate(rate);
      c.play();
      // Microtasks alone never reach a second chunk.
      await vi.advanceTimersByTimeAsync(0);
      expect(quick.said).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(30_000);
      expect(quick.said.map((x) => x.text)).toEqual([0, 1, 2, 3].map((i) => `Sentence number ${i}.`));
      expect(c.state).toBe('idle');
      expect(shown.at(-1)).toBe(READ_END);
    },
  );

  it('a Korean text goes to the installed built-in voice, a Japanese one to the system', async () => {
    hooks.nativeVoices = () => [{ name: 'native:supertonic3', lang: 'ko-KR', langs: ['ko-KR', 'en-US'] }];
    frame = frameWith('<p lang="ko">안녕하세요</p>');
    const c = make();
    c.play();
    await vi.advanceTimersByTimeAsync(0);
    expect(builtIn.said).toEqual([{ text: '안녕하세요', lang: 'ko' }]);
    expect(builtIn.b.voiceId).toBe('supertonic3');
    c.stop();
    frame = frameWith('<p lang="ja">こんにちは</p>');
    c.play();
    await vi.advanceTimersByTimeAsync(0);
    expect(system.said).toEqual([{ text: 'こんにちは', lang: 'ja' }]);
    c.stop();
  });
});
