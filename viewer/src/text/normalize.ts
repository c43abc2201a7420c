// Folding the text of a run of text nodes into searchable, speakable text, and leading back from
// offsets in that text to DOM positions. Offsets are UTF-16 code units, as the page's strings.

export interface Normalized {
  text: string;
  /** For each character of `text`, the raw offset it comes from. */
  map: number[];
}

// The white-space class of the page's regular expressions (\s).
const WHITE = /\s/;

export function isWhite(ch: string): boolean {
  return WHITE.test(ch);
}

/**
 * Collapses every run of white space into one separator (a line feed when a break offset falls
 * in the run or on the character that ends it, else a space) and drops white space and breaks at
 * both ends. A break between two non-white characters also becomes a line feed.
 */
export function normalize(raw: string, breaks: ReadonlySet<number> = new Set()): Normalized {
  let text = '';
  const map: number[] = [];
  const n = raw.length;
  let i = 0;
  while (i < n) {
    if (isWhite(raw[i])) {
      const runStart = i;
      while (i < n && isWhite(raw[i])) i += 1;
      // Leading and trailing white space are dropped together with any break inside them.
      if (text.length === 0 || i >= n) continue;
      let lineFeed = false;
      for (let k = runStart; k <= i; k++) {
        if (breaks.has(k)) {
          lineFeed = true;
          break;
        }
      }
      text += lineFeed ? '\n' : ' ';
      map.push(runStart);
      continue;
    }
    if (text.length > 0 && breaks.has(i) && !isWhite(raw[i - 1])) {
      text += '\n';
      map.push(i);
    }
    text += raw[i];
    map.push(i);
    i += 1;
  }
  return { text, map };
}

interface MappedRange {
  startNode: number;
  startOffset: number;
  endNode: number;
  endOffset: number;
}

/** Maps the raw range [start, end) onto nodes of the given lengths. */
export function mapOffsets(lengths: readonly number[], start: number, end: number): MappedRange | null {
  const total = lengths.reduce((a, b) => a + b, 0);
  if (start < 0 || end > total || start >= end) return null;
  let startNode = -1;
  let startOffset = 0;
  let endNode = -1;
  let endOffset = 0;
  let cumulative = 0;
  for (let k = 0; k < lengths.length; k++) {
    const nodeStart = cumulative;
    cumulative += lengths[k];
    if (startNode < 0 && cumulative > start) {
      startNode = k;
      startOffset = start - nodeStart;
    }
    if (endNode < 0 && cumulative >= end) {
      endNode = k;
      endOffset = end - nodeStart;
      break;
    }
  }
  if (startNode < 0 || endNode < 0) return null;
  return { startNode, startOffset, endNode, endOffset };
}
