// Native dialogs the page uses: the confirmation question and the open-file picker, driven with
// the keyboard on the program's display.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { canRunApp, launchApp, sleep } from "../harness/app.mjs";

const runnable = canRunApp();

describe("native dialogs", { skip: runnable === true ? false : runnable }, () => {
  let app;
  before(async () => {
    app = await launchApp();
    await app.open("/rtl/chapter1.xhtml");
    await app.waitFor("!!window.__TARVO__");
  });
  after(async () => {
    await app?.close();
  });

  // Starts a bridge call in the page without waiting; its outcome lands in window.__answer.
  const start = (call) =>
    app.exec(`window.__answer = "pending";
      ${call}.then((v) => { window.__answer = v; }, (e) => { window.__answer = "error: " + e; });
      return true;`);
  const answer = () => app.waitFor("window.__answer !== 'pending' && { value: window.__answer }").then((r) => r.value);

  for (const [name, keys, expected] of [
    ["dismissing with Escape", ["Escape"], false],
    ["Return on the initially focused cancel button", ["Return"], false],
    ["the OK button", ["Tab", "Return"], true],
  ]) {
    it(`answers the question ${expected} after ${name}`, async () => {
      await start("window.__TARVO__.ask('책을 지울까요?', '책 삭제')");
      const id = await app.waitForWindow("책 삭제");
      await sleep(200);
      await app.pressKeys(id, ...keys);
      assert.equal(await answer(), expected);
      assert.deepEqual(await app.windowsNamed("^책 삭제$"), []);
    });
  }

  it("answers the chosen path from the open-file picker, and null when cancelled", async () => {
    const book = path.join(app.home.HOME, "picked-book.epub");
    fs.writeFileSync(book, "not really a book");
    await start("window.__TARVO__.openFile({ name: 'EPUB', extensions: ['epub'] }, '책 열기')");
    let id = await app.waitForWindow("책 열기");
    await sleep(800);
    // The picker's location field takes the path.
    await app.pressKeys(id, "ctrl+l");
    await sleep(500);
    await app.typeKeys(book);
    await sleep(300);
    await app.pressKeys(id, "Return");
    assert.equal(await answer(), book);

    await start("window.__TARVO__.openFile({ name: 'EPUB', extensions: ['epub'] }, '책 열기')");
    id = await app.waitForWindow("책 열기");
    await sleep(800);
    await app.pressKeys(id, "Escape");
    assert.equal(await answer(), null);
  });

  it("lets a command running on a worker thread wait for the picker (pick_image)", async () => {
    // A 1 x 1 PNG.
    const png = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
    const file = path.join(app.home.HOME, "cover.png");
    fs.writeFileSync(file, png);
    const known = await app.windowsNamed("");
    await start("window.__TARVO__.invoke('pick_image')");
    const id = await app.waitForNewWindow(known);
    await sleep(800);
    await app.pressKeys(id, "ctrl+l");
    await sleep(500);
    await app.typeKeys(file);
    await sleep(300);
    await app.pressKeys(id, "Return");
    assert.equal(await answer(), `data:image/png;base64,${png.toString("base64")}`);
  });
});
