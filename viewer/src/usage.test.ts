import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from './bridge';
import { fakeBridge, type FakeBridge } from './testutil';
import { SETTING_KEYS } from './storage-keys';
import { setEventBook } from './state';
import { platformOf, randomId, UsageEventQueue } from './usage';

const { usageBuffer: BUF_KEY, usageInstallId: IID_KEY } = SETTING_KEYS;

const stored = () => JSON.parse(localStorage.getItem(BUF_KEY) ?? 'null');
const batches = (fb: FakeBridge) =>
  fb.calls.filter((c) => c.cmd === 'upload_events').map((c) => JSON.parse(c.args.batch as string));

describe('usage events', () => {
  let fb: FakeBridge;
  let q: UsageEventQueue;

  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    fb = fakeBridge();
    setBridge(fb);
    q = new UsageEventQueue();
    setEventBook('');
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    setBridge(null);
  });

  const record = (n: number, name = 'page_turn') => {
    for (let i = 0; i < n; i++) q.record(name, { method: 'btn', dir: 1, i });
  };

  it('starts with app_open, keys in order, and sends the 20th event at once', async () => {
    await q.start();
    expect(q.queue).toHaveLength(1);
    expect(Object.keys(q.queue[0])).toEqual(['e', 't', 'locale']);
    record(18);
    await vi.advanceTimersByTimeAsync(0);
    expect(batches(fb)).toHaveLength(0);
    record(1);
    await vi.advanceTimersByTimeAsync(0);
    const [b] = batches(fb);
    expect(Object.keys(b)).toEqual(['sid', 'iid', 'v', 'plat', 'events']);
    expect(b.v).toBe('0.5.1-pdfannot-3');
    expect(b.events).toHaveLength(20);
    expect(q.queue).toHaveLength(0);
    expect(stored()).toEqual([]);
  });

  it('a 19th event waits for the 30 s timer', async () => {
    await q.start();
    record(18);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(batches(fb)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches(fb)).toHaveLength(1);
    expect(batches(fb)[0].events).toHaveLength(19);
  });

  it('250 queued events leave as 100, 100, 50, one per timer', async () => {
    localStorage.setItem(BUF_KEY, JSON.stringify(Array.from({ length: 249 }, (_, i) => ({ e: 'old', t: i }))));
    await q.start(); // + app_open = 250: at least 20, so the first batch leaves at once
    await vi.advanceTimersByTimeAsync(0);
    expect(batches(fb).map((b) => b.events.length)).toEqual([100]);
    expect(q.queue).toHaveLength(150);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(batches(fb)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches(fb).map((b) => b.events.length)).toEqual([100, 100]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(batches(fb).map((b) => b.events.length)).toEqual([100, 100, 50]);
    expect(batches(fb)[2].events.at(-1).e).toBe('app_open');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(batches(fb)).toHaveLength(3);
  });

  it('keeps the newest 500 and drops the oldest', async () => {
    fb.answers.upload_events = new Error('no collector');
    await q.start();
    record(520);
    await vi.advanceTimersByTimeAsync(0);
    expect(q.queue).toHaveLength(500);
    expect(q.queue.at(-1)!.i).toBe(519);
    expect(q.queue[0].i).toBe(20);
    expect(stored()).toHaveLength(500);
  });

  it('one batch in flight; events recorded meanwhile wait behind it', async () => {
    let release!: () => void;
    fb.answers.upload_events = () => new Promise<void>((r) => (release = r));
    await q.start();
    record(19); // 20 with app_open: flush starts and hangs
    await vi.advanceTimersByTimeAsync(0);
    record(5); // would flush again, but one is in flight
    await vi.advanceTimersByTimeAsync(0);
    expect(batches(fb)).toHaveLength(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(q.queue).toHaveLength(5);
    expect(q.queue[0].i).toBe(0);
    expect(stored()).toHaveLength(5);
    // The finished flush re-armed the timer for the rest.
    fb.answers.upload_events = null;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(batches(fb)).toHaveLength(2);
    expect(q.queue).toHaveLength(0);
  });

  it('a failed upload keeps the events for the next try', async () => {
    fb.answers.upload_events = new Error('refused');
    await q.start();
    record(19);
    await vi.advanceTimersByTimeAsync(0);
    expect(q.queue).toHaveLength(20);
    fb.answers.upload_events = null;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(q.queue).toHaveLength(0);
  });

  it('a version without "-" records nothing and empties the stored queue', async () => {
    fb.version = '0.5.1';
    localStorage.setItem(BUF_KEY, JSON.stringify([{ e: 'old', t: 1 }]));
    await q.start();
    record(30);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(q.queue).toEqual([]);
    expect(stored()).toEqual([]);
    expect(fb.calls).toEqual([]);
  });

  it('a failed version request disables recording', async () => {
    fb.version = new Error('no version');
    localStorage.setItem(BUF_KEY, '[{"e":"old","t":1}]');
    await q.start();
    record(3);
    expect(q.queue).toEqual([]);
    expect(stored()).toEqual([]);
  });

  it('in a plain browser nothing is recorded and the stored queue stays', async () => {
    setBridge(fakeBridge({}, false));
    localStorage.setItem(BUF_KEY, '[{"e":"old","t":1}]');
    await q.start();
    record(25);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(localStorage.getItem(BUF_KEY)).toBe('[{"e":"old","t":1}]');
    expect(q.queue.every((e) => e.e === 'old')).toBe(true);
    expect(localStorage.getItem(IID_KEY)).toBeNull();
  });

  it('events carry the book once one is set; install id stays, run id changes', async () => {
    await q.start();
    q.record('library_show', { count: 0 });
    setEventBook('urn:b');
    q.record('library_show', { count: 2 });
    expect(q.queue[1]).not.toHaveProperty('book');
    expect(Object.keys(q.queue[2])).toEqual(['e', 't', 'book', 'count']);
    const { iid, sid } = q;
    expect(JSON.parse(localStorage.getItem(IID_KEY)!)).toBe(iid);
    const q2 = new UsageEventQueue();
    await q2.start();
    expect(q2.iid).toBe(iid);
    expect(q2.sid).not.toBe(sid);
    // The earlier run's events are kept and sent with the new run id.
    expect(q2.queue.map((e) => e.e)).toEqual(['app_open', 'library_show', 'library_show', 'app_open']);
  });

  it('an unreadable install id or queue is replaced', async () => {
    localStorage.setItem(IID_KEY, '{not json');
    localStorage.setItem(BUF_KEY, 'garbage');
    await q.start();
    expect(q.iid).not.toBe('');
    expect(q.queue.map((e) => e.e)).toEqual(['app_open']);
  });

  it('events while the version is asked for are dropped', async () => {
    let answer!: (v: string) => void;
    fb.appVersion = () => new Promise((r) => (answer = r));
    const started = q.start();
    q.record('page_turn');
    answer('1.0.0-beta');
    await started;
    expect(q.queue.map((e) => e.e)).toEqual(['app_open']);
  });

  it('hiding the page flushes', async () => {
    await q.start();
    record(2);
    window.dispatchEvent(new Event('pagehide'));
    await vi.advanceTimersByTimeAsync(0);
    // Queues of earlier tests listen too; only this run's batch matters.
    expect(
      batches(fb)
        .filter((b) => b.sid === q.sid)
        .map((b) => b.events.length),
    ).toEqual([3]);
    expect(q.queue).toEqual([]);
  });
});

describe('platform and ids', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 14)', 'android'],
    ['Mozilla/5.0 (iPad; CPU OS 17)', 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'other'],
    ['mozilla (WINDOWS phone; android)', 'android'],
  ])('%s: %s', (ua, plat) => {
    expect(platformOf(ua)).toBe(plat);
  });
  it('random ids differ, with or without randomUUID', () => {
    expect(randomId()).not.toBe(randomId());
    const spy = vi.spyOn(crypto, 'randomUUID').mockImplementation(() => {
      throw new Error('insecure');
    });
    expect(randomId()).toMatch(/^\d+-[0-9a-z]+$/);
    spy.mockRestore();
  });
});
