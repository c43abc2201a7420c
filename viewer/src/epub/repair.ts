// Content documents that real books get wrong, made readable instead of stopping the book:
// the navigator refuses a whole book when one reading-order document cannot be fetched or
// is not well-formed XML (it loads the neighbours of the shown document too), and the
// page numbers, search and read-aloud could never take such a document into account.

/** What the reader sees in place of a document that cannot be read. */
const UNREADABLE_TEXT = '이 부분은 읽을 수 없습니다.';

export function unreadableDocument(): string {
  return (
    '<?xml version="1.0" encoding="utf-8"?>\n' +
    '<html xmlns="http://www.w3.org/1999/xhtml"><head><title></title></head>' +
    `<body><p>${UNREADABLE_TEXT}</p></body></html>`
  );
}

/**
 * The document of an XHTML text; one that is not well-formed is read the lenient way
 * HTML is (unclosed elements closed where they end), so its text still shows.
 */
export function parseLeniently(text: string): Document {
  const parser = new DOMParser();
  const doc = parser.parseFromString(text, 'application/xhtml+xml');
  if (doc.documentElement && doc.getElementsByTagName('parsererror').length === 0) return doc;
  return parser.parseFromString(text.replace(/^\s*<\?xml[^>]*\?>/, ''), 'text/html');
}
