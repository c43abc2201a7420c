// Starts the real program for an end-to-end test: a private home and XDG folders, its own X
// display (xvfb-run) and D-Bus session (dbus-run-session), driven through WebKitWebDriver, which
// starts the program with "--automation" (the only way its automation mode turns on).
//
//   const app = await launchApp({ args: ["--size", "1024x700"] });
//   await app.open("/index.html?debug=1");          // a page state under app://localhost
//   const file = app.writeSmallEpub("a.epub", { identifier, title, heading, paragraphs });
//   await app.openBook(file);                        // a book through the page, fails unless it opened
//   await app.openBookShowing(file, "a paragraph");  // ... and waits until the reading view shows it
//   await app.waitFor("document.readyState === 'complete'");
//   const text = await app.text("#status");
//   await app.click("#open-btn"); await app.type("#search-input", "xylophone");
//   await app.invoke("initial_deep_link");           // through the page's bridge
//   await app.screenshot("library");                 // tests/e2e/out/library.png
//   const second = await app.launchAgain(["tarvoviewer://open?url=..."]);
//   await app.close();
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { paragraphsEpub } from '../page/epub-fixture.mjs';
import { WebDriver } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../../..');
export const OUT_DIR = path.join(ROOT, 'tests/e2e/out');
export const APP_ORIGIN = 'app://localhost';
export const APP_ID = 'com.corvatine.app';

export function programPath() {
  const build = process.env.TARVO_BUILD_DIR ?? path.join(ROOT, 'build');
  return path.join(build, 'src/tarvoviewer');
}

// Whether this machine can run the program at all (built, with the driver and a display server).
export function canRunApp() {
  const need = [
    programPath(),
    '/usr/bin/WebKitWebDriver',
    '/usr/bin/xvfb-run',
    '/usr/bin/dbus-run-session',
    '/usr/bin/xdotool',
  ];
  const missing = need.filter((p) => !fs.existsSync(p));
  return missing.length ? `missing: ${missing.join(', ')}` : true;
}

// A suite against the real program, skipped with the reason where this machine cannot run it.
export function describeApp(title, body) {
  const runnable = canRunApp();
  describe(title, { skip: runnable === true ? false : runnable }, body);
}

// Starts a program with a private home of its own for the enclosing suite, or for each of its
// tests with `eachTest` (an empty library, empty web storage, no book open), and closes it after.
// `running.app` is the program of the moment.
export function programForTests(launchOptions = {}, { eachTest = false } = {}) {
  const running = { app: null };
  (eachTest ? beforeEach : before)(async () => {
    running.app = await launchApp(launchOptions);
  });
  (eachTest ? afterEach : after)(async () => {
    await running.app?.close();
    running.app = null;
  });
  return running;
}

