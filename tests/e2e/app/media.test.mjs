// The open book reaches media elements through the loopback server: same bytes as the epub
// scheme, byte ranges, and an audio element that loads its metadata.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { canRunApp, launchApp } from "../harness/app.mjs";
import { makeEpub, storedZip } from "../page/epub-fixture.mjs";

const runnable = canRunApp();

// Half a second of silence, 8 kHz mono 16-bit.
function wav(seconds = 0.5, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + samples * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples * 2, 40);
  return b;
}

describe("media server", { skip: runnable === true ? false : runnable }, () => {
  let app;
  let base;
  before(async () => {
    app = await launchApp();
    // The EPUB of the page tests, with one audio file added to its container.
    const zip = makeEpub({ title: "소리 책", identifier: "urn:test:sound" });
    const entries = readStored(zip);
    entries.push(["OEBPS/tone.wav", wav()]);
    const file = path.join(app.home.HOME, "sound.epub");
    fs.writeFileSync(file, storedZip(entries));
    await app.open("/rtl/chapter1.xhtml");
    await app.waitFor("!!window.__TARVO__");
    const opened = await app.invoke("open_epub", { path: file });
    assert.deepEqual(opened, { ok: true, value: "epub://localhost/" });
    base = await app.exec("return window.__TARVO__.mediaBase;");
  });
  after(async () => {
    await app?.close();
  });

  it("answers the same bytes as the epub scheme, whole and by range", async () => {
    const viaScheme = await app.exec(`
      const r = await fetch("epub://localhost/OEBPS/chapter1.xhtml");
      return [r.status, await r.text()];`);
    const whole = await fetch(`${base}OEBPS/chapter1.xhtml`);
    assert.deepEqual([whole.status, await whole.text()], viaScheme);
    const part = await fetch(`${base}OEBPS/chapter1.xhtml`, { headers: { Range: "bytes=0-9" } });
    assert.equal(part.status, 206);
    assert.equal(await part.text(), viaScheme[1].slice(0, 10));
  });

  it("lets an audio element of the page load a book's audio", async () => {
    const duration = await app.exec(`
      const a = new Audio(window.__TARVO__.mediaUrl("epub://localhost/OEBPS/tone.wav"));
      a.preload = "metadata";
      return await new Promise((resolve, reject) => {
        a.addEventListener("loadedmetadata", () => resolve(a.duration));
        a.addEventListener("error", () => reject("audio error " + (a.error && a.error.code)));
        setTimeout(() => reject("no metadata"), 10000);
      });`);
    assert.ok(Math.abs(duration - 0.5) < 0.05, String(duration));
  });
});

// The entries of a stored zip, in order (enough for the fixture's own output).
function readStored(zip) {
  const out = [];
  let p = 0;
  while (zip.readUInt32LE(p) === 0x04034b50) {
    const size = zip.readUInt32LE(p + 18);
    const nameLen = zip.readUInt16LE(p + 26);
    const extra = zip.readUInt16LE(p + 28);
    const name = zip.subarray(p + 30, p + 30 + nameLen).toString("utf8");
    const start = p + 30 + nameLen + extra;
    out.push([name, Buffer.from(zip.subarray(start, start + size))]);
    p = start + size;
  }
  return out;
}
