// The web process that renders the page and book content runs inside WebKit's sandbox: it has
// its own mount namespace, in which a file the test placed in the private home does not exist,
// while the program itself sees it. Read from the outside through /proc/PID/root, which shows a
// process's own view of the file system.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { it } from 'node:test';

import { describeApp, programForTests, programPath } from '../harness/app.mjs';
import { descendants } from '../harness/processes.mjs';

describeApp('the web process sandbox', () => {
  const running = programForTests({ args: ['--size', '900x600'] });

  it("keeps the user's private files out of the web process's view", async () => {
    const { app } = running;
    const secret = path.join(app.home.HOME, 'private', 'note.txt');
    fs.mkdirSync(path.dirname(secret), { recursive: true });
    fs.writeFileSync(secret, 'not for web content');
    await app.open('/index.html');
    await app.waitFor("document.readyState === 'complete' && !!document.getElementById('status')", 20000);

    const procs = descendants(app.child.pid);
    const program = procs.find((p) => p.cmd.startsWith(programPath()));
    const web = procs.filter((p) => /WebKitWebProcess/.test(p.cmd) && !/^\S*bwrap/.test(p.cmd));
    assert.ok(program, JSON.stringify(procs));
    assert.ok(web.length > 0, `no web process among ${JSON.stringify(procs)}`);
    assert.match(app.logText(), /web process sandbox: on/);

    // The program sees the file; each web process lives in a mount namespace of its own where
    // neither the file nor the private home exists.
    assert.equal(fs.readFileSync(`/proc/${program.pid}/root${secret}`, 'utf8'), 'not for web content');
    const ownNs = fs.readlinkSync(`/proc/${program.pid}/ns/mnt`);
    for (const { pid } of web) {
      assert.notEqual(fs.readlinkSync(`/proc/${pid}/ns/mnt`), ownNs, `web process ${pid} shares the program's mounts`);
      assert.equal(fs.existsSync(`/proc/${pid}/root${secret}`), false, `web process ${pid} can see ${secret}`);
      assert.equal(fs.existsSync(`/proc/${pid}/root${path.dirname(secret)}`), false);
    }
    // And the page it renders still works.
    assert.equal(await app.exec('return typeof window.__TARVO__.invoke;'), 'function');
  });
});
