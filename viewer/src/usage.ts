// Usage events: a small queue kept in web storage and sent in batches through
// `upload_events`. Recorded only inside the application and only for a
// pre-release version (one whose text contains "-").

import { bridge } from './bridge';
import { appVersion, uploadEvents } from './commands';
import { SETTING_KEYS } from './storage-keys';
import { reading } from './state';

const IID_KEY = SETTING_KEYS.usageInstallId;
const BUF_KEY = SETTING_KEYS.usageBuffer;
const FLUSH_THRESHOLD = 20;
const FLUSH_DELAY_MS = 30_000;
const BATCH_SIZE = 100;
const QUEUE_LIMIT = 500;

type EventFields = Record<string, unknown>;
type EventRecord = { e: string; t: number; book?: string } & EventFields;

export function platformOf(ua: string): string {
  const s = ua.toLowerCase();
  if (s.includes('android')) return 'android';
  if (s.includes('iphone') || s.includes('ipad') || s.includes('ipod')) return 'ios';
  if (s.includes('macintosh') || s.includes('mac os')) return 'macos';
  if (s.includes('windows')) return 'windows';
  return 'other';
}

export function randomId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      /* fall through: not offered in this context */
    }
  }
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage unavailable or full: skipped */
  }
}

function readQueue(): EventRecord[] {
  const raw = storageGet(BUF_KEY);
  if (!raw) return [];
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : [];
  } catch {
    return [];
  }
}

export class UsageEventQueue {
  queue: EventRecord[] = [];
  iid = '';
  sid = '';
  v = '';
  plat = 'other';
  started = false;
  enabled = false;
  sending = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private flushNow = () => void this.flush();

  async start(): Promise<void> {
    this.queue = readQueue();
    this.plat = platformOf(typeof navigator !== 'undefined' ? (navigator.userAgent ?? '') : '');
    this.started = true;
    if (!bridge().inApp) return;
    let version = '';
    try {
      version = await appVersion();
    } catch {
      version = '';
    }
    this.v = typeof version === 'string' ? version : '';
    if (!this.v.includes('-')) {
      this.queue = [];
      storageSet(BUF_KEY, '[]');
      return;
    }
    this.enabled = true;
    let iid = '';
    const rawIid = storageGet(IID_KEY);
    if (rawIid) {
      try {
        const parsed = JSON.parse(rawIid);
        if (typeof parsed === 'string') iid = parsed;
      } catch {
        iid = '';
      }
    }
    if (!iid) {
      iid = randomId();
      storageSet(IID_KEY, JSON.stringify(iid));
    }
    this.iid = iid;
    this.sid = randomId();
    this.record('app_open', { locale: typeof navigator !== 'undefined' ? navigator.language : '' });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') this.flushNow();
    });
    window.addEventListener('pagehide', this.flushNow);
    if (this.queue.length > 0) this.arm();
  }

  record(name: string, fields?: EventFields): void {
    if (this.started && !this.enabled) return;
    const rec: EventRecord = { e: name, t: Date.now() };
    if (reading.eventBook) rec.book = reading.eventBook;
    if (fields) Object.assign(rec, fields);
    this.queue.push(rec);
    if (this.queue.length > QUEUE_LIMIT) this.queue = this.queue.slice(this.queue.length - QUEUE_LIMIT);
    if (!this.started) return;
    console.info(`[UX] ${name}`, fields ? JSON.stringify(fields) : '');
    storageSet(BUF_KEY, JSON.stringify(this.queue));
    if (this.queue.length >= FLUSH_THRESHOLD) void this.flush();
    else this.arm();
  }

  arm(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, FLUSH_DELAY_MS);
  }

  async flush(): Promise<void> {
    if (!this.enabled || this.sending || this.queue.length === 0) return;
    this.sending = true;
    const events = this.queue.slice(0, BATCH_SIZE);
    const batch = JSON.stringify({ sid: this.sid, iid: this.iid, v: this.v, plat: this.plat, events });
    try {
      await uploadEvents(batch);
      // Events recorded meanwhile sit behind the batch; trimming beyond the limit
      // may already have dropped some of the batch's own events.
      const sent = events.filter((ev) => this.queue.includes(ev)).length;
      this.queue.splice(0, sent);
      storageSet(BUF_KEY, JSON.stringify(this.queue));
    } catch {
      /* kept for the next try */
    } finally {
      this.sending = false;
    }
    if (this.queue.length > 0) this.arm();
  }
}

const usage = new UsageEventQueue();

export function startUsageEvents(): Promise<void> {
  return usage.start();
}

export function recordEvent(name: string, fields?: EventFields): void {
  usage.record(name, fields);
}
