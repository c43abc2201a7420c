// Evaluated before pdf.js's worker (see worker.ts): notes which page the worker is building the
// drawing of, and tells the window when it leaves a picture out for its size. It also tells the
// window the page count the document declares when pdf.js, finding its page tree broken, counts
// only the pages it could reach: the pages past the break are still the document's.

/** What the worker posts to the window, beside pdf.js's own messages. */
export interface ImageDroppedMessage {
  readonly imageDroppedOnPage: number;
}

export interface PagesDeclaredMessage {
  readonly pagesDeclared: number;
}

// pdf.js's own words for a picture over its size limit (its warning goes to the console only).
const DROPPED = 'Image exceeded maximum allowed size';
// pdf.js's own words when the last page the tree counts cannot be read.
const BROKEN_TREE = /checkLastPage - invalid \/Pages tree \/Count: (\d+)/;

const scope = globalThis as unknown as {
  addEventListener(type: 'message', fn: (e: MessageEvent) => void): void;
  postMessage(message: ImageDroppedMessage | PagesDeclaredMessage): void;
};

// pdf.js draws the page at hand one at a time: the last page asked for is the one being built.
let building = -1;
scope.addEventListener('message', (e) => {
  const d = e.data as { action?: unknown; data?: { pageIndex?: unknown } } | null;
  if (d && d.action === 'GetOperatorList' && typeof d.data?.pageIndex === 'number') building = d.data.pageIndex;
});

const warn = console.warn.bind(console);
console.warn = (...args: unknown[]) => {
  if (typeof args[0] === 'string' && args[0].includes(DROPPED) && building >= 0)
    scope.postMessage({ imageDroppedOnPage: building });
  const declared = typeof args[0] === 'string' ? BROKEN_TREE.exec(args[0]) : null;
  if (declared) scope.postMessage({ pagesDeclared: Number(declared[1]) });
  warn(...args);
};
