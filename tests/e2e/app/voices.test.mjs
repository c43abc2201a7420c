// Voices in the real program: the files of a tiny stand-in voice (tools/make_tiny_voice.py) are
// placed in the voices folder; the list reports the voice installed with its size on disk, the
// voice speaks through the bridge, and removal through the bridge deletes its folder. No host but
// loopback is contacted: the real catalogue's download is tested through its parameterised
// functions in the C++ suite.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const harnessFile = path.join(here, '../harness/app.mjs');
const harness = fs.existsSync(harnessFile) ? await import(pathToFileURL(harnessFile).href) : null;
const runnable = harness ? harness.canRunApp() : 'the program harness is missing';

function folderBytes(dir) {
  let total = 0;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    total += entry.isDirectory() ? folderBytes(p) : fs.lstatSync(p).size;
  }
  return total;
}

describe('voices in the real program', { skip: runnable === true ? false : runnable }, () => {
  let app;
  before(async () => {
    app = await harness.launchApp({ args: ['--size=1000x700'] });
    await app.open('/index.html');
  });
  after(async () => {
    await app?.close();
  });

  it('lists a placed voice as installed, speaks with it and removes it', async () => {
    const voices = path.join(app.folder('data'), 'voices');
    const voice = path.join(voices, 'supertonic-3');

    const before = await app.invoke('tts_list_voices');
    assert.equal(before.ok, true, JSON.stringify(before));
    assert.equal(before.value[0].installed, false);
    assert.equal(before.value[0].diskBytes, 0);
    assert.equal(fs.existsSync(voices), false, 'listing creates nothing');

    execFileSync('/usr/bin/python3', [path.join(harness.ROOT, 'tools/make_tiny_voice.py'), voice]);
    const listed = await app.invoke('tts_list_voices');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.deepEqual(listed.value, [
      {
        id: 'supertonic3',
        name: 'Supertonic 3 (F1)',
        langs: ['ko-KR', 'en-US'],
        sizeBytes: 398653248,
        license: 'OpenRAIL-M',
        installed: true,
        diskBytes: folderBytes(voice),
      },
    ]);

    // One sixteenth of a second at 24 kHz: 1500 samples after the 44-byte header.
    const spoken = await app.invoke('tts_synthesize', { id: 'supertonic3', text: '1', speed: 1, lang: 'en-US' });
    assert.equal(spoken.ok, true, JSON.stringify(spoken).slice(0, 300));
    const bytes = spoken.value.bytes;
    assert.equal(bytes.length, 44 + 3000);
    assert.equal(String.fromCharCode(...bytes.slice(0, 4)), 'RIFF');
    assert.equal(String.fromCharCode(...bytes.slice(36, 40)), 'data');

    const missing = await app.invoke('tts_synthesize', { id: 'nobody', text: '1', speed: 1, lang: 'en' });
    assert.deepEqual(missing, { ok: false, error: 'unknown voice id: nobody' });

    const removed = await app.invoke('tts_remove_voice', { id: 'supertonic3' });
    assert.equal(removed.ok, true, JSON.stringify(removed));
    assert.equal(fs.existsSync(voice), false);
    const afterwards = await app.invoke('tts_list_voices');
    assert.equal(afterwards.value[0].installed, false);
    assert.equal(afterwards.value[0].diskBytes, 0);
  });
});
