// The read-aloud settings kept in web storage for every book: the rate and the chosen voice.

import { SETTING_KEYS } from '../storage-keys';

export const RATE_KEY = SETTING_KEYS.readAloudRate;
export const VOICE_KEY = SETTING_KEYS.readAloudVoice;
export const RATE_MIN = 0.5;
export const RATE_MAX = 2;
export const RATE_STEP = 0.25;

/** Clamped to 0.5–2 and brought to the nearest hundredth; anything not finite becomes 1. */
export function clampRate(value: number): number {
  if (!Number.isFinite(value)) return 1;
  const clamped = Math.min(RATE_MAX, Math.max(RATE_MIN, value));
  return Math.round(clamped * 100) / 100;
}

/** The stored rate text as a rate: missing or not a finite number reads as 1. */
export function parseStoredRate(text: string | null | undefined): number {
  if (text === null || text === undefined || text.trim() === '') return 1;
  const n = Number(text);
  return Number.isFinite(n) ? clampRate(n) : 1;
}

/** Two decimals with one final 0 dropped, then "×": 1 → "1.0×", 1.25 → "1.25×", 0.5 → "0.5×". */
export function rateLabel(rate: number): string {
  let text = rate.toFixed(2);
  if (text.endsWith('0')) text = text.slice(0, -1);
  return `${text}×`;
}

/** Voice names of earlier versions that named the built-in voice per language. */
const OLD_NATIVE_VOICE = /^native:supertonic3-(ko|en)$/;

/** The stored voice name as this version names it. */
export function migrateVoiceName(name: string): string {
  return OLD_NATIVE_VOICE.test(name) ? 'native:supertonic3' : name;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function store(): KeyValueStore | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export function readSetting(key: string, s: KeyValueStore | null = store()): string | null {
  try {
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeSetting(key: string, value: string, s: KeyValueStore | null = store()): void {
  try {
    s?.setItem(key, value);
  } catch {
    /* storage full or refused: the setting lasts for this page only */
  }
}

/** Rewrites a stored voice name of an earlier version; run once at start, before the controller. */
export function migrateStoredVoice(s: KeyValueStore | null = store()): void {
  const name = readSetting(VOICE_KEY, s);
  if (name === null) return;
  const migrated = migrateVoiceName(name);
  if (migrated !== name) writeSetting(VOICE_KEY, migrated, s);
}
