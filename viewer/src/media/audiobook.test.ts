import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readManifest } from '../manifest';
import { loadPageMarkup, openTestBook } from '../testutil';
import type { ViewContext, ViewHandle } from '../types';
import {
  UNAVAILABLE_TRACK_TEXT,
  clampIndex,
  durationText,
  openAudiobookView,
  parseAudioPosition,
  trackLabel,
} from './audiobook';
import { parseStoredIndex } from './divina';

describe('track texts and positions', () => {
  it.each([
    [59.9, '0:59'],
    [3725.4, '62:05'],
    [60, '1:00'],
    [0.4, '0:00'],
  ])('duration %f reads %s', (d, text) => {
    expect(durationText(d)).toBe(text);
  });

  it('labels: title else href, parentheses only for a non-zero duration', () => {
    expect(trackLabel({ href: 'a.wav', title: '하나', duration: 59.9 })).toBe('하나 (0:59)');
    expect(trackLabel({ href: 'a.wav' })).toBe('a.wav');
    expect(trackLabel({ href: 'a.wav', title: '', duration: 0 })).toBe('a.wav');
  });

  it.each([
    [7, 5, 4],
    [-1, 5, 0],
    [2, 5, 2],
    [NaN, 5, 0],
    [3, 0, 0],
  ])('index %f of %i clamps to %i', (i, n, want) => {
    expect(clampIndex(i, n)).toBe(want);
  });

  it.each([
    [null, { i: 0, t: 0 }],
    ['not json', { i: 0, t: 0 }],
    ['null', { i: 0, t: 0 }],
    ['{"i":2}', { i: 2, t: 0 }],
    ['{"t":12.5}', { i: 0, t: 12.5 }],
    ['{"i":1,"t":3.25}', { i: 1, t: 3.25 }],
  ])('stored position %j', (text, want) => {
    expect(parseAudioPosition(text)).toEqual(want);
  });

  it.each([
    [null, 0],
    ['', 0],
    ['abc', 0],
    ['7', 7],
  ])('stored divina index %j reads %i', (text, want) => {
    expect(parseStoredIndex(text)).toBe(want);
  });
});

