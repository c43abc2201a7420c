// The marks the page paints over a book's text with the CSS Custom Highlight API, and their
// colours: a reader's highlights, the search's hits and the sentence read aloud. The highlights,
// the search, read-aloud, the scroll view and the PDF view all paint with these names.

export const HIGHLIGHT_COLORS = ['#ffe08a', '#a8e6a1', '#a9d4ff', '#f7b1d8'] as const;
const SEARCH_TINT = '#ffd54a';
const TTS_TINT = '#c3d0ff';

const RULES_ID = 'app-highlight-rules';

/** The `::highlight()` rules for every name the page paints with, in their fixed order. */
export function highlightRules(): string {
  const rules = HIGHLIGHT_COLORS.map((c, i) => `::highlight(hl-${i}) { background-color: ${c}; }`);
  rules.push(`::highlight(search) { background-color: ${SEARCH_TINT}; }`);
  rules.push(`::highlight(tts) { background-color: ${TTS_TINT}; color: #16181d; }`);
  return rules.join('\n');
}

/** Puts the rule style element into a document unless one is there already. */
export function ensureRules(doc: Document): void {
  if (doc.getElementById(RULES_ID)) return;
  const style = doc.createElement('style');
  style.id = RULES_ID;
  style.textContent = highlightRules();
  (doc.head ?? doc.documentElement)?.appendChild(style);
}