async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function waitUntil(what, fn, timeoutMs = 20000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(stepMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

export function privateHome(prefix = 'tarvo-e2e-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

// Every process of a launch (display, bus, driver, program, and whatever the bus starts on demand,
// such as the desktop portals) carries this variable naming the private home in its environment,
// also where a test gives the program a HOME of its own.
const LAUNCH_MARK = 'TARVO_E2E_HOME';

function processesOfHome(home) {
  const needle = Buffer.from(`\0${LAUNCH_MARK}=${home.HOME}\0`);
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const env = Buffer.concat([Buffer.from([0]), fs.readFileSync(`/proc/${name}/environ`)]);
      if (env.includes(needle)) pids.push(Number(name));
    } catch {}
  }
  return pids;
}

// Homes whose launch may still have processes running. The stack runs in a process group of its
// own, so a signal that stops this test process (a timeout, Ctrl+C) does not reach it: without
// this, its display, driver and program would outlive the run and hold the machine.
const liveHomes = new Set();
let signalsWatched = false;

function endLiveLaunches() {
  for (const home of liveHomes) {
    for (const pid of processesOfHome(home)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
    // A killed document portal leaves its mount behind, and the home could not be removed.
    for (const point of mountsInHome(home)) {
      for (const cmd of ['fusermount3', 'fusermount', 'umount']) {
        try {
          execFileSync(cmd, cmd === 'umount' ? ['-l', point] : ['-u', '-z', point], { stdio: 'ignore', timeout: 5000 });
          break;
        } catch {}
      }
    }
    if (!process.env.TARVO_E2E_KEEP) fs.rmSync(home.HOME, { recursive: true, force: true });
  }
  liveHomes.clear();
}

function watchLaunch(home) {
  liveHomes.add(home);
  if (signalsWatched) return;
  signalsWatched = true;
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.once(signal, () => {
      endLiveLaunches();
      process.exit(128 + os.constants.signals[signal]);
    });
  }
}

// Mount points inside the private home, e.g. the document portal's FUSE mount at runtime/doc.
function mountsInHome(home) {
  const root = home.HOME + '/';
  const unescape = (p) => p.replace(/\\([0-7]{3})/g, (_, o) => String.fromCharCode(parseInt(o, 8)));
  return fs
    .readFileSync('/proc/self/mountinfo', 'utf8')
    .split('\n')
    .map((line) => line.split(' ')[4])
    .filter(Boolean)
    .map(unescape)
    .filter((p) => p.startsWith(root))
    .sort((a, b) => b.length - a.length);
}

function run(cmd, args) {
  return new Promise((resolve) => {
    execFile(cmd, args, { timeout: 10000 }, (err) => resolve(!err));
  });
}

async function unmount(point) {
  for (const [cmd, args] of [
    ['fusermount3', ['-u', point]],
    ['fusermount', ['-u', point]],
    ['umount', [point]],
    ['fusermount3', ['-u', '-z', point]],
    ['fusermount', ['-u', '-z', point]],
    ['umount', ['-l', point]],
  ]) {
    if (await run(cmd, args)) return;
  }
}

// Ends what a launch left running in the private home and takes down its mounts, so that the home
// can be removed or reused. The portals leave on their own once their bus has gone, taking their
// mount with them; what stays is ended, and a mount whose daemon was killed is unmounted.
async function endLeftovers(home) {
  const gone = () => processesOfHome(home).length === 0;
  if (!(await waitUntil("the launch's processes to end", gone, 10000).catch(() => false))) {
    for (const signal of ['SIGTERM', 'SIGKILL']) {
      for (const pid of processesOfHome(home)) {
        try {
          process.kill(pid, signal);
        } catch {}
      }
      if (await waitUntil("the launch's processes to end", gone, 5000).catch(() => false)) break;
    }
  }
  const unmounted = () => mountsInHome(home).length === 0;
  if (!(await waitUntil('the mounts in the private home to go', unmounted, 5000).catch(() => false))) {
    for (const point of mountsInHome(home)) await unmount(point);
    await waitUntil('the mounts in the private home to go', unmounted, 5000);
  }
}

// Removes a private home once nothing of its launches runs or is mounted there.
export async function removePrivateHome(home) {
  await endLeftovers(home);
  liveHomes.delete(home);
  fs.rmSync(home.HOME, { recursive: true, force: true });
}

// `home`: the folders of an earlier launch closed with { keepHome: true }, to test what survives a
// restart; a fresh private home otherwise.
//
// The display number and the driver's port are free when picked but may be taken by another
// process (other test runs on the machine) before they are used: a stack that fails before the
// program is asked for is started again, a few times.
export async function launchApp(options = {}) {
  const ownHome = !options.home;
  const home = options.home ?? privateHome();
  for (let attempt = 1; ; attempt++) {
    try {
      return await launchOnce({ ...options, home });
    } catch (e) {
      if (e.stackStart && attempt < 3) continue;
      if (ownHome && !process.env.TARVO_E2E_KEEP) await removePrivateHome(home);
      throw e;
    }
  }
}

async function launchOnce({ args = [], env = {}, screen = '1600x1200x24', home }) {
  watchLaunch(home);
  for (const f of ['session.env']) fs.rmSync(path.join(home.HOME, f), { force: true });
  const port = await freePort();
  const envFile = path.join(home.HOME, 'session.env');
  const driverLog = path.join(home.HOME, 'driver.log');
  const baseEnv = { ...process.env, ...home, ...env, NO_AT_BRIDGE: '1', GTK_A11Y: 'none', [LAUNCH_MARK]: home.HOME };
  delete baseEnv.DISPLAY;
  delete baseEnv.DBUS_SESSION_BUS_ADDRESS;
  // The shell records the display and bus it got so that later launches join them.
  const script =
    `printf '%s\\n%s\\n%s\\n' "$DISPLAY" "$XAUTHORITY" "$DBUS_SESSION_BUS_ADDRESS" > '${envFile}'; ` +
    `exec WebKitWebDriver --host=127.0.0.1 --port=${port}`;
  const out = fs.openSync(driverLog, 'a');
  const child = spawn(
    'xvfb-run',
    ['-a', '-s', `-screen 0 ${screen} -nolisten tcp`, 'dbus-run-session', '--', 'sh', '-c', script],
    {
      env: baseEnv,
      detached: true,
      stdio: ['ignore', out, out],
    },
  );
  fs.closeSync(out);
  let exited = false;
  child.on('exit', () => {
    exited = true;
  });

  const app = new App({ child, home, port, envFile, driverLog, baseEnv });
  let stackStart = true;
  try {
    const lines = await waitUntil('the display and the session bus', () => {
      if (exited) throw new Error(`driver stack exited early:\n${fs.readFileSync(driverLog, 'utf8')}`);
      if (!fs.existsSync(envFile)) return null;
      const l = fs.readFileSync(envFile, 'utf8').split('\n');
      return l.length >= 3 && l[0] ? l : null;
    });
    app.session = { DISPLAY: lines[0], XAUTHORITY: lines[1], DBUS_SESSION_BUS_ADDRESS: lines[2] };
    app.driver = new WebDriver(`http://127.0.0.1:${port}`);
    await waitUntil('WebKitWebDriver', async () => (await app.driver.status())?.ready !== false);
    stackStart = false;
    await app.driver.newSession({
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: programPath(), args: ['--automation', ...args] },
      },
    });
    // A page load waits for the page before it to go; on a busy machine that has taken over
    // 30 s after a read-aloud case, with the page answering again soon after.
    await app.driver.setTimeouts({ script: 30000, pageLoad: 60000, implicit: 0 });
    return app;
  } catch (e) {
    const log = fs.existsSync(driverLog) ? fs.readFileSync(driverLog, 'utf8').slice(-4000) : '';
    await app.close({ keepHome: true });
    e.message += log ? `\n--- driver and program output ---\n${log}` : '';
    e.stackStart = stackStart;
    throw e;
  }
}

