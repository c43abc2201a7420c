// Read-aloud rate benchmark: the real program under Xvfb reads a book aloud with the system voice
// (WebKitGTK's own synthesiser) at 1.0× and then at 2.0×, each in a fresh program, and measures
// while it reads: the web process's CPU (its kernel tick counts over the reading time), the round
// trip of a script call into the page once a second (the longest), and how many sentences the mark
// went through. Goals: at 2.0× every call under 1 s, and CPU at most twice the 1.0× figure.
//
//   node bench/read-aloud-rate/run.mjs [--book FILE.epub] [--seconds 60] [--runs 1]
//
// Without --book it reads a generated book of short English paragraphs. Reading starts once the
// book's pages are counted, so the counting's own work is not measured.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { canRunApp, launchApp, sleep } from '../../tests/e2e/harness/app.mjs';
import { paragraphsEpub } from '../../tests/e2e/page/epub-fixture.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const SECONDS = Number(arg('seconds', 60));
const RUNS = Number(arg('runs', 1));
const RATES = [1, 2];
const TICKS_PER_SECOND = 100;

const ready = canRunApp();
if (ready !== true) {
  console.log(`read-aloud rate benchmark skipped: ${ready}`);
  process.exit(0);
}

function generatedBook() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-bench-tts-')), 'sentences.epub');
  const paragraphs = Array.from(
    { length: 400 },
    (_, i) => `Paragraph ${i + 1} says a plain thing. It then says one more, and the reader goes on.`,
  );
  fs.writeFileSync(
    file,
    paragraphsEpub({ identifier: 'urn:bench:tts-rate', title: 'Sentences', heading: 'Sentences', paragraphs }),
  );
  return file;
}

/** User and system ticks a process has used, or 0 once it is gone. */
function ticksOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

const webProcesses = (app) =>
  app.programPids().filter((pid) => {
    try {
      return /WebKitWebProcess$/.test(fs.readlinkSync(`/proc/${pid}/exe`));
    } catch {
      return false;
    }
  });

const SAMPLE = `
  let mark = "";
  for (const f of document.querySelectorAll("#reader-container iframe")) {
    const h = f.contentWindow?.CSS?.highlights?.get("tts");
    if (h && h.size) mark = [...h][0].toString().trim();
  }
  return { mark, state: window.__tts.state };`;

/** One reading at `rate`: CPU % of the web processes, the longest round trip, sentences marked. */
async function readAt(book, rate) {
  const app = await launchApp({ args: ['--size=1100x800'] });
  try {
    await app.openBook(book, 60000);
    await app.waitFor(`/^\\/ \\d+$/.test(document.getElementById("page-total")?.textContent ?? "")`, 120000);
    await app.waitFor('speechSynthesis.getVoices().length > 0', 30000);
    await app.exec(`document.getElementById("tts-btn").click();
      window.__tts.setRate(${rate});
      document.getElementById("tts-play").click();
      return true;`);
    const pids = webProcesses(app);
    const ticks0 = pids.reduce((s, p) => s + ticksOf(p), 0);
    const start = Date.now();
    let longest = 0;
    let timedOut = 0;
    const marks = new Set();
    while (Date.now() - start < SECONDS * 1000) {
      const asked = Date.now();
      const got = await Promise.race([app.exec(SAMPLE), sleep(10000).then(() => null)]);
      longest = Math.max(longest, Date.now() - asked);
      if (!got) timedOut++;
      else if (got.mark) marks.add(got.mark);
      await sleep(1000);
    }
    const seconds = (Date.now() - start) / 1000;
    const cpu = ((pids.reduce((s, p) => s + ticksOf(p), 0) - ticks0) / TICKS_PER_SECOND / seconds) * 100;
    const soundOutput = timedOut ? null : await app.exec('return window.__TARVO__.soundOutput;');
    return { cpu, longest, timedOut, marks: marks.size, soundOutput };
  } finally {
    await app.close();
  }
}

const book = arg('book', null) ?? generatedBook();
console.log(`book ${path.basename(book)}, ${SECONDS} s a reading, ${RUNS} run(s); the machine may be loaded`);
const results = { 1: [], 2: [] };
for (let run = 0; run < RUNS; run++) {
  for (const rate of RATES) {
    const r = await readAt(book, rate);
    results[rate].push(r);
    console.log(
      `  ${rate.toFixed(1)}×: web process CPU ${r.cpu.toFixed(0)} %, longest round trip ${r.longest} ms` +
        `${r.timedOut ? ` (${r.timedOut} calls unanswered after 10 s)` : ''}, ${r.marks} sentences marked` +
        `${r.soundOutput === false ? ', no sound output' : ''}`,
    );
  }
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cpu1 = median(results[1].map((r) => r.cpu));
const cpu2 = median(results[2].map((r) => r.cpu));
const longest2 = Math.max(...results[2].map((r) => r.longest));
console.log(`CPU 2.0× / 1.0×: ${(cpu2 / Math.max(cpu1, 0.1)).toFixed(2)} (goal at most 2)`);
console.log(`longest round trip at 2.0× / 1 s: ${(longest2 / 1000).toFixed(2)} (goal below 1)`);
console.log(
  `sentences marked 2.0× / 1.0×: ${(median(results[2].map((r) => r.marks)) / Math.max(1, median(results[1].map((r) => r.marks)))).toFixed(2)}`,
);
