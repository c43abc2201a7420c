// Native dialogs the page uses: the confirmation question and the open-file picker, driven with
// the keyboard on the program's display.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { canRunApp, launchApp } from '../harness/app.mjs';

const runnable = canRunApp();

describe('native dialogs', { skip: runnable === true ? false : runnable }, () => {
  let app;
  before(async () => {
    app = await launchApp();
    await app.open('/rtl/chapter1.xhtml');
    await app.waitFor('!!window.__TARVO__');
  });
  after(async () => {
    await app?.close();
  });

  // Starts a bridge call in the page without waiting; its outcome lands in window.__answer.
  const start = (call) =>
    app.exec(`window.__answer = "pending";
      ${call}.then((v) => { window.__answer = v; }, (e) => { window.__answer = "error: " + e; });
      return true;`);
  const answer = (timeoutMs) =>
    app.waitFor("window.__answer !== 'pending' && { value: window.__answer }", timeoutMs).then((r) => r.value);

  // Enters `file` in the picker's location field and accepts it. A picker that has just appeared
  // may still be setting itself up and lose the keys, so the entry (which replaces what the field
  // holds) is made again until the picker answers or closes.
  async function pick(id, file) {
    for (let attempt = 1; ; attempt++) {
      try {
        await app.pressKeys(id, 'ctrl+l');
        await app.pressKeys(id, 'ctrl+a');
        await app.typeKeys(file);
        await app.pressKeys(id, 'Return');
      } catch {
        return answer(); // the picker closed: its answer is on its way
      }
      const got = await answer(3000).catch(() => undefined);
      if (got !== undefined || attempt === 5) return got ?? answer();
    }
  }

  // Presses keys in a question or picker until it answers (lost keys are pressed again; a
  // window that has gone has taken them).
  async function pressUntilAnswered(id, keys) {
    for (let attempt = 1; ; attempt++) {
      try {
        await app.pressKeys(id, ...keys);
      } catch {
        return answer();
      }
      const got = await answer(3000).catch(() => undefined);
      if (got !== undefined || attempt === 5) return got ?? answer();
    }
  }

  for (const [name, keys, expected] of [
    ['dismissing with Escape', ['Escape'], false],
    ['Return on the initially focused cancel button', ['Return'], false],
    ['the OK button', ['Tab', 'Return'], true],
  ]) {
    it(`answers the question ${expected} after ${name}`, async () => {
      await start("window.__TARVO__.ask('책을 지울까요?', '책 삭제')");
      const id = await app.waitForWindow('책 삭제');
      await app.pressKeys(id, ...keys);
      assert.equal(await answer(), expected);
      assert.deepEqual(await app.windowsNamed('^책 삭제$'), []);
    });
  }

  it('answers the chosen path from the open-file picker, and null when cancelled', async () => {
    const book = path.join(app.home.HOME, 'picked-book.epub');
    fs.writeFileSync(book, 'not really a book');
    await start("window.__TARVO__.openFile({ name: 'EPUB', extensions: ['epub'] }, '책 열기')");
    let id = await app.waitForWindow('책 열기');
    // The picker's location field takes the path.
    assert.equal(await pick(id, book), book);

    await start("window.__TARVO__.openFile({ name: 'EPUB', extensions: ['epub'] }, '책 열기')");
    id = await app.waitForWindow('책 열기');
    assert.equal(await pressUntilAnswered(id, ['Escape']), null);
  });

  it('lets a command running on a worker thread wait for the picker (pick_image)', async () => {
    // A 1 x 1 PNG.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
      'base64',
    );
    const file = path.join(app.home.HOME, 'cover.png');
    fs.writeFileSync(file, png);
    const known = await app.windowsNamed('');
    await start("window.__TARVO__.invoke('pick_image')");
    const id = await app.waitForNewWindow(known);
    assert.equal(await pick(id, file), `data:image/png;base64,${png.toString('base64')}`);
  });
});
