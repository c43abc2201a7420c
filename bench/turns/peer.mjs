// The peer reader of the turn benchmark: Foliate (Debian package `foliate`), a reader on the same
// web engine, run on the benchmark's display beside the program when it is installed. It gets a
// home and XDG folders of its own in the benchmark's temporary folder, its own D-Bus session, and
// no network at all (a network namespace of its own, where only the X display's socket file
// reaches out), so it contacts no host. Its key goes to its window the way the program's does, and
// the rows of its text are read from the screen the same way (bench/turns/screen.cpp).

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const PROGRAM = 'foliate';

function onPath(name) {
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

/** Why the peer cannot run here, or true. */
export function canRunPeer() {
  if (!onPath(PROGRAM)) return `${PROGRAM} is not installed`;
  if (!onPath('unshare') || !onPath('dbus-run-session')) return 'unshare or dbus-run-session is missing';
  try {
    execFileSync('unshare', ['-n', 'true'], { stdio: 'ignore' });
  } catch {
    return 'no network namespace can be made here (the peer would reach the network)';
  }
  return true;
}

/** The rectangle of the peer's text rows in a window of `w`×`h`: its running title and page line left out. */
export const peerTextRect = (w, h) => ({ x: 40, y: 60, w: w - 80, h: h - 120 });

/**
 * Starts the peer on `book` on the program's display, places its window
 * at `x`, 0 with the size `w`×`h` and waits until it shows the book and has settled. Answers its
 * window, its process group and a function that ends it.
 */
export async function startPeer(app, { book, dir, x, w, h }) {
  const home = fs.mkdtempSync(path.join(dir, 'peer-home-'));
  const folders = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  };
  for (const d of Object.values(folders)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const env = {
    PATH: process.env.PATH,
    DISPLAY: app.env.DISPLAY,
    ...(app.env.XAUTHORITY ? { XAUTHORITY: app.env.XAUTHORITY } : {}),
    LANG: 'C.UTF-8',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    ...folders,
  };
  const log = fs.openSync(path.join(home, 'peer.log'), 'w');
  const child = spawn('unshare', ['-n', 'dbus-run-session', '--', PROGRAM, book], {
    env,
    stdio: ['ignore', log, log],
    detached: true,
  });
  fs.closeSync(log);
  const stop = () => {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
  };
  try {
    let win;
    for (let i = 0; i < 600 && !win; i++) {
      const out = await app.xtool('xdotool', ['search', '--onlyvisible', '--class', 'Foliate']).catch(() => '');
      // Its main window is the large one (the application's own leader window is 10×10).
      for (const id of out.split('\n').filter(Boolean)) {
        const geo = await app.xtool('xdotool', ['getwindowgeometry', id]).catch(() => '');
        const m = /Geometry: (\d+)x(\d+)/.exec(geo);
        if (m && Number(m[1]) > 100) win = id;
      }
      if (!win) await sleep(100);
    }
    if (!win) {
      const said = fs.readFileSync(path.join(home, 'peer.log'), 'utf8').slice(-2000);
      throw new Error(`the peer reader showed no window within 60 s:\n${said}`);
    }
    await app.xtool('xdotool', ['windowsize', '--sync', win, String(w), String(h)]);
    await app.xtool('xdotool', ['windowmove', '--sync', win, String(x), '0']);
    // Its window takes the book's title once the book is open (before, its own name or a word of
    // loading); then it lays the book out again for the new size.
    for (let i = 0; i < 600; i++) {
      const name = (await app.xtool('xdotool', ['getwindowname', win]).catch(() => '')).trim();
      if (name && !/Loading|Foliate/i.test(name)) break;
      await sleep(100);
    }
    await sleep(3000);
    return { win, stop, pid: child.pid };
  } catch (e) {
    stop();
    throw e;
  }
}
