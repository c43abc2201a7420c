// Single instance and deep links on the real program: later launches hand their links to the
// running instance, which drops them until the page has asked for its launch link.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { canRunApp, launchApp, sleep } from '../harness/app.mjs';

const link = (url, key = 'url') => `tarvoviewer://open?${key}=${encodeURIComponent(url)}`;
const LAUNCH = 'http://127.0.0.1:9/first/manifest.json';
const runnable = canRunApp();

describe('deep links and single instance', { skip: runnable === true ? false : runnable }, () => {
  let app;
  before(async () => {
    app = await launchApp({ args: ['--size=900x600', link(LAUNCH)] });
    // A page of the application's origin without the page's own script, so that nothing asks for
    // the launch link before the test does.
    await app.open('/rtl/chapter1.xhtml');
    await app.waitFor('!!window.__TARVO__');
    await app.exec(`
      window.__seen = [];
      await window.__TARVO__.listen("open-manifest", (url) => window.__seen.push(url));`);
  });
  after(async () => {
    await app?.close();
  });

  it('drops a link that arrives before the page asked for the launch link', async () => {
    const second = await app.launchAgain([link('http://127.0.0.1:9/early/manifest.json')]);
    assert.equal(second.code, 0, second.stderr);
    await sleep(1000);
    assert.deepEqual(await app.exec('return window.__seen;'), []);
    assert.equal((await app.windowsNamed('^tarvoviewer$')).length, 1);
  });

  it('answers the launch link to initial_deep_link', async () => {
    assert.deepEqual(await app.invoke('initial_deep_link'), { ok: true, value: LAUNCH });
  });

  it('delivers later links as open-manifest events in order, and never the dropped one', async () => {
    const b = 'http://127.0.0.1:9/b/manifest.json?a=1&b=2';
    let second = await app.launchAgain([link(b, 'manifest')]);
    assert.equal(second.code, 0, second.stderr);
    await app.waitFor('window.__seen.length >= 1');
    second = await app.launchAgain([
      '--size',
      '10x10',
      'https://not.a.deep.link/',
      link('c'),
      'tarvoviewer://open?URL=ignored',
      link('d'),
    ]);
    assert.equal(second.code, 0, second.stderr);
    // In order: a link not ignored, or the early one had it been kept, would come before "d".
    await app.waitFor('window.__seen.length >= 3');
    assert.deepEqual(await app.exec('return window.__seen;'), [b, 'c', 'd']);
    // Still one window on the display, at the size of the first launch.
    assert.equal((await app.driver.windowHandles()).length, 1);
    assert.equal((await app.windowsNamed('^tarvoviewer$')).length, 1);
    const rect = await app.driver.windowRect();
    assert.deepEqual([rect.width, rect.height], [900, 600]);
  });
});