export class App {
  constructor({ child, home, port, envFile, driverLog, baseEnv }) {
    Object.assign(this, { child, home, port, envFile, driverLog, baseEnv });
    this.driver = null;
    this.session = null;
  }

  // The environment of the running instance: same home, display and session bus.
  get env() {
    return { ...this.baseEnv, ...this.session };
  }

  // Opens a page state of the application origin, e.g. "/index.html?manifest=/rtl/manifest.json".
  async open(pathAndQuery = '/index.html') {
    const url = /^[a-z]+:/i.test(pathAndQuery)
      ? pathAndQuery
      : APP_ORIGIN + (pathAndQuery.startsWith('/') ? '' : '/') + pathAndQuery;
    await this.driver.navigate(url);
  }

  // Runs a function body in the page and returns its value (promises are awaited).
  async exec(body, ...args) {
    return this.driver
      .executeAsync(
        `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, -1);
       Promise.resolve().then(() => (async function () { ${body} }).apply(null, args))
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message || error) }));`,
        args,
      )
      .then((r) => {
        if (!r.ok) throw new Error(`page script failed: ${r.error}`);
        return r.value;
      });
  }

  // Calls a command through the page's bridge: {ok, value} or {ok: false, error}.
  async invoke(cmd, args = {}) {
    return this.exec(
      `return window.__TARVO__.invoke(arguments[0], arguments[1]).then(
         (v) => ({ ok: true, value: v instanceof Uint8Array ? { bytes: Array.from(v) } : v }),
         (e) => ({ ok: false, error: e }));`,
      cmd,
      args,
    );
  }

  // Waits until the expression is truthy in the page; returns its value.
  async waitFor(expression, timeoutMs = 15000) {
    return waitUntil(expression, () => this.exec(`return (${expression});`), timeoutMs, 150);
  }

