// Cuts normalised text into read-aloud chunks of about one sentence and at most `limit`
// characters, so that speech can start early and the highlight can follow the voice.

import { isWhite } from './normalize';

export interface ReadAloudChunk {
  text: string;
  start: number;
  end: number;
}

const STRONG = '。？！';
const PLAIN = '.?!…‥';
const CLOSERS = `"'”’»)]}」』〉›〕〞`;
const SOFT_BREAKS = ',;:，、；：·';

const ABBREVIATIONS = new Set([
  'mr',
  'mrs',
  'ms',
  'dr',
  'prof',
  'sr',
  'jr',
  'st',
  'vs',
  'etc',
  'eg',
  'ie',
  'cf',
  'al',
  'fig',
  'vol',
  'pp',
  'ed',
  'inc',
  'ltd',
  'co',
  'corp',
  'dept',
  'univ',
  'approx',
  'ch',
  'chap',
  'jan',
  'feb',
  'mar',
  'apr',
  'jun',
  'jul',
  'aug',
  'sep',
  'sept',
  'oct',
  'nov',
  'dec',
  'mon',
  'tue',
  'wed',
  'thu',
  'fri',
  'sat',
  'sun',
]);

function isAsciiLetter(ch: string): boolean {
  const c = ch.charCodeAt(0);
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

function endsWithAbbreviation(text: string, periodAt: number): boolean {
  let k = periodAt;
  while (k > 0 && isAsciiLetter(text[k - 1])) k -= 1;
  const word = text.slice(k, periodAt);
  if (word.length === 0) return false;
  return word.length === 1 || ABBREVIATIONS.has(word.toLowerCase());
}

export class SentenceSplitter {
  constructor(private readonly limit = 160) {}

  split(text: string): ReadAloudChunk[] {
    const chunks: ReadAloudChunk[] = [];
    const n = text.length;
    let s = 0;
    let r = 0;
    while (r < n) {
      const ch = text[r];
      if (ch === '\n' || ch === '\r') {
        this.flush(text, s, r, chunks);
        r += 1;
        s = r;
        continue;
      }
      if (STRONG.includes(ch) || PLAIN.includes(ch)) {
        let a = r;
        let strong = false;
        while (a < n && (STRONG.includes(text[a]) || PLAIN.includes(text[a]))) {
          if (STRONG.includes(text[a])) strong = true;
          a += 1;
        }
        let h = a;
        while (h < n && CLOSERS.includes(text[h])) h += 1;
        if (!strong && !(h === n || isWhite(text[h]))) {
          r = h;
          continue;
        }
        if (a - r === 1 && text[r] === '.' && endsWithAbbreviation(text, r)) {
          r = h;
          continue;
        }
        this.flush(text, s, h, chunks);
        s = r = h;
        continue;
      }
      r += 1;
    }
    this.flush(text, s, n, chunks);
    return chunks;
  }

  private flush(text: string, a: number, b: number, out: ReadAloudChunk[]): void {
    while (a < b && isWhite(text[a])) a += 1;
    while (b > a && isWhite(text[b - 1])) b -= 1;
    if (a >= b) return;
    const limit = this.limit;
    let o = a;
    while (b - o > limit) {
      const hard = o + limit;
      const low = o + Math.max(1, Math.floor(limit * 0.4));
      let cut = -1;
      for (let c = hard; c > low; c--) {
        if (SOFT_BREAKS.includes(text[c - 1])) {
          cut = c;
          break;
        }
      }
      if (cut < 0) {
        for (let c = hard; c > low; c--) {
          if (isWhite(text[c - 1])) {
            cut = c;
            break;
          }
        }
      }
      if (cut < 0) {
        cut = hard;
        // A hard cut must not separate the two halves of a surrogate pair: the voice would get
        // two broken characters. Step back one unit when the cut falls inside a pair.
        if (isLowSurrogate(text.charCodeAt(cut)) && isHighSurrogate(text.charCodeAt(cut - 1)) && cut - 1 > o) {
          cut -= 1;
        }
      }
      emit(text, o, cut, out);
      o = cut;
    }
    emit(text, o, b, out);
  }
}

function emit(text: string, a: number, b: number, out: ReadAloudChunk[]): void {
  while (a < b && isWhite(text[a])) a += 1;
  while (b > a && isWhite(text[b - 1])) b -= 1;
  if (a >= b) return;
  out.push({ text: text.slice(a, b), start: a, end: b });
}
