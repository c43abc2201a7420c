// Media types as the page compares them. A book may write a type with blanks around it, in
// capitals or with parameters (" application/xhtml+xml", "Text/HTML; charset=utf-8"); the
// navigator reads such a type leniently, so every decision the page takes by type (which view,
// which documents are made inert and given the frame policy, what counts as a picture) reads
// it leniently too, through this one rule.

/** The type without parameters, trimmed and in lower case; '' for anything that is not a text. */
export function mediaType(type: unknown): string {
  if (typeof type !== 'string') return '';
  return type.split(';')[0].trim().toLowerCase();
}

/** Whether the type has the top-level kind `kind` ("audio", "image"). */
export function isTypeOf(type: unknown, kind: string): boolean {
  return mediaType(type).startsWith(`${kind}/`);
}

/** An HTML or XHTML document. */
export function isHtmlType(type: unknown): boolean {
  const t = mediaType(type);
  return t === 'text/html' || t === 'application/xhtml+xml';
}

/** A document read by the XML parser rather than the HTML one. */
export function isXmlType(type: unknown): boolean {
  const t = mediaType(type);
  return t.endsWith('/xml') || t.endsWith('+xml');
}

export function isSvgType(type: unknown): boolean {
  return mediaType(type) === 'image/svg+xml';
}

export function isPdfType(type: unknown): boolean {
  return mediaType(type) === 'application/pdf';
}