  // Waits for the page's status line to settle; answers it ("완료", or the error it shows).
  async settledStatus(timeoutMs = 30000) {
    return this.waitFor(
      `(() => { const s = document.getElementById('status')?.textContent ?? '';
      return s === '완료' || s.startsWith('error') ? s : ''; })()`,
      timeoutMs,
    );
  }

  // Fails unless the status line settles on "완료"; the message carries what was shown (or the
  // time-out) and the end of the program's log. `what` names the book in the message.
  async expectOpened(what, timeoutMs = 30000) {
    const status = await this.settledStatus(timeoutMs).catch((e) => e.message);
    assert.equal(status, '완료', `${what}: ${status}\n${this.logText().slice(-3000)}`);
  }

  // Opens a book file through the page's `epub` query parameter and waits until it has opened.
  async openBook(file, timeoutMs = 30000) {
    await this.open(`/index.html?epub=${encodeURIComponent(file)}`);
    await this.expectOpened(path.basename(file), timeoutMs);
  }

  // Opens a book file as openBook does and waits until a frame of the reading view shows `text`.
  async openBookShowing(file, text, timeoutMs = 30000) {
    await this.openBook(file, timeoutMs);
    await this.waitFor(
      `[...document.querySelectorAll("#reader-container iframe")]
      .some((f) => (f.contentDocument?.body?.textContent ?? "").includes(${JSON.stringify(text)}))`,
      timeoutMs,
    );
  }

  // Writes a small EPUB into the program's home folder as `name`: one chapter of a heading and
  // paragraphs (paragraphsEpub's options: identifier, title, language, heading, paragraphs).
  // Answers its path.
  writeSmallEpub(name, options) {
    const file = path.join(this.home.HOME, name);
    fs.writeFileSync(file, paragraphsEpub(options));
    return file;
  }

  // An image drawn by <img> in the page and into a canvas: its size and the colour at its centre.
  async drawnImage(url) {
    return this.exec(
      `
      const img = new Image();
      img.crossOrigin = "anonymous";
      img.src = arguments[0];
      document.body.append(img);
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      img.remove();
      return { size: [img.naturalWidth, img.naturalHeight],
               rgb: Array.from(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)) };`,
      url,
    );
  }

  async text(css) {
    return this.driver.elementText(await this.driver.findElement(css));
  }
  async click(css) {
    return this.driver.click(await this.driver.findElement(css));
  }
  async type(css, text) {
    return this.driver.sendKeys(await this.driver.findElement(css), text);
  }
  async html(css = 'html') {
    return this.exec('return document.querySelector(arguments[0])?.outerHTML ?? null;', css);
  }

