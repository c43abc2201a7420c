// Reusable pieces for driving the built page in headless Chromium:
// a loopback static server for viewer/dist (plus routes a test adds), a
// browser launcher with the house flags, and a stand-in for the native bridge.

import { execFileSync } from 'node:child_process';
import { after, before } from 'node:test';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const distDir = join(repoRoot, 'viewer/dist');
export const outDir = join(repoRoot, 'tests/e2e/out');

const require = createRequire(join(repoRoot, 'viewer/package.json'));
const { chromium } = require('playwright-core');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.xhtml': 'application/xhtml+xml',
  '.pdf': 'application/pdf',
  '.wasm': 'application/wasm',
};

/**
 * Starts a server on 127.0.0.1 with a random port. `routes` maps a path to
 * `(req, res) => void`, or to `{status, headers, body, delayMs}`; other paths
 * are served from `root` (viewer/dist by default; null serves nothing), or from
 * the folder of the longest `mounts` prefix (e.g. {'/pub/': dir}) they begin with.
 * Every answer allows any origin and exposes every header, like the book scheme.
 */
export async function startServer({ root = distDir, routes = {}, mounts = {} } = {}) {
  const hits = [];
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    hits.push(path);
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Expose-Headers', '*');
    const route = routes[path];
    if (typeof route === 'function') return route(req, res);
    if (route) {
      if (route.delayMs) await new Promise((r) => setTimeout(r, route.delayMs));
      res.writeHead(route.status ?? 200, { 'Content-Type': 'application/json', ...(route.headers ?? {}) });
      const body =
        route.body === undefined ? '' : typeof route.body === 'string' ? route.body : JSON.stringify(route.body);
      return res.end(body);
    }
    const prefix = Object.keys(mounts)
      .filter((m) => path.startsWith(m))
      .sort((a, b) => b.length - a.length)[0];
    const base = prefix ? mounts[prefix] : root;
    if (base) {
      const within = prefix ? `/${path.slice(prefix.length)}` : path;
      const rel = normalize(within === '/' ? '/index.html' : within).replace(/^(\.\.[/\\])+/, '');
      const file = join(base, rel);
      if (file.startsWith(base) && existsSync(file)) {
        try {
          const data = readFileSync(file);
          res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
          return res.end(data);
        } catch {
          /* a folder: fall through */
        }
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    url: (p = '/') => `http://127.0.0.1:${port}${p}`,
    hits,
    routes,
    close: () => new Promise((r) => server.close(r)),
  };
}

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** A fresh browser with its own profile folder; `close()` removes it. */
export async function launchBrowser({ width = 1200, height = 800, hasTouch = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tarvo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width, height },
    hasTouch,
    locale: 'ko-KR',
  });
  // Nothing but loopback is ever reached.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      page.on('pageerror', (err) => console.error('[page error]', err));
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Installs a stand-in for the native bridge as `window.__TARVO__` before the
 * page's script runs. `answers` maps a command to its answer; an answer
 * `{__error: text}` rejects with that text; `{__seq: [...]}` answers in turn.
 * Every call is kept in `window.__bridgeLog` as `{kind, cmd, args}` in order;
 * `emit(page, event, payload)` delivers a native event.
 */
