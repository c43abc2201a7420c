// Matching the URL a frame shows to the reading order's hrefs, shared by every feature that
// asks which chapter a frame holds.

/** The text percent-decoded, or as it is when it is not valid percent-encoding. */
export function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/**
 * The reading-order href of a frame: the first chapter href whose part before "#" ends its URL.
 * The match must cover whole path segments and is made on decoded text, so "1.xhtml" never
 * claims "11.xhtml" and an escaped Korean file name still finds its chapter.
 */
export function frameHref(baseUrl: string, chapters: readonly string[]): string | null {
  const url = safeDecode(baseUrl.split('#')[0].split('?')[0]);
  for (const href of chapters) {
    const path = safeDecode(href.split('#')[0]);
    if (!path) continue;
    if (url === path || url.endsWith(path.startsWith('/') ? path : `/${path}`)) return href;
  }
  return null;
}