  // Saves a PNG of the window's page into tests/e2e/out/NAME.png and returns its path.
  async screenshot(name) {
    // Let the page paint what the test just waited for: a capture taken in the same frame can
    // still show the previous picture.
    await this.exec(
      'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100))));',
    ).catch(() => {});
    const b64 = await this.driver.screenshot();
    fs.mkdirSync(OUT_DIR, { recursive: true });
    const file = path.join(OUT_DIR, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    return file;
  }

  // The application's folders in the private home.
  folder(kind) {
    const data = path.join(this.home.XDG_DATA_HOME, APP_ID);
    return {
      data,
      cache: path.join(this.home.XDG_CACHE_HOME, APP_ID),
      config: path.join(this.home.XDG_CONFIG_HOME, APP_ID),
      log: path.join(data, 'logs'),
    }[kind];
  }

  logText() {
    const file = path.join(this.folder('log'), 'tarvoviewer.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  // Starts the program again in the same home, display and bus (a second launch), and waits for
  // it to end. Resolves with its exit code and output.
  async launchAgain(args = [], timeoutMs = 20000) {
    const proc = spawn(programPath(), args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (d) => {
      stdout += d;
    });
    proc.stderr.on('data', (d) => {
      stderr += d;
    });
    const timer = setTimeout(() => proc.kill('SIGKILL'), timeoutMs);
    const [code, signal] = await once(proc, 'exit');
    clearTimeout(timer);
    return { code, signal, stdout, stderr };
  }

  // Runs an X tool (xdotool, xwininfo) on the program's display; resolves with its output.
  xtool(cmd, args) {
    return new Promise((resolve, reject) => {
      execFile(cmd, args, { env: this.env, timeout: 10000 }, (err, stdout, stderr) =>
        err ? reject(new Error(`${cmd} ${args.join(' ')}: ${stderr || err.message}`)) : resolve(stdout),
      );
    });
  }

  // Ids of the visible top-level windows whose title matches the regular expression text.
  async windowsNamed(pattern) {
    const out = await this.xtool('xdotool', ['search', '--onlyvisible', '--name', pattern]).catch(() => '');
    return out.split('\n').filter(Boolean);
  }

  // Waits for a visible window with exactly this title (e.g. a dialog) and returns its id.
  async waitForWindow(title, timeoutMs = 10000) {
    const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
    const ids = await waitUntil(
      `window "${title}"`,
      async () => {
        const found = await this.windowsNamed(pattern);
        return found.length ? found : null;
      },
      timeoutMs,
      150,
    );
    return ids[0];
  }

  // Waits for a visible window that is not among `known` (ids from windowsNamed("")), e.g. a
  // dialog without a title; returns its id.
  async waitForNewWindow(known, timeoutMs = 10000) {
    return waitUntil(
      'a new window',
      async () => {
        const found = (await this.windowsNamed('')).filter((id) => !known.includes(id));
        return found[0] ?? null;
      },
      timeoutMs,
      150,
    );
  }

  // Gives a window the keyboard focus (there is no window manager to do it).
  async focusWindow(windowId) {
    await this.xtool('xdotool', ['windowfocus', '--sync', windowId]);
  }

  // Gives a window the keyboard focus and presses keys there (xdotool key names: "Escape", "Tab").
  async pressKeys(windowId, ...keys) {
    await this.focusWindow(windowId);
    if (keys.length) await this.xtool('xdotool', ['key', '--clearmodifiers', ...keys]);
  }

  // Types text into the focused window (ASCII; xdotool's keyboard map).
  async typeKeys(text) {
    await this.xtool('xdotool', ['type', '--delay', '20', text]);
  }

  // Processes of this launch's group that run the program or its WebKit helper processes.
  programPids() {
    if (!this.child) return [];
    const exe = programPath();
    const pids = [];
    for (const name of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(fields[2]) !== this.child.pid) continue;
        const target = fs.readlinkSync(`/proc/${name}/exe`);
        // WebKit's network process writes web storage after the program has gone.
        if (target === exe || /webkit2gtk-[\d.]+\/WebKit\w*Process$/.test(target)) pids.push(Number(name));
      } catch {}
    }
    return pids;
  }

  // The largest of the web processes' memory figures `field` of /proc/PID/status (VmRSS for
  // resident now, VmHWM for the peak), in MiB.
  webProcessMiB(field = 'VmRSS') {
    let most = 0;
    for (const pid of this.programPids()) {
      try {
        if (!/WebKitWebProcess$/.test(fs.readlinkSync(`/proc/${pid}/exe`))) continue;
        const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
        if (m) most = Math.max(most, Number(m[1]) / 1024);
      } catch {}
    }
    return most;
  }

  // Ends the session (the window closes and the program exits on its own), then the display and
  // bus, and whatever the bus started. The private home is removed unless keepHome is set (see
  // launchApp's `home`).
  async close({ keepHome = false } = {}) {
    if (this.driver) {
      await this.driver.deleteSession().catch(() => {});
      // Let the program finish on its own (web storage is written out as it exits).
      await waitUntil('the program to exit', () => this.programPids().length === 0, 10000).catch(() => {});
    }
    if (this.child && this.child.exitCode === null) {
      try {
        process.kill(-this.child.pid, 'SIGTERM');
      } catch {}
      const ended = await Promise.race([once(this.child, 'exit').then(() => true), sleep(5000).then(() => false)]);
      if (!ended) {
        try {
          process.kill(-this.child.pid, 'SIGKILL');
        } catch {}
      }
    }
    await endLeftovers(this.home);
    liveHomes.delete(this.home);
    if (!keepHome && !process.env.TARVO_E2E_KEEP) fs.rmSync(this.home.HOME, { recursive: true, force: true });
  }
}

export { sleep, waitUntil };
