import { describe, expect, it } from 'vitest';

import { installStreamIteration } from './stream-iteration';

// A stream that offers only a reader, as WebKitGTK 2.50's ReadableStream does to `for await`.
class ReaderOnly<T> {
  constructor(readonly inner: ReadableStream<T>) {}
  getReader() {
    return this.inner.getReader();
  }
}
installStreamIteration(ReaderOnly.prototype);

function source(chunks: string[], fail?: Error) {
  const seen = { cancelled: null as unknown, pulled: 0 };
  const stream = new ReadableStream<string>({
    pull(controller) {
      if (seen.pulled < chunks.length) controller.enqueue(chunks[seen.pulled++]);
      else if (fail) controller.error(fail);
      else controller.close();
    },
    cancel(reason) {
      seen.cancelled = reason ?? 'cancelled';
    },
  });
  return {
    stream: new ReaderOnly(stream) as unknown as ReadableStream<string> & AsyncIterable<string>,
    inner: stream,
    seen,
  };
}

describe('async iteration over a stream that lacks it', () => {
  it('yields every chunk and leaves the stream unlocked', async () => {
    const { stream, inner } = source(['a', 'b', 'c']);
    const got: string[] = [];
    for await (const chunk of stream) got.push(chunk);
    expect(got).toEqual(['a', 'b', 'c']);
    expect(inner.locked).toBe(false);
  });

  it('cancels the stream when the loop is left early, unless asked not to', async () => {
    for (const [preventCancel, cancelled] of [
      [false, true],
      [true, false],
    ] as const) {
      const { stream, inner, seen } = source(['a', 'b', 'c']);
      const iterable = (stream as unknown as { values(o: object): AsyncIterable<string> }).values({ preventCancel });
      for await (const chunk of iterable) if (chunk === 'a') break;
      expect(seen.cancelled !== null).toBe(cancelled);
      expect(inner.locked).toBe(false);
    }
  });

  it("passes a failing stream's error to the loop", async () => {
    const { stream } = source(['a'], new Error('broken'));
    const got: string[] = [];
    await expect(async () => {
      for await (const chunk of stream) got.push(chunk);
    }).rejects.toThrow('broken');
    expect(got).toEqual(['a']);
  });

  it('leaves a stream that iterates by itself alone', () => {
    expect(installStreamIteration(ReadableStream.prototype)).toBe(false);
    expect(installStreamIteration(ReaderOnly.prototype)).toBe(false);
  });
});
