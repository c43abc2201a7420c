// Sidecars that are no regular files, in the real program: FIFOs as a library book's metadata,
// cover and annotation sidecars, and a link to /dev/zero as another book's annotations. The
// library list answers, both books open, their annotations read as none, the window keeps
// answering, and every sidecar stays as it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests } from '../harness/app.mjs';
import { makeEpub } from '../page/epub-fixture.mjs';

describeApp('sidecars that are no regular files', () => {
  const running = programForTests();

  it('are read as absent without blocking and are never replaced', async () => {
    const { app } = running;
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    fs.writeFileSync(path.join(books, 'fifo.epub'), makeEpub({ title: 'FIFO 책', identifier: 'urn:test:fifo' }));
    fs.writeFileSync(path.join(books, 'kept.epub'), makeEpub({ title: '남길 책', identifier: 'urn:test:kept' }));
    const fifos = ['.meta.json', '.cover', '.annots.json'].map((suffix) => path.join(books, `fifo.epub${suffix}`));
    for (const fifo of fifos) execFileSync('mkfifo', [fifo]);
    const zeroLink = path.join(books, 'kept.epub.annots.json');
    fs.symlinkSync('/dev/zero', zeroLink);

    // The page lists the library as it starts; then the list is asked for again.
    await app.open('/index.html');
    await app.waitFor('!!window.__TARVO__');
    const listed = await app.invoke('library_list');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    const titles = Object.fromEntries(listed.value.map((e) => [e.file, e.title]));
    assert.deepEqual(titles, { 'fifo.epub': 'fifo', 'kept.epub': '남길 책' });

    for (const file of ['fifo.epub', 'kept.epub']) {
      const opened = await app.invoke('library_open', { file });
      assert.equal(opened.ok, true, `${file}: ${JSON.stringify(opened)}`);
      assert.deepEqual(await app.invoke('annots_load'), { ok: true, value: null }, file);
      assert.equal(await app.exec('return 1 + 1;'), 2, 'the window answers');
    }
    assert.equal((await app.invoke('library_list')).ok, true);

    for (const fifo of fifos) assert.ok(fs.lstatSync(fifo).isFIFO(), `${fifo} stays a FIFO`);
    assert.equal(fs.readlinkSync(zeroLink), '/dev/zero');
    assert.match(app.logText(), /사이드카 파일을 읽지 않음/);
  });
});
