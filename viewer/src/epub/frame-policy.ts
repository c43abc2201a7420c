// The one policy for every frame that shows or measures a book's content: the paged
// navigator's frames, the scroll view's, the page counter's and the scroll view's measuring
// frames. A book runs nothing of its own and loads nothing from outside the open
// publication: its own resources (the `epub` scheme's book, or the web server a
// publication is read from), plus `data:` and `blob:` for pictures, fonts and sound.
// No plug-in, no form submission, no `base` that leaves the book.
//
// The policy goes into each document the views build, as its very first element (a policy
// given by a `meta` element only governs what follows it). The sandbox is the second layer:
// without `allow-top-navigation`, `allow-popups` and `allow-forms` nothing in the frame can
// steer the window, open one or submit. Shown frames keep `allow-scripts` (the navigator
// drives its frames with scripts of its own, and Chromium's renderer dies when a mouse drag
// starts in a script-less sandboxed frame); the policy still lets no book script run there.

/** Scripts a frame runs: none, or only the navigator's own (blob documents it makes). */
type FrameScripts = 'none' | 'navigator';

/** Sandbox of a hidden frame that only measures: same origin so the page reads its layout. */
const MEASURING_SANDBOX = 'allow-same-origin';
/** Sandbox of a frame the reader sees and uses (the navigator gives its frames the same). */
const SHOWN_SANDBOX = 'allow-same-origin allow-scripts';

/**
 * Where a publication's resources live, as scheme and host (with port): the book of the
 * `epub` scheme, or the web server a publication is read from. A custom scheme has no
 * origin in the URL parser's sense, so this is made from the parts.
 */
function scopeOf(manifestUrl: string): string | undefined {
  try {
    const u = new URL(manifestUrl);
    if (!u.host || u.protocol === 'blob:' || u.protocol === 'data:') return undefined;
    return `${u.protocol}//${u.host}`;
  } catch {
    return undefined;
  }
}

/** Whether `url` (read against `manifestUrl`) is inside the publication of that manifest. */
export function isInsidePublication(url: string, manifestUrl: string): boolean {
  const scope = scopeOf(manifestUrl);
  if (!scope) return false;
  try {
    const u = new URL(url, manifestUrl);
    return !u.username && !u.password && `${u.protocol}//${u.host}` === scope;
  } catch {
    return false;
  }
}

/**
 * The publication's scope as a policy source. WebKit matches no host source of a custom
 * scheme (`epub://localhost` lets nothing through), so the `epub` scheme is named by itself:
 * it serves the open book only. A web server is named with its host and port.
 */
function policySource(manifestUrl: string): string {
  const scope = scopeOf(manifestUrl);
  if (!scope) return "'none'";
  return /^https?:/.test(scope) ? scope : scope.slice(0, scope.indexOf(':') + 1);
}

/** The content policy of a frame showing a document of the publication at `manifestUrl`. */
export function framePolicy(manifestUrl: string, scripts: FrameScripts): string {
  // Without a scope (an address that names no server) only inline data is allowed.
  const own = policySource(manifestUrl);
  const book = own === "'none'" ? '' : `${own} `;
  return [
    `default-src ${book}data: blob:`,
    `script-src ${scripts === 'navigator' ? 'blob:' : "'none'"}`,
    `style-src ${book}blob: 'unsafe-inline'`,
    `frame-src ${own}`,
    `child-src ${own}`,
    `worker-src 'none'`,
    `object-src 'none'`,
    `form-action 'none'`,
    `base-uri ${own}`,
  ].join('; ');
}

/** Gives a frame the sandbox of its kind (before it loads anything: a sandbox binds at navigation). */
export function sandboxFrame(frame: HTMLIFrameElement, shown: boolean): void {
  frame.setAttribute('sandbox', shown ? SHOWN_SANDBOX : MEASURING_SANDBOX);
}

/** The title of a shown frame holding chapter `index` of `count`, by which assistive technology names it. */
export function chapterFrameTitle(index: number, count: number): string {
  return `본문 ${index + 1} / ${count}`;
}
