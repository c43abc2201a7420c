// Media-bridge benchmark: the page's command round trip while a 300 MiB audio track of the open
// book is played and sought through the loopback media server, against the same round trip with
// no media traffic, measured in one run of the real program (Xvfb).
//
//   node bench/media-bridge/run.mjs [--mib 300] [--seconds 20] [--play-ms 300]
//
// Prints both medians (and 90th percentiles) and their ratio (goal: below 1.5). The round trip is `annots_load`, a command answered on the
// window's main thread, so anything that holds the main thread shows in it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { canRunApp, launchApp } from '../../tests/e2e/harness/app.mjs';
import { makeEpub } from '../../tests/e2e/page/epub-fixture.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const MIB = arg('mib', 300);
const SECONDS = arg('seconds', 20);
const PLAY_MS = arg('play-ms', 300);

const runnable = canRunApp();
if (runnable !== true) {
  console.log(`skipped: ${runnable}`);
  process.exit(0);
}

// The book: a small EPUB with one stored WAV track of MIB mebibytes (8 kHz mono, silence), added
// by Python's zip writer, which streams it to disk.
function writeBook(file) {
  fs.writeFileSync(file, makeEpub({ title: '긴 소리', identifier: 'urn:bench:media' }));
  const script = `
import struct, sys, zipfile
path, size = sys.argv[1], int(sys.argv[2])
header = b"RIFF" + struct.pack("<I", 36 + size) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) \\
    + b"data" + struct.pack("<I", size)
with zipfile.ZipFile(path, "a", zipfile.ZIP_STORED) as z:
    with z.open(zipfile.ZipInfo("OEBPS/track.wav"), "w", force_zip64=False) as out:
        out.write(header)
        piece = bytes(1 << 20)
        for _ in range(size >> 20):
            out.write(piece)
`;
  execFileSync('/usr/bin/python3', ['-c', script, file, String(MIB * 1024 * 1024)]);
}

const app = await launchApp({ args: ['--size=900x700'] });
try {
  const book = path.join(app.home.HOME, 'long-track.epub');
  writeBook(book);
  await app.open('/index.html');
  await app.waitFor('!!window.__TARVO__');
  const opened = await app.invoke('open_epub', { path: book });
  if (!opened.ok) throw new Error(`open_epub: ${opened.error}`);

  await app.driver.setTimeouts({ script: (SECONDS * 2 + 120) * 1000, pageLoad: 30000, implicit: 0 });
  const result = await app.exec(
    `
    const [seconds, playMs] = arguments;
    const bridge = window.__TARVO__;
    // Each sample is the mean of five round trips in a row: the page's clock counts whole
    // milliseconds here.
    async function roundTrips(ms) {
      const times = [];
      const end = performance.now() + ms;
      while (performance.now() < end) {
        const t0 = performance.now();
        for (let k = 0; k < 5; k++) await bridge.invoke('annots_load');
        times.push((performance.now() - t0) / 5);
        await new Promise((r) => setTimeout(r, 10));
      }
      return times.sort((a, b) => a - b);
    }
    const pick = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(xs.length * q))];
    const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

    const quiet = await roundTrips(seconds * 500);

    const audio = new Audio(bridge.mediaUrl('epub://localhost/OEBPS/track.wav'));
    audio.preload = 'auto';
    audio.muted = true;
    await new Promise((resolve, reject) => {
      audio.addEventListener('loadedmetadata', resolve, { once: true });
      audio.addEventListener('error', () => reject(new Error('audio error ' + (audio.error && audio.error.code))), { once: true });
      setTimeout(() => reject(new Error('no metadata')), 30000);
    });
    await audio.play().catch(() => {});
    // The track plays; every time a seek has landed and played a moment, the next one jumps to
    // a random place (each jump asks the media server for the rest of the track from there).
    let seeks = 0;
    let seeked = 0;
    let seeking = true;
    const seeker = (async () => {
      while (seeking) {
        const landed = new Promise((r) => {
          audio.addEventListener('seeked', r, { once: true });
          setTimeout(r, 5000);
        });
        audio.currentTime = Math.random() * (audio.duration - 5);
        seeks++;
        await landed;
        if (!audio.seeking) seeked++;
        await new Promise((r) => setTimeout(r, playMs));
      }
    })();
    const busy = await roundTrips(seconds * 1000);
    seeking = false;
    await seeker;
    const played = audio.currentTime;
    audio.pause();
    return { quiet, busy, seeks, seeked, duration: audio.duration, played,
             quietMedian: pick(quiet, 0.5), quietP90: pick(quiet, 0.9), quietMean: mean(quiet),
             busyMedian: pick(busy, 0.5), busyP90: pick(busy, 0.9), busyMean: mean(busy) };
    `,
    SECONDS,
    PLAY_MS,
  );
  console.log(
    `track: ${MIB} MiB (${(result.duration / 3600).toFixed(2)} h), ${result.seeks} seeks asked, ${result.seeked} landed; ${result.quiet.length} samples without media, ${result.busy.length} with (5 round trips each)`,
  );
  const line = (m, p, a) => `median ${m.toFixed(2)} ms, p90 ${p.toFixed(2)} ms, mean ${a.toFixed(2)} ms`;
  console.log(`round trip without media: ${line(result.quietMedian, result.quietP90, result.quietMean)}`);
  console.log(`round trip while playing and seeking: ${line(result.busyMedian, result.busyP90, result.busyMean)}`);
  console.log(`ratio (median): ${(result.busyMedian / result.quietMedian).toFixed(2)} (goal: below 1.5)`);
  console.log(
    `ratio (p90): ${(result.busyP90 / result.quietP90).toFixed(2)}, ratio (mean): ${(result.busyMean / result.quietMean).toFixed(2)}`,
  );
} finally {
  await app.close();
}
