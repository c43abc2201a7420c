// Serves the generated media and PDF publications beside the built page, with
// byte ranges (media elements seek by range), and starts a browser page on them.

import { after, before } from 'node:test';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { writeFixtures } from '../../../tools/make_media_fixtures.mjs';
import {
  distDir,
  freshStorage,
  installStandInBridge,
  launchBrowser,
  requireBuiltPage,
  startServer,
} from './harness.mjs';

const TYPES = {
  '.json': 'application/json',
  '.wav': 'audio/wav',
  '.png': 'image/png',
  '.pdf': 'application/pdf',
};

function fileRoute(file) {
  const data = readFileSync(file);
  const type = TYPES[extname(file)] ?? 'application/octet-stream';
  return (req, res) => {
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    res.setHeader('Accept-Ranges', 'bytes');
    res.setHeader('Content-Type', type);
    if (m && (m[1] !== '' || m[2] !== '')) {
      let start = m[1] === '' ? data.length - Number(m[2]) : Number(m[1]);
      let end = m[1] === '' || m[2] === '' ? data.length - 1 : Math.min(Number(m[2]), data.length - 1);
      start = Math.max(0, start);
      if (start > end || start >= data.length) {
        res.writeHead(416, { 'Content-Range': `bytes */${data.length}` });
        return res.end();
      }
      res.writeHead(206, {
        'Content-Range': `bytes ${start}-${end}/${data.length}`,
        'Content-Length': end - start + 1,
      });
      return res.end(data.subarray(start, end + 1));
    }
    res.writeHead(200, { 'Content-Length': data.length });
    res.end(data);
  };
}

/**
 * Generates the fixtures into a fresh folder and starts a server on the built
 * page with them under /audio/, /comic/, /locked/ and /pdfbook/ (the last only
 * when the build does not embed its own).
 */
async function startMediaServer() {
  requireBuiltPage();
  const dir = writeFixtures(mkdtempSync(join(tmpdir(), 'tarvo-media-')));
  const routes = {};
  for (const pub of readdirSync(dir)) {
    if (pub === 'pdfbook' && existsSync(join(distDir, 'pdfbook', 'manifest.json'))) continue;
    for (const name of readdirSync(join(dir, pub))) routes[`/${pub}/${name}`] = fileRoute(join(dir, pub, name));
  }
  const server = await startServer({ routes });
  return {
    ...server,
    dir,
    async close() {
      await server.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A page with the stand-in bridge, opened on a manifest. Web storage starts
 * empty for each such page (reloads keep it). `init` runs before the page's script.
 */
async function openOn(browser, server, manifest, answers = {}, init = null) {
  const page = await browser.newPage();
  await freshStorage(page);
  if (init) await page.addInitScript(init);
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await installStandInBridge(page, { answers: { initial_deep_link: null, annots_load: null, ...answers } });
  await page.goto(server.url(`/?manifest=${encodeURIComponent(manifest)}`));
  return { page, errors };
}

/**
 * The media server and a browser (`viewport` as for launchBrowser) for the tests of the enclosing
 * suite, closed after them. `site.open(manifest, answers, init)`: a page opened as openOn opens it.
 */
export function mediaSiteForTests(viewport = {}) {
  let server;
  let browser;
  before(async () => {
    server = await startMediaServer();
    browser = await launchBrowser(viewport);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return { open: (manifest, answers, init) => openOn(browser, server, manifest, answers, init) };
}
