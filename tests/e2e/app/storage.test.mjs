// Web storage of the page lives in the application's own folders and survives a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';

import { canRunApp, launchApp } from '../harness/app.mjs';

const runnable = canRunApp();

function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f));
}

describe('web storage', { skip: runnable === true ? false : runnable }, () => {
  it("keeps localStorage across restarts inside the application's data folder", async () => {
    let app = await launchApp();
    const home = app.home;
    let closed = false;
    try {
      await app.open('/rtl/chapter1.xhtml');
      await app.exec("localStorage.setItem('resume:e2e', 'chapter2'); return true;");
      await app.close({ keepHome: true });
      closed = true;
      const stored = filesUnder(path.join(app.folder('data'), 'webview'));
      assert.ok(
        stored.some((f) => /localstorage/i.test(f)),
        stored.join('\n'),
      );

      app = await launchApp({ home });
      closed = false;
      await app.open('/rtl/chapter1.xhtml');
      assert.equal(await app.exec("return localStorage.getItem('resume:e2e');"), 'chapter2');
    } finally {
      if (!closed) await app.close();
      fs.rmSync(home.HOME, { recursive: true, force: true });
    }
  });
});
