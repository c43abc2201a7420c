// Async iteration over ReadableStream (`for await (const chunk of stream)`), which pdf.js's text
// extraction uses and WebKitGTK 2.50 lacks. Installed only where the stream has none of its own,
// with the standard's behaviour: leaving the loop early cancels the stream unless asked not to.

interface ReaderLike<T> {
  read(): Promise<{ done: boolean; value?: T }>;
  cancel(reason?: unknown): Promise<void>;
  releaseLock(): void;
}
interface StreamLike<T> {
  getReader(): ReaderLike<T>;
}

async function* streamValues<T>(
  this: StreamLike<T>,
  options?: { preventCancel?: boolean },
): AsyncGenerator<T, void, undefined> {
  const reader = this.getReader();
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        finished = true;
        return;
      }
      yield value as T;
    }
  } catch (err) {
    // A stream that failed is already errored; there is nothing left to cancel.
    finished = true;
    throw err;
  } finally {
    if (!finished && !options?.preventCancel) await reader.cancel();
    reader.releaseLock();
  }
}

/** Gives `proto` (ReadableStream's, by default) `values()` and `[Symbol.asyncIterator]` when it lacks them; answers whether it did. */
export function installStreamIteration(proto: object | undefined = globalThis.ReadableStream?.prototype): boolean {
  if (!proto) return false;
  const own = proto as Record<PropertyKey, unknown>;
  if (typeof own[Symbol.asyncIterator] === 'function') return false;
  const values = typeof own.values === 'function' ? own.values : streamValues;
  for (const name of ['values', Symbol.asyncIterator] as const) {
    if (typeof own[name] === 'function') continue;
    Object.defineProperty(proto, name, { value: values, writable: true, configurable: true, enumerable: false });
  }
  return true;
}

installStreamIteration();
