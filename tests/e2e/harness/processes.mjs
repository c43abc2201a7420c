// The processes a launched program started, read from /proc.

import fs from 'node:fs';

/** Processes descended from `root`, with their command lines ('' where it could not be read). */
export function descendants(root) {
  const parent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const out = [];
  for (const pid of parent.keys()) {
    for (let p = parent.get(pid), n = 0; p && n < 64; p = parent.get(p), n++) {
      if (p !== root) continue;
      let cmd = '';
      try {
        cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
      } catch {}
      out.push({ pid, cmd });
      break;
    }
  }
  return out;
}
