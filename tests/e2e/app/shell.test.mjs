// The real program under Xvfb: window, embedded page, bridge round trips, events, frame
// isolation and logging. One program instance for the whole file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { canRunApp, launchApp, sleep } from '../harness/app.mjs';

const LAUNCH_MANIFEST = 'http://127.0.0.1:9/launch/manifest.json?x=1&y=2';
const LAUNCH_LINK = `tarvoviewer://open?url=${encodeURIComponent(LAUNCH_MANIFEST)}`;
const runnable = canRunApp();

describe('desktop shell', { skip: runnable === true ? false : runnable }, () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ['--size', '1024x700', LAUNCH_LINK] });
    await app.open('/index.html');
    await app.waitFor("document.readyState === 'complete' && !!window.__TARVO__");
  });
  after(async () => {
    await app?.close();
  });

  it('shows the window at the size given by --size', async () => {
    const rect = await app.driver.windowRect();
    assert.equal(rect.width, 1024);
    assert.equal(rect.height, 700);
    const inner = await app.exec('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(inner, [1024, 700]);
  });

  it('loads the page from the embedded files and serves the test publications', async () => {
    const page = await app.exec(`
      const refs = [...document.querySelectorAll("script[src], link[rel=stylesheet][href]")].map((e) => e.src || e.href);
      const answers = await Promise.all(refs.map(async (u) => {
        const r = await fetch(u);
        return { url: u, status: r.status, type: r.headers.get("content-type") };
      }));
      return { url: location.href, answers };`);
    assert.equal(page.url, 'app://localhost/index.html');
    assert.ok(
      page.answers.some((a) => /javascript/.test(a.type)),
      JSON.stringify(page.answers),
    );
    for (const a of page.answers) {
      assert.ok(a.url.startsWith('app://localhost/assets/'), a.url);
      assert.equal(a.status, 200, a.url);
    }
    const files = await app.exec(`
      const m = await (await fetch("/rtl/manifest.json")).json();
      const pdf = new Uint8Array(await (await fetch("/pdfbook/book.pdf")).arrayBuffer());
      const missing = await fetch("/no/such/file.js");
      const chapter = await fetch("/rtl/chapter2.xhtml");
      return { title: m.metadata.title, dir: m.metadata.readingProgression, pdf: String.fromCharCode(...pdf.slice(0, 5)),
               missing: missing.status, type: chapter.headers.get("content-type") };`);
    assert.deepEqual(files, {
      title: '오른쪽에서 왼쪽으로',
      dir: 'rtl',
      pdf: '%PDF-',
      missing: 404,
      type: 'application/xhtml+xml',
    });
  });

  it('lets the page report to the native log through the bridge', async () => {
    const marker = `e2e-marker-${Date.now()}`;
    const version = await app.exec('return window.__TARVO__.appVersion();');
    assert.equal(version, '0.5.1-pdfannot-3');
    await app.exec("return window.__TARVO__.log('warn', arguments[0]);", marker);
    await app.exec("return window.__TARVO__.log('debug', arguments[0] + '-debug');", marker);
    await app.exec("return window.__TARVO__.log('info', 'media ' + window.__TARVO__.mediaBase);");
    const token = (await app.exec('return window.__TARVO__.mediaBase;')).split('/')[3];
    const file = path.join(app.folder('log'), 'tarvoviewer.log');
    assert.ok(fs.existsSync(file), `log file ${file}`);
    const text = app.logText();
    assert.match(text, new RegExp(`\\[app_lib\\]\\[warning\\] \\[webview\\] ${marker}`));
    assert.match(text, /tarvoviewer 0\.5\.1-pdfannot-3 starting/);
    assert.ok(!text.includes(`${marker}-debug`), 'debug records are filtered out');
    assert.match(text, /\[webview\] media http:\/\/127\.0\.0\.1:\d+\/…\//);
    assert.ok(!text.includes(token), 'the media token stays out of the log');
  });

  it('answers commands with JSON, with bytes and with an error text', async () => {
    assert.deepEqual(await app.invoke('initial_deep_link'), { ok: true, value: LAUNCH_MANIFEST });
    const bytes = await app.exec(`
      const v = await window.__TARVO__.invoke("e2e_bytes", { length: 300 });
      return { isBytes: v instanceof Uint8Array, length: v.length, ok: v.every((b, i) => b === i % 256) };`);
    assert.deepEqual(bytes, { isBytes: true, length: 300, ok: true });
    assert.deepEqual(await app.invoke('no_such_command', { a: 1 }), {
      ok: false,
      error: 'unknown command: no_such_command',
    });
  });

  it('refuses operations that are not granted', async () => {
    const answers = await app.exec(`
      const T = window.__TARVO__;
      const names = ["window:set-size", "window:close", "deep-link:get-current", "window:inner-size"];
      return Promise.all(names.map((n) => T.operation(n, { width: 10, height: 10 }).then((v) => ({ v }), (e) => ({ e }))));`);
    assert.deepEqual(answers.slice(0, 3), [
      { e: 'operation not allowed: window:set-size' },
      { e: 'operation not allowed: window:close' },
      { e: 'operation not allowed: deep-link:get-current' },
    ]);
    assert.deepEqual(answers[3], { v: { width: 1024, height: 700 } });
    // The opener hands the system only mail, telephone and web URLs.
    const opened = await app.exec(`
      const T = window.__TARVO__;
      return Promise.all(["file:///etc/passwd", "javascript:alert(1)", "epub://localhost/x"].map(
        (u) => T.openUrl(u).then(() => "opened", (e) => e)));`);
    assert.deepEqual(opened, [
      'opener: URL not allowed: file:///etc/passwd',
      'opener: URL not allowed: javascript:alert(1)',
      'opener: URL not allowed: epub://localhost/x',
    ]);
    const rect = await app.driver.windowRect();
    assert.deepEqual([rect.width, rect.height], [1024, 700]);
  });

  it('delivers native events to listeners until they stop listening', async () => {
    const seen = await app.exec(`
      const T = window.__TARVO__;
      const got = [];
      const unlisten = await T.listen("e2e-ping", (p) => got.push(p));
      await T.operation("event:emit", { event: "e2e-ping", payload: { n: 1, text: "둘" } });
      for (let i = 0; i < 1000 && got.length < 1; i++) await new Promise((r) => setTimeout(r, 20));
      await unlisten();
      await T.operation("event:emit", { event: "e2e-ping", payload: { n: 2 } });
      // Events arrive in order: once a later one reaches a new listener, the one before it has
      // been delivered too (or dropped).
      const later = [];
      const stop = await T.listen("e2e-ping", (p) => later.push(p));
      await T.operation("event:emit", { event: "e2e-ping", payload: { n: 3 } });
      for (let i = 0; i < 1000 && !later.some((p) => p.n === 3); i++) await new Promise((r) => setTimeout(r, 20));
      await stop();
      return { got, later };`);
    assert.deepEqual(seen.got, [{ n: 1, text: '둘' }]);
    assert.deepEqual(seen.later.at(-1), { n: 3 }, 'the later event was delivered');
  });

  it('keeps frames away from the bridge', async () => {
    const result = await app.exec(`
      const replies = [];
      const probes = [];
      const onMessage = (e) => {
        const d = e.data;
        if (d && d.__tarvo === "reply") replies.push(d.id);
        if (d && d.probe) probes.push(d);
      };
      window.addEventListener("message", onMessage);
      const frame = document.createElement("iframe");
      // Sandboxed as the views' shown book frames are. The page's own policy runs no inline script,
      // in it or in a frame it makes; the probe comes as a blob script, which the policy allows.
      frame.setAttribute("sandbox", "allow-scripts allow-same-origin");
      const probe = new Blob([\`
        parent.postMessage({ probe: true, bridge: typeof window.__TARVO__,
          handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo) }, "*");
        parent.postMessage({ __tarvo: "call", id: 990001, name: "initial_deep_link", args: {} }, "*");
        try { parent.postMessage({ __tarvo: "call", id: 990002, name: "initial_deep_link", args: {} }, "app://localhost"); } catch (e) {}
      \`], { type: "text/javascript" });
      frame.srcdoc = \`<script src="\${URL.createObjectURL(probe)}"><\\/script>\`;
      document.body.appendChild(frame);
      // The same request from the top window itself is answered: the check above would see it.
      window.postMessage({ __tarvo: "call", id: 990003, name: "initial_deep_link", args: {} }, location.origin);
      const until = async (done) => {
        for (let i = 0; i < 1000 && !done(); i++) await new Promise((r) => setTimeout(r, 20));
      };
      // Once the frame's script has run (its probe came) its calls are posted; a call of the top
      // window made after that is answered after them, had they been taken.
      await until(() => probes.length > 0 && replies.includes(990003));
      window.postMessage({ __tarvo: "call", id: 990004, name: "initial_deep_link", args: {} }, location.origin);
      await until(() => replies.includes(990004));
      window.removeEventListener("message", onMessage);
      frame.remove();
      return { replies, probes };`);
    assert.deepEqual(result.probes, [{ probe: true, bridge: 'undefined', handler: 'undefined' }]);
    assert.deepEqual(result.replies, [990003, 990004]);
  });

  it('serves the open book to media elements over loopback only under the launch token', async () => {
    const map = await app.exec(`
      const T = window.__TARVO__;
      return { base: T.mediaBase, mapped: T.mediaUrl("epub://localhost/audio/a%201.mp3"),
               other: T.mediaUrl("https://example.org/a.mp3"),
               // A cross-origin read succeeds only with the handler's CORS header on the answer.
               scheme: await fetch("epub://localhost/manifest.json").then((r) => typeof r.status, (e) => String(e)) };`);
    assert.match(map.base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
    assert.equal(map.mapped, `${map.base}audio/a%201.mp3`);
    assert.equal(map.other, 'https://example.org/a.mp3');
    assert.equal(map.scheme, 'number', 'the epub scheme reaches the book handler');
    const withToken = await fetch(`${map.base}manifest.json`);
    assert.equal(withToken.headers.get('access-control-allow-origin'), '*', 'the token path reaches the book handler');
    const origin = new URL(map.base).origin;
    for (const url of [
      `${origin}/manifest.json`,
      `${origin}/${'0'.repeat(32)}/manifest.json`,
      `${map.base.slice(0, -2)}/manifest.json`,
    ]) {
      const res = await fetch(url);
      assert.equal(res.status, 404, url);
      assert.equal(res.headers.get('access-control-allow-origin'), null, url);
    }
    const post = await fetch(`${map.base}manifest.json`, { method: 'POST', body: 'x' });
    assert.equal(post.status, 405);
  });

  it('takes clicks and typing from the harness', async () => {
    await app.exec(`
      const box = document.createElement("div");
      box.id = "e2e-box";
      box.innerHTML = '<input id="e2e-input"><button id="e2e-button" type="button">누르기</button><p id="e2e-out"></p>';
      document.body.appendChild(box);
      document.getElementById("e2e-button").addEventListener("click", () => {
        document.getElementById("e2e-out").textContent = "입력: " + document.getElementById("e2e-input").value;
      });`);
    await app.type('#e2e-input', '책 abc');
    await app.click('#e2e-button');
    assert.equal(await app.text('#e2e-out'), '입력: 책 abc');
    assert.match(await app.html('#e2e-box'), /누르기/);
    await app.exec("document.getElementById('e2e-box').remove();");
  });

  it('never leaves the page for a local file', async () => {
    // A dropped file reaches the view as a load of its file URL, as a navigation from outside does.
    await app.exec('window.__stay = 1; return true;');
    await app.driver.setTimeouts({ pageLoad: 2000 });
    await app.driver.navigate('file:///etc/hostname').catch(() => {});
    await app.driver.setTimeouts({ pageLoad: 30000 });
    await sleep(500);
    assert.equal(await app.driver.currentUrl(), 'app://localhost/index.html');
    assert.equal(await app.exec('return window.__stay;'), 1);
  });

  it('saves a screenshot of the window', async () => {
    const file = await app.screenshot('shell-window');
    const png = fs.readFileSync(file);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.equal(png.readUInt32BE(16), 1024);
    assert.equal(png.readUInt32BE(20), 700);
  });
});
