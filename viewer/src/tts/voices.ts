// Voices of the two speech back ends and the rules that pick one for a text's language.

import type { VoiceInfo } from '../commands';

const NATIVE_PREFIX = 'native:';

export interface Voice {
  name: string;
  lang: string;
  default?: boolean;
  /** Every language of a built-in voice (system voices have only `lang`). */
  langs?: string[];
  /** The Web Speech voice object behind a system voice. */
  system?: SpeechSynthesisVoice;
}

/** A tag compared after lower-casing and with "_" written as "-". */
function normTag(tag: string): string {
  return tag.toLowerCase().replace(/_/g, '-');
}

function baseLang(tag: string): string {
  return normTag(tag).split('-')[0];
}

function langList(v: Voice): string[] {
  return v.langs && v.langs.length > 0 ? v.langs : [v.lang];
}

const isNative = (v: Voice | null | undefined): boolean => !!v && v.name.startsWith(NATIVE_PREFIX);

/** One installed catalogue entry as a voice. */
function nativeVoice(info: VoiceInfo): Voice {
  const langs = Array.isArray(info.langs) ? info.langs.filter((l): l is string => typeof l === 'string') : [];
  return { name: `${NATIVE_PREFIX}${String(info.id ?? '')}`, lang: langs[0] ?? '', langs };
}

/** The installed entries of a catalogue answer as voices. */
export function installedVoices(catalogue: readonly VoiceInfo[]): Voice[] {
  return catalogue.filter((v) => v.installed === true && typeof v.id === 'string').map(nativeVoice);
}

/** Whether one of the voice's languages is `lang` or shares its base language; empty never matches. */
function speaksLanguage(v: Voice, lang: string): boolean {
  if (!lang) return false;
  const x = normTag(lang);
  const xb = baseLang(lang);
  return langList(v).some((l) => normTag(l) === x || baseLang(l) === xb);
}

/** The voice for a language: by chosen name, then exact tag, then base language, then the default. */
export function chooseVoice(voices: readonly Voice[], lang: string, chosen: string): Voice | null {
  if (voices.length === 0) return null;
  if (chosen) {
    const named = voices.find((v) => v.name === chosen);
    if (named) return named;
  }
  if (lang) {
    const x = normTag(lang);
    const exact = voices.find((v) => langList(v).some((l) => normTag(l) === x));
    if (exact) return exact;
    const xb = baseLang(lang);
    const base = voices.find((v) => langList(v).some((l) => baseLang(l) === xb));
    if (base) return base;
  }
  return voices.find((v) => v.default) ?? voices[0];
}

type BackendChoice = { kind: 'native'; id: string } | { kind: 'system'; voice: Voice | null };

/**
 * Which back end reads a text: a built-in voice serves the languages it knows ahead of any
 * system voice, other languages go to the system voices, and a voice chosen by name serves all.
 */
export function chooseBackend(
  natives: readonly Voice[],
  system: readonly Voice[],
  lang: string,
  chosen: string,
): BackendChoice {
  let v = chooseVoice([...natives, ...system], lang, chosen);
  if (v && isNative(v) && v.name !== chosen && !speaksLanguage(v, lang)) v = chooseVoice(system, lang, chosen);
  if (v && isNative(v)) return { kind: 'native', id: v.name.slice(NATIVE_PREFIX.length) };
  return { kind: 'system', voice: chooseVoice(system, lang, chosen) };
}

/** A byte count as the voice list writes it: whole megabytes, at least 1. */
export function megabytes(bytes: number): string {
  const mb = Math.max(1, Math.round((Number.isFinite(bytes) ? bytes : 0) / 1_048_576));
  return `${mb} MB`;
}

/** The second line of a voice row: languages, size and licence. */
export function voiceSubline(info: VoiceInfo): string {
  const langs = Array.isArray(info.langs) ? info.langs.join(' · ') : '';
  const size = info.installed === true ? Number(info.diskBytes ?? 0) : Number(info.sizeBytes ?? 0);
  return `${langs} · ${megabytes(size)} · ${String(info.license ?? '')}`;
}

/** "내려받는 중 p%" while downloading, nothing in any other phase. */
export function progressText(p: { phase?: unknown; received?: unknown; total?: unknown }): string {
  if (p.phase !== 'download') return '';
  const received = Number(p.received ?? 0);
  const total = Number(p.total ?? 0);
  const pct = total > 0 ? Math.floor((received / total) * 100) : 0;
  return `내려받는 중 ${pct}%`;
}

interface SelectorOption {
  value: string;
  label: string;
}

/** The options of the voice selector and the value to select. */
export function selectorOptions(
  catalogue: readonly VoiceInfo[],
  system: readonly Voice[],
  chosen: string,
): { options: SelectorOption[]; selected: string } {
  const options: SelectorOption[] = [{ value: '', label: '자동 (본문 언어)' }];
  const natives = catalogue.filter((v) => v.installed === true && typeof v.id === 'string');
  for (const v of natives) {
    const langs = Array.isArray(v.langs) ? v.langs.join('/') : '';
    options.push({
      value: `${NATIVE_PREFIX}${String(v.id)}`,
      label: `${String(v.name ?? v.id)} (${langs}) (내장 엔진)`,
    });
  }
  for (const v of system) options.push({ value: v.name, label: `${v.name} (${v.lang})` });
  const present = chosen.startsWith(NATIVE_PREFIX)
    ? natives.some((v) => `${NATIVE_PREFIX}${String(v.id)}` === chosen)
    : system.some((v) => v.name === chosen);
  return { options, selected: present ? chosen : '' };
}