describe('audiobook view', () => {
  let handle: ViewHandle | null = null;
  let pages: [number, number][];

  const ctx = (): ViewContext => ({
    container: document.getElementById('reader-container')!,
    baseUrl: 'http://127.0.0.1/book/manifest.json',
    manifest: readManifest({
      readingOrder: [
        { href: 'a.wav', type: 'audio/wav', title: '하나', duration: 59.9 },
        { href: 'b.wav', type: 'audio/wav' },
        { href: 'c.wav', type: 'audio/wav', title: '셋' },
      ],
    }),
    bookId: 'ab',
    rtl: () => false,
    setPage: (p, t) => void pages.push([p, t]),
  });

  beforeEach(() => {
    loadPageMarkup();
    openTestBook('ab');
    localStorage.clear();
    pages = [];
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.reject(new Error('no autoplay')));
  });
  afterEach(async () => {
    await handle?.cleanup();
    handle = null;
    vi.restoreAllMocks();
  });

  it('builds the list, resumes the stored track without playing and keeps its time until the seek', async () => {
    localStorage.setItem('audiobook:ab', JSON.stringify({ i: 1, t: 42.5 }));
    handle = await openAudiobookView(ctx());
    const root = document.querySelector('.audio-viewer')!;
    expect([...root.children].map((c) => c.className || c.tagName)).toEqual(['now-playing', 'AUDIO', 'track-list']);
    const items = [...root.querySelectorAll('.track-list li')];
    expect(items.map((li) => li.textContent)).toEqual(['하나 (0:59)', 'b.wav', '셋']);
    expect(items.map((li) => li.classList.contains('active'))).toEqual([false, true, false]);
    expect(root.querySelector('.now-playing')!.textContent).toBe('b.wav');
    expect(pages.at(-1)).toEqual([2, 3]);
    const audio = root.querySelector('audio')!;
    expect(audio.src).toBe('http://127.0.0.1/book/b.wav');
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    // The metadata has not loaded: the stored time must survive the save.
    expect(JSON.parse(localStorage.getItem('audiobook:ab')!)).toEqual({ i: 1, t: 42.5 });
    audio.dispatchEvent(new Event('timeupdate'));
    expect(JSON.parse(localStorage.getItem('audiobook:ab')!)).toEqual({ i: 1, t: 42.5 });
  });

  it('hooks and clicks choose tracks from 0 and play; the end advances but the last end does not', async () => {
    handle = await openAudiobookView(ctx());
    const audio = document.querySelector('audio')!;
    await handle.hooks.next();
    expect(audio.src).toMatch(/b\.wav$/);
    expect(HTMLMediaElement.prototype.play).toHaveBeenCalledTimes(1);
    audio.dispatchEvent(new Event('ended'));
    expect(audio.src).toMatch(/c\.wav$/);
    expect(pages.at(-1)).toEqual([3, 3]);
    audio.dispatchEvent(new Event('ended'));
    expect(audio.src).toMatch(/c\.wav$/);
    expect(HTMLMediaElement.prototype.play).toHaveBeenCalledTimes(2);
    await handle.hooks.goto(1);
    expect(audio.src).toMatch(/a\.wav$/);
    await handle.hooks.goto(9);
    expect(audio.src).toMatch(/c\.wav$/);
    (document.querySelectorAll('.track-list li')[1] as HTMLElement).click();
    expect(audio.src).toMatch(/b\.wav$/);
    expect(JSON.parse(localStorage.getItem('audiobook:ab')!)).toEqual({ i: 1, t: 0 });
    await handle.cleanup();
    handle = null;
    expect(document.querySelector('.audio-viewer')).toBeNull();
  });
  it('never hands the audio element a track outside the publication, and says so', async () => {
    const base = ctx();
    const outside: ViewContext = {
      ...base,
      manifest: readManifest({
        readingOrder: [
          { href: 'a.wav', type: 'audio/wav' },
          { href: 'http://127.0.0.1:9/x.mp3', type: 'audio/mpeg', title: '밖' },
          { href: '//127.0.0.1:9/y.mp3', type: 'audio/mpeg' },
        ],
      }),
    };
    handle = await openAudiobookView(outside);
    const audio = document.querySelector('audio')!;
    expect(audio.src).toBe('http://127.0.0.1/book/a.wav');
    const items = [...document.querySelectorAll('.track-list li')];
    expect(items.map((li) => li.classList.contains('unavailable'))).toEqual([false, true, true]);
    for (const go of [() => handle!.hooks.next(), () => (items[2] as HTMLElement).click()]) {
      await go();
      expect(audio.hasAttribute('src')).toBe(false);
      expect(document.querySelector('.now-playing')!.textContent).toContain(UNAVAILABLE_TRACK_TEXT);
    }
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    expect(pages.at(-1)).toEqual([3, 3]);
  });

  it('leaves out entries that are no audio, and a track that fails while playing hands on to the next', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const base = ctx();
    handle = await openAudiobookView({
      ...base,
      manifest: readManifest({
        readingOrder: [
          { href: 'a.wav', type: 'audio/wav' },
          { href: 'gone.MP3', type: 'application/octet-stream' },
          { href: 'b.wav', type: 'audio/wav' },
          { href: 'c.wav', type: 'audio/wav' },
        ],
      }),
    });
    expect([...document.querySelectorAll('.track-list li')].map((li) => li.textContent)).toEqual([
      'a.wav',
      'b.wav',
      'c.wav',
    ]);
    const audio = document.querySelector('audio')!;
    // Failing before anything was asked to play changes nothing.
    audio.dispatchEvent(new Event('error'));
    expect(audio.src).toMatch(/a\.wav$/);
    await handle.hooks.next();
    audio.dispatchEvent(new Event('error'));
    expect(audio.src).toMatch(/c\.wav$/);
    expect(pages.at(-1)).toEqual([3, 3]);
  });
});
