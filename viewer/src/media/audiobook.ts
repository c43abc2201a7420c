// The audiobook view: the reading order's audio files played one after another
// by one audio element, with a track list, auto-advance and a remembered
// position (track and time) per book.

import type { Manifest } from '@readium/shared';
import { readBookData, writeBookData } from '../bookdata';
import { readingItemsOfType } from '../book';
import { bridge } from '../bridge';
import { logUrl } from '../book';
import type { ViewContext, ViewHandle } from '../types';
import { isInsidePublication } from '../epub/frame-policy';
import { rowButton } from '../rows';

const SAVE_EVERY_MS = 2000;
/** Shown for a track whose address leaves the publication: it is never requested. */
export const UNAVAILABLE_TRACK_TEXT = '재생할 수 없는 트랙입니다 (출판물 밖의 주소)';

interface Track {
  href: string;
  title?: string;
  duration?: number;
}

interface AudioPosition {
  i: number;
  t: number;
}

/** Minutes (no hour field), ":" and two-digit seconds: 3725.4 s reads "62:05". */
export function durationText(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = Math.floor(seconds % 60);
  return `${m}:${String(s).padStart(2, '0')}`;
}

/** A track's list text: its title (else href), and "(m:ss)" when it has a non-zero duration. */
export function trackLabel(t: Track): string {
  const name = t.title || t.href;
  return typeof t.duration === 'number' && Number.isFinite(t.duration) && t.duration !== 0
    ? `${name} (${durationText(t.duration)})`
    : name;
}

export function clampIndex(i: number, count: number): number {
  if (count <= 0) return 0;
  if (!Number.isFinite(i)) return 0;
  return Math.min(count - 1, Math.max(0, Math.trunc(i)));
}

/** A stored position; anything unreadable is track 0 at 0 s, a missing member counts as 0. */
export function parseAudioPosition(text: string | null): AudioPosition {
  if (text === null) return { i: 0, t: 0 };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { i: 0, t: 0 };
  }
  if (v === null || typeof v !== 'object') return { i: 0, t: 0 };
  const o = v as Record<string, unknown>;
  const num = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  return { i: num(o.i), t: num(o.t) };
}

function readingOrderTracks(manifest: Manifest): Track[] {
  // The model copies a title or duration as the manifest wrote it, whatever its type.
  return readingItemsOfType(manifest.readingOrder.items, 'audio').map((link) => {
    const title: unknown = link.title;
    const duration: unknown = link.duration;
    return {
      href: link.href,
      title: typeof title === 'string' ? title : undefined,
      duration: typeof duration === 'number' ? duration : undefined,
    };
  });
}

/** Marks the track playing in the list, for the eye and for assistive technology. */
function markPlaying(items: HTMLLIElement[], index: number): void {
  items.forEach((li, k) => {
    li.classList.toggle('active', k === index);
    const go = li.querySelector('.row-go');
    if (k === index) go?.setAttribute('aria-current', 'true');
    else go?.removeAttribute('aria-current');
  });
}

/** The player's markup in `container`: the now-playing line, the audio element and the track list. */
function buildPlayer(container: HTMLElement) {
  const root = document.createElement('div');
  root.className = 'audio-viewer';
  const now = document.createElement('div');
  now.className = 'now-playing';
  const audio = document.createElement('audio');
  audio.controls = true;
  audio.preload = 'metadata';
  const list = document.createElement('ol');
  list.className = 'track-list';
  root.append(now, audio, list);
  container.appendChild(root);
  return { root, now, audio, list };
}

/** `fn`, run at most once every `ms` milliseconds. */
function atMostEvery(ms: number, fn: () => void): () => void {
  let last = 0;
  return () => {
    const n = Date.now();
    if (n - last > ms) {
      last = n;
      fn();
    }
  };
}

/** The address of a track, or null when it points outside the publication. */
function trackUrl(t: Track, baseUrl: string): string | null {
  try {
    const url = new URL(t.href, baseUrl).href;
    return isInsidePublication(url, baseUrl) ? url : null;
  } catch {
    return null;
  }
}

