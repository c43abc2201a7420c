// Processor time of a window's processes, for seeing what a turn costs each side besides its
// latency: under load, the side that works more per turn waits longer for the processors.
// Read from /proc (user and system time of each process, in clock ticks of 10 ms).

import fs from 'node:fs';

const TICK_MS = 10;

function stats() {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const text = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
      out.push({ pid: Number(name), ppid: Number(f[1]), pgrp: Number(f[2]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {}
  }
  return out;
}

/** Processes of the process group `pgrp`, or of `pid` and its descendants. */
export function processesOf({ pgrp, pid }) {
  return () => {
    const all = stats();
    if (pgrp) return all.filter((p) => p.pgrp === pgrp).map((p) => p.pid);
    const mine = new Set([pid]);
    for (let grew = true; grew;) {
      grew = false;
      for (const p of all)
        if (mine.has(p.ppid) && !mine.has(p.pid)) {
          mine.add(p.pid);
          grew = true;
        }
    }
    return [...mine];
  };
}

/** Processor milliseconds used so far by the processes `pids()` names now. */
export function cpuMs(pids) {
  const want = new Set(pids());
  return stats()
    .filter((p) => want.has(p.pid))
    .reduce((a, p) => a + p.ticks * TICK_MS, 0);
}
