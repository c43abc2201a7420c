// The main road in the real program: a deep link names a manifest on the loopback publication
// server; the book is downloaded into the library folder, opened and served under epub://; a
// second run finds the copy and makes no request; the library lists the book.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, beforeEach, describe, it } from "node:test";

import { APP_ID, ROOT, canRunApp, launchApp, waitUntil } from "../harness/app.mjs";

const link = (url) => `tarvoviewer://open?url=${encodeURIComponent(url)}`;
const runnable = canRunApp();

// A publication server of our own over a folder with one sample book.
async function startPubServer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarvo-pub-"));
  execFileSync("python3", [path.join(ROOT, "tools/make_sample_epub.py"), path.join(dir, "sample.epub")]);
  const portFile = path.join(dir, "port");
  const child = spawn("python3", [path.join(ROOT, "tools/pubserver.py"), dir, "--port-file", portFile], {
    stdio: "ignore",
  });
  const port = await waitUntil("the publication server", () =>
    fs.existsSync(portFile) ? Number(fs.readFileSync(portFile, "utf8").trim()) : null);
  const base = `http://127.0.0.1:${port}`;
  return {
    dir,
    base,
    manifest: `${base}/pub/sample/manifest.json`,
    sha: crypto.createHash("sha256").update(fs.readFileSync(path.join(dir, "sample.epub"))).digest("hex"),
    async requests(p) {
      const r = await fetch(`${base}/__requests`);
      return (await r.json())[p] ?? 0;
    },
    stop() {
      child.kill("SIGTERM");
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// One home for the runs of a test, so that a later run finds what an earlier one downloaded.
function sharedHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarvo-lib-home-"));
  const env = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local/state"),
  };
  for (const d of Object.values(env)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return { env, books: path.join(env.XDG_DATA_HOME, APP_ID, "books") };
}

describe("library: books by deep link", { skip: runnable === true ? false : runnable }, () => {
  let pub;
  let home;
  let app;
  // Each test starts with an empty library and a server that has answered nothing yet.
  beforeEach(async () => {
    pub = await startPubServer();
    home = sharedHome();
  });
  afterEach(async () => {
    await app?.close();
    app = null;
    pub?.stop();
    if (home && !process.env.TARVO_E2E_KEEP) fs.rmSync(home.env.HOME, { recursive: true, force: true });
  });

  const fileName = () => `${pub.sha.slice(0, 16)}-sample.epub`;

  // The page takes the launch link, fetches the manifest, sees "x-local-openable" and asks the
  // native side to download the file beside it.
  async function openByDeepLink() {
    app = await launchApp({ args: ["--size=1000x700", link(pub.manifest)], env: home.env });
    await app.open("/index.html");
    await waitUntil("the downloaded book", () => fs.existsSync(path.join(home.books, fileName())), 30000);
    await app.waitFor(`fetch("epub://localhost/manifest.json").then((r) => r.ok ? r.json() : null)
      .then((m) => m && m.metadata && m.metadata.title === "작은 도서관 이야기").catch(() => false)`, 30000);
  }

  it("downloads the book into the library folder, opens it and serves its manifest", async () => {
    await openByDeepLink();
    assert.equal(await pub.requests("/pub/sample/file"), 1);
    const names = fs.readdirSync(home.books).sort();
    assert.deepEqual(names, [fileName(), `${fileName()}.cover`, `${fileName()}.meta.json`]);
    assert.equal(
      crypto.createHash("sha256").update(fs.readFileSync(path.join(home.books, fileName()))).digest("hex"),
      pub.sha);
    const manifest = await app.exec(`return (await fetch("epub://localhost/manifest.json")).json();`);
    assert.ok(manifest.readingOrder.length >= 3);
    await app.close();
    app = null;
  });

  it("a second run reuses the downloaded copy without a request", async () => {
    await openByDeepLink();
    await app.close();
    await openByDeepLink();
    assert.equal(await pub.requests("/pub/sample/file"), 1);
    await app.close();
    app = null;
  });

  it("the library lists the downloaded book and serves its cover", async () => {
    await openByDeepLink();
    await app.close();
    app = await launchApp({ args: ["--size=1000x700"], env: home.env });
    await app.open("/index.html");
    await app.waitFor("!!window.__TARVO__");
    const listed = await app.invoke("library_list");
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.equal(listed.value.length, 1);
    const entry = listed.value[0];
    const cover = `epub://localhost/~cover/${fileName().replace(/[^A-Za-z0-9]/g,
      (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0"))}`;
    // The record reaches the page with its keys in their order (read in the page: the driver's
    // own transport does not keep the order of object keys).
    const keys = await app.exec(`return JSON.stringify(Object.keys((await window.__TARVO__.invoke("library_list"))[0]));`);
    assert.deepEqual(JSON.parse(keys),
      ["file", "kind", "title", "author", "identifier", "cover", "size", "openedAt", "readable", "current"]);
    assert.deepEqual({ ...entry, openedAt: 0 }, {
      file: fileName(),
      kind: "plain",
      title: "작은 도서관 이야기",
      author: "타르보 편집부",
      identifier: "urn:uuid:7a1d0e52-tarvo-sample",
      cover,
      size: fs.statSync(path.join(home.books, fileName())).size,
      openedAt: 0,
      readable: true,
      current: false,
    });
    assert.ok(entry.openedAt > 0);
    const coverType = await app.exec(`return (await fetch(arguments[0])).headers.get("content-type");`, entry.cover);
    assert.equal(coverType, "image/png");
  });
});