/** The track list's rows, a track outside the publication marked unavailable; a click chooses it. */
function trackRows(tracks: Track[], list: HTMLElement, baseUrl: string, choose: (i: number) => void): HTMLLIElement[] {
  return tracks.map((t, i) => {
    const li = document.createElement('li');
    li.append(rowButton([trackLabel(t)]));
    if (trackUrl(t, baseUrl) === null) {
      li.classList.add('unavailable');
      li.title = UNAVAILABLE_TRACK_TEXT;
    }
    li.addEventListener('click', () => choose(i));
    list.appendChild(li);
    return li;
  });
}

/** Leaves the player without a source for a track outside the publication, saying so. */
function showOutsideTrack(audio: HTMLAudioElement, now: HTMLElement, t: Track): void {
  audio.pause();
  audio.removeAttribute('src');
  audio.load();
  now.textContent = `${t.title || t.href}: ${UNAVAILABLE_TRACK_TEXT}`;
  console.warn('audiobook track outside the publication:', logUrl(t.href));
}

export async function openAudiobookView(ctx: ViewContext): Promise<ViewHandle> {
  const tracks = readingOrderTracks(ctx.manifest.model);
  const { root, now, audio, list } = buildPlayer(ctx.container);

  let index = 0;
  // A start time that is still waiting for the new source's metadata. Until the
  // seek happens, this (not the element's 0) is the position worth keeping.
  let pendingStart: number | null = null;
  let onMeta: (() => void) | null = null;
  // Whether the reader asked this track to play, so that one that fails hands on to the next.
  let playing = false;

  const save = () => {
    const t = pendingStart ?? audio.currentTime;
    writeBookData('audiobook', JSON.stringify({ i: index, t: Number.isFinite(t) ? t : 0 }));
  };

  const items = trackRows(tracks, list, ctx.baseUrl, (i) => choose(i, 0, true));

  function choose(i: number, start: number, play: boolean): void {
    if (tracks.length === 0) return;
    index = clampIndex(i, tracks.length);
    const t = tracks[index];
    if (onMeta) audio.removeEventListener('loadedmetadata', onMeta);
    onMeta = null;
    pendingStart = start > 0 ? start : null;
    const url = trackUrl(t, ctx.baseUrl);
    markPlaying(items, index);
    ctx.setPage(index + 1, tracks.length);
    if (url === null) {
      showOutsideTrack(audio, now, t);
      playing = false;
      save();
      return;
    }
    audio.src = bridge().mediaUrl(url);
    if (start > 0) {
      const handler = () => {
        onMeta = null;
        pendingStart = null;
        audio.currentTime = start;
      };
      onMeta = handler;
      audio.addEventListener('loadedmetadata', handler, { once: true });
    }
    playing = play;
    if (play) audio.play()?.catch?.(() => {});
    now.textContent = t.title || t.href;
    save();
  }

  const onEnded = () => {
    if (index + 1 < tracks.length) choose(index + 1, 0, true);
  };
  const onTime = atMostEvery(SAVE_EVERY_MS, save);
  const onError = () => {
    console.warn('audio track cannot be played:', tracks[index]?.href, audio.error?.code ?? '');
    if (playing) onEnded();
  };
  audio.addEventListener('ended', onEnded);
  audio.addEventListener('timeupdate', onTime);
  audio.addEventListener('error', onError);

  const pos = parseAudioPosition(readBookData('audiobook'));
  choose(pos.i, pos.t, false);

  return {
    hooks: {
      next: () => choose(index + 1, 0, true),
      prev: () => choose(index - 1, 0, true),
      goto: (n) => choose(n - 1, 0, true),
      first: () => choose(0, 0, true),
      last: () => choose(tracks.length - 1, 0, true),
    },
    cleanup() {
      audio.pause();
      audio.removeEventListener('ended', onEnded);
      audio.removeEventListener('timeupdate', onTime);
      audio.removeEventListener('error', onError);
      if (onMeta) audio.removeEventListener('loadedmetadata', onMeta);
      root.remove();
    },
  };
}
