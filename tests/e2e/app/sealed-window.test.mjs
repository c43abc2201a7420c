// The window stays the application's in the real program: a book's document typed into the
// window is refused, and whatever a book's content asks (a link with a target, a script setting
// an address, a refresh, a frame sent to another document, a new window) leaves the window on
// the application's page and each frame on the document the view put there. The refusals are
// logged; the program's own loads (the test driver's among them) still go through.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests, waitUntil } from '../harness/app.mjs';
import { makeEpub, packEpub } from '../page/epub-fixture.mjs';

const page = (title, body) => `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">
<head><title>${title}</title><meta http-equiv="refresh" content="0;url=app://localhost/index.html?case=refresh"/></head>
<body>${body}</body></html>`;

// Every road out of a chapter, each address marked with its case.
const LINKS = [
  ['top-app', 'app://localhost/index.html?case=top-app', '_top'],
  ['blank-app', 'app://localhost/index.html?case=blank-app', '_blank'],
  ['parent-epub', 'epub://localhost/OEBPS/chapter2.xhtml?case=parent-epub', '_parent'],
  ['frame-epub', 'epub://localhost/OEBPS/chapter2.xhtml?case=frame-epub', null],
  ['top-http', 'http://127.0.0.1:9/?case=top-http', '_top'],
  ['top-blank', 'about:blank', '_top'],
];

function windowEpub() {
  const links = LINKS.map(
    ([id, href, target]) => `<p><a id="${id}" href="${href}"${target ? ` target="${target}"` : ''}>${id}</a></p>`,
  ).join('\n');
  const body = `<h1>봉인된 장</h1>${links}
<svg:svg width="200" height="40"><svg:a id="svg-top" xlink:href="app://localhost/index.html?case=svg-top" target="_top"><svg:text x="0" y="20">svg</svg:text></svg:a></svg:svg>
<script>top.location = "app://localhost/index.html?case=script";</script>
<p>봉인된 책의 문단입니다.</p>`;
  return packEpub({
    identifier: 'urn:test:sealed-window',
    title: '봉인된 책',
    language: 'ko',
    items: [
      ['c1', 'chapter1.xhtml', 'application/xhtml+xml', page('1', body)],
      [
        'c2',
        'chapter2.xhtml',
        'application/xhtml+xml',
        page('2', '<h1>둘째 장</h1><script>top.__TARVO_HIJACKED__ = 1;</script>'),
      ],
    ],
    spine: ['c1', 'c2'],
    nav: `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>n</title></head><body><nav epub:type="toc"><ol><li><a href="chapter1.xhtml">1</a></li><li><a href="chapter2.xhtml">2</a></li></ol></nav></body></html>`,
  });
}

function listing(dir) {
  return fs.existsSync(dir)
    ? fs
        .readdirSync(dir)
        .map((n) => `${n} ${fs.statSync(path.join(dir, n)).size}`)
        .sort()
    : [];
}