export async function installStandInBridge(page, { answers = {}, version = '0.5.1-pdfannot-3' } = {}) {
  await page.addInitScript(
    ({ answers, version }) => {
      const log = [];
      const listeners = {};
      window.__bridgeLog = log;
      window.__bridgeAnswers = answers;
      window.__bridgeAsk = true;
      const answer = (cmd) => {
        let a = window.__bridgeAnswers[cmd];
        if (a && typeof a === 'object' && Array.isArray(a.__seq)) a = a.__seq.length > 1 ? a.__seq.shift() : a.__seq[0];
        if (a && typeof a === 'object' && typeof a.__error === 'string') return Promise.reject(a.__error);
        return Promise.resolve(a === undefined ? null : a);
      };
      window.__TARVO__ = {
        invoke(cmd, args) {
          log.push({ kind: 'invoke', cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
          return answer(cmd);
        },
        listen(event, cb) {
          log.push({ kind: 'listen', cmd: event });
          (listeners[event] ??= []).push(cb);
          return Promise.resolve(() => {});
        },
        appVersion() {
          log.push({ kind: 'version' });
          return Promise.resolve(version);
        },
        openFile(filter) {
          log.push({ kind: 'openFile', args: filter });
          return answer('__dialog_open');
        },
        ask(message, title) {
          log.push({ kind: 'ask', args: { message, title } });
          return Promise.resolve(window.__bridgeAsk);
        },
        log(level, text) {
          (window.__nativeLog ??= []).push({ level, text });
        },
      };
      window.__TARVO_EMIT__ = (event, payload) => (listeners[event] ?? []).forEach((cb) => cb(payload));
    },
    { answers, version },
  );
}

/**
 * Starts `page` from empty web storage: before its first document runs, every key of the
 * origin's local storage (reading places, counts, usage events, settings) is removed and the
 * `stored` keys are set. Later loads of the same page (a reload) keep what the test made since.
 * Pages of one browser share their storage, so each test that opens a page calls this first.
 */
export async function freshStorage(page, stored = {}) {
  await page.addInitScript((stored) => {
    if (window !== window.top || sessionStorage.getItem('test:seeded')) return;
    sessionStorage.setItem('test:seeded', '1');
    localStorage.clear();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, stored);
}

/**
 * The paginated reader's shown chapter as its frame lays it out: `count` screens, `shown` the
 * screen on show (from 0; null while a turn is under way), `doc` its address. Null when no
 * frame shows.
 */
export const shownChapter = (page) =>
  page.evaluate(() => {
    for (const f of document.querySelectorAll('#reader-container iframe')) {
      const doc = f.contentDocument;
      if (!doc?.scrollingElement || f.getBoundingClientRect().width <= 0 || getComputedStyle(f).visibility === 'hidden')
        continue;
      const w = f.contentWindow.innerWidth;
      const el = doc.scrollingElement;
      const at = Math.abs(el.scrollLeft) / w;
      return {
        count: Math.round(el.scrollWidth / w),
        shown: Math.abs(at - Math.round(at)) < 0.01 ? Math.round(at) : null,
        doc: doc.baseURI,
      };
    }
    return null;
  });

/**
 * Lets every delay the page has already set run out: a page timer set now fires after each
 * shorter one, however slowly the machine runs. For checks that nothing (more) happens.
 */
export const pageDelaysRunOut = (page, ms = 300) => page.evaluate((ms) => new Promise((r) => setTimeout(r, ms)), ms);

/** Waits until `pred(value)` holds for `probe()`'s value; throws with the last value after `timeoutMs`. */
export async function waitUntil(what, probe, pred = Boolean, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (pred(value)) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__TARVO_EMIT__(e, p), [event, payload]);
export const bridgeLog = (page) => page.evaluate(() => window.__bridgeLog);
export const invokes = async (page, cmd) =>
  (await bridgeLog(page)).filter((c) => c.kind === 'invoke' && (!cmd || c.cmd === cmd));

/** Usage events recorded so far (the stored queue). */
export const storedEvents = (page) =>
  page.evaluate(() => {
    try {
      return JSON.parse(localStorage.getItem('track:buf') ?? 'null');
    } catch {
      return null;
    }
  });

/** Saves a screenshot under tests/e2e/out/ and gives its path. */
export async function screenshot(page, name) {
  mkdirSync(outDir, { recursive: true });
  const file = join(outDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/**
 * What most suites start from, for the tests of the enclosing suite (or file) and undone after
 * them: the built page, a fresh folder that `write(dir)` fills with books and whose answer is
 * the server's options (routes, mounts), a loopback server with those options, and a browser
 * (`viewport` as for launchBrowser). Its `dir`, `server` and `browser` are set before the tests.
 */
export function bookSiteForTests({ prefix, write, viewport }) {
  const site = { dir: null, server: null, browser: null };
  before(async () => {
    requireBuiltPage();
    site.dir = mkdtempSync(join(tmpdir(), prefix));
    site.server = await startServer(await write(site.dir));
    site.browser = await launchBrowser(viewport);
  });
  after(async () => {
    await site.browser?.close();
    await site.server?.close();
    if (site.dir) rmSync(site.dir, { recursive: true, force: true });
  });
  return site;
}

/** Builds the page when viewer/dist is missing (the native build normally makes it). */
export function requireBuiltPage() {
  if (existsSync(join(distDir, 'index.html'))) return;
  try {
    execFileSync('npm', ['run', 'build'], { cwd: join(repoRoot, 'viewer'), stdio: 'inherit' });
  } catch (err) {
    throw new Error(`viewer/dist is missing and "npm run build" failed: ${err.message}`);
  }
}