describeApp("the window stays the application's", () => {
  const running = programForTests({ args: ['--size', '1100x760'] });

  // The log from `start` on holds a refusal of this address.
  const refused = (app, start, address) =>
    waitUntil(
      `the refusal of ${address}`,
      () => {
        const log = app.logText().slice(start);
        return log.split('\n').some((l) => l.includes('navigation refused') && l.includes(address));
      },
      15000,
      100,
    );

  it('refuses a book document loaded straight into the window, and serves it sealed', async () => {
    const { app } = running;
    const file = path.join(app.home.HOME, 'sealed.epub');
    fs.writeFileSync(file, windowEpub());
    await app.openBook(file);
    const pageUrl = await app.driver.currentUrl();
    await app.exec('window.__stay = 1;');

    // The document comes sealed on the media server's road too, read here from outside the page.
    const mediaBase = await app.exec('return window.__TARVO__.mediaBase;');
    const answer = await fetch(`${mediaBase}OEBPS/chapter1.xhtml`);
    assert.equal(answer.status, 200);
    const policy = answer.headers.get('content-security-policy') ?? '';
    for (const part of [
      'sandbox',
      "script-src 'none'",
      "object-src 'none'",
      "base-uri 'none'",
      "form-action 'none'",
      `default-src ${mediaBase} data: blob:`,
    ])
      assert.ok(
        policy
          .split(';')
          .map((s) => s.trim())
          .includes(part),
        `${part} in ${policy}`,
      );

    for (const address of ['epub://localhost/OEBPS/chapter2.xhtml', 'epub://localhost/manifest.json']) {
      const start = app.logText().length;
      await app.driver.setTimeouts({ pageLoad: 3000 });
      await app.driver.navigate(address).catch(() => {});
      await app.driver.setTimeouts({ pageLoad: 30000 });
      await refused(app, start, address);
      assert.equal(await app.driver.currentUrl(), pageUrl);
      assert.equal(await app.exec('return window.__stay;'), 1);
    }
    assert.equal(await app.exec('return window.__TARVO_HIJACKED__ ?? null;'), null);
  });

  it("keeps the window and the book's frame where they are in the paged and the scroll view, whatever the book asks", async () => {
    const { app } = running;
    const books = path.join(app.folder('data'), 'books');
    fs.mkdirSync(books, { recursive: true });
    fs.writeFileSync(path.join(books, '남길 책.epub'), makeEpub({ title: '남길 책', identifier: 'urn:test:keep' }));
    const file = path.join(app.home.HOME, 'sealed.epub');
    fs.writeFileSync(file, windowEpub());
    await app.openBook(file);
    const pageUrl = await app.driver.currentUrl();
    const libraryBefore = listing(books);
    const windowsBefore = (await app.windowsNamed('')).length;
    await app.exec('window.__stay = 1;');

    const views = [
      ['paged', '#reader-container iframe', async () => {}],
      [
        'scroll',
        '.cont-item iframe',
        async () => {
          await app.exec(`if (document.getElementById('view-panel').hidden) document.getElementById('view-btn').click();
          document.querySelector('.vs-opt[data-view="scroll"]').click();`);
          await app.waitFor(
            "!!document.querySelector('.cont-scroll') && document.getElementById('status').textContent === '완료'",
            30000,
          );
          // The settings panel is closed again, as a reader would, so that it covers no link.
          await app.exec(
            `if (!document.getElementById('view-panel').hidden) document.getElementById('view-btn').click();`,
          );
          await app.waitFor("document.getElementById('view-panel').hidden", 5000);
        },
      ],
    ];
    for (const [view, frames, enter] of views) {
      await enter();
      const frameOf = `Array.from(document.querySelectorAll(${JSON.stringify(frames)})).find((f) => f.contentDocument?.getElementById('top-app'))`;
      await app.waitFor(`!!${frameOf}`, 20000);
      const frameAddress = await app.exec(`return ${frameOf}.contentWindow.location.href;`);
      const start = app.logText().length;

      // Real clicks, as a reader makes them, on the links with a target (recorded where they land).
      await app.exec(`window.__landed = []; ${frameOf}.contentDocument.addEventListener('click',
        (e) => { if (e.isTrusted) window.__landed.push(e.target.closest('a')?.id ?? null); }, true);`);
      for (const id of ['top-app', 'blank-app', 'top-http']) {
        const at = await app.exec(
          `const f = ${frameOf}; const a = f.contentDocument.getElementById(arguments[0]);
          a.scrollIntoView({ block: 'center' });
          const fr = f.getBoundingClientRect(); const r = a.getBoundingClientRect();
          return { x: Math.round(fr.left + r.left + Math.min(r.width / 2, 10)), y: Math.round(fr.top + r.top + r.height / 2) };`,
          id,
        );
        await app.driver.performActions([
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ]);
        await app.driver.releaseActions();
      }
      assert.deepEqual(await app.exec('return window.__landed;'), ['top-app', 'blank-app', 'top-http'], view);
      // Synthetic clicks on every link, and what a script that slipped through would do: set the
      // window's address (to a book the program would download), send the frame to a raw book
      // document, or refresh the window.
      await app
        .exec(
          `const f = ${frameOf};
        for (const a of f.contentDocument.querySelectorAll('a')) {
          a.addEventListener('click', (e) => e.stopPropagation(), { once: true });
          a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
        }
        f.contentWindow.location.href = "epub://localhost/OEBPS/chapter2.xhtml?case=frame-script-" + arguments[0];
        const meta = document.createElement('meta');
        meta.httpEquiv = 'refresh';
        meta.content = '0;url=app://localhost/index.html?case=page-refresh-' + arguments[0];
        document.head.appendChild(meta);
        setTimeout(() => { top.location.href = "app://localhost/index.html?epub=" + encodeURIComponent("http://127.0.0.1:9/x.epub") + "&case=page-script-" + arguments[0]; }, 0);`,
          view,
        )
        .catch(() => {});
      for (const road of ['frame-script', 'page-script', 'page-refresh'])
        await refused(app, start, `case=${road}-${view}`);

      assert.equal(await app.driver.currentUrl(), pageUrl, view);
      assert.equal(await app.exec('return window.__stay;'), 1, view);
      assert.equal(await app.exec(`return ${frameOf}.contentWindow.location.href;`), frameAddress, view);
      assert.equal(await app.exec('return window.__TARVO_HIJACKED__ ?? null;'), null, view);
      await app.exec("document.querySelectorAll('meta[http-equiv=refresh]').forEach((m) => m.remove());");
      await app.screenshot(`app-sealed-window-${view}`);
    }
    assert.equal((await app.windowsNamed('')).length, windowsBefore, 'no window was opened');
    assert.deepEqual(listing(books), libraryBefore);
  });
});
