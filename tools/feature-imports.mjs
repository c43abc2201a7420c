#!/usr/bin/env node
// Fails when a module of the page reaches around the seam its features meet at. Features meet
// only through features.ts and the page state (state.ts): a feature imports no other feature and
// not the shell; a view imports no feature and not the shell; a shared leaf imports only shared
// leaves. Imports of types count: a type a leaf needs from a view belongs in a leaf.
// Tests (*.test.ts, testutil.ts) may reach anywhere.
// Usage: node tools/feature-imports.mjs [viewer-dir]
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// What each part of viewer/src is; a path not named here (a file or folder) is a shared leaf.
// Each feature is one or more folders that may import one another.
const PARTS = [
  { part: 'shell', paths: ['main.ts', 'shell.ts', 'library.ts'] },
  { part: 'view', paths: ['epub', 'pdf', 'media'] },
  { part: 'feature', name: 'navigation', paths: ['nav', 'pages', 'scroll'] },
  { part: 'feature', name: 'highlights', paths: ['highlights'] },
  { part: 'feature', name: 'read-aloud', paths: ['tts'] },
];

// Which parts each part may import (besides itself).
const MAY_IMPORT = {
  shell: ['shell', 'view', 'feature', 'leaf'],
  feature: ['view', 'leaf'],
  view: ['view', 'leaf'],
  leaf: ['leaf'],
};

const here = path.dirname(fileURLToPath(import.meta.url));
const viewerDir = path.resolve(process.argv[2] ?? path.join(here, '..', 'viewer'));
const srcDir = path.join(viewerDir, 'src');

/** The part a module of src/ (path relative to src/, with "/") belongs to. */
function partOf(rel) {
  const top = rel.split('/')[0];
  for (const p of PARTS) {
    if (p.paths.includes(top) || p.paths.includes(rel)) return { part: p.part, name: p.name ?? p.part };
  }
  return { part: 'leaf', name: 'leaf' };
}

/** Why importing `to` from `from` breaks the rule, or null when it may. */
function refusal(from, to) {
  const a = partOf(from);
  const b = partOf(to);
  if (a.part === 'feature' && b.part === 'feature') {
    return a.name === b.name ? null : `the ${a.name} feature imports the ${b.name} feature`;
  }
  if (MAY_IMPORT[a.part].includes(b.part)) return null;
  return `a ${a.part} module imports ${b.part === 'feature' ? `the ${b.name} feature` : `a ${b.part} module`}`;
}

const isTest = (rel) => /\.test\.ts$/.test(rel) || rel === 'testutil.ts';

function modules(dir, prefix = '') {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const rel = prefix + entry.name;
    if (entry.isDirectory()) out.push(...modules(path.join(dir, entry.name), rel + '/'));
    else if (/\.ts$/.test(entry.name) && !/\.d\.ts$/.test(entry.name)) out.push(rel);
  }
  return out;
}

// Static imports and exports with a source, `import type` included, dynamic import() and
// import.meta.glob patterns.
const IMPORT =
  /(?:^|[^.\w])(?:import|export)\s[^'"`;]*?from\s*['"]([^'"]+)['"]|import\s*\(\s*['"]([^'"]+)['"]|import\.meta\.glob(?:<[^>]*>)?\(\s*\[?\s*((?:['"][^'"]+['"]\s*,?\s*)+)/g;

/** The relative specifiers a module's source imports. */
function importsOf(source) {
  const found = [];
  for (const m of source.matchAll(IMPORT)) {
    if (m[1]) found.push(m[1]);
    else if (m[2]) found.push(m[2]);
    else for (const s of m[3].matchAll(/['"]([^'"]+)['"]/g)) found.push(s[1]);
  }
  return found.filter((s) => s.startsWith('.'));
}

function resolve(fromRel, spec) {
  let rel = path.posix.normalize(path.posix.join(path.posix.dirname(fromRel), spec));
  if (!/\.ts$/.test(rel)) rel += '.ts';
  return rel;
}

function main() {
  const problems = [];
  for (const rel of modules(srcDir)) {
    if (isTest(rel)) continue;
    const source = readFileSync(path.join(srcDir, rel), 'utf8');
    for (const spec of importsOf(source)) {
      const target = resolve(rel, spec);
      if (target.startsWith('..')) continue;
      const why = refusal(rel, target);
      if (why) problems.push(`  src/${rel} imports ${spec}: ${why}`);
    }
  }
  if (problems.length) {
    console.error('Features meet only through features.ts and the page state (tools/feature-imports.mjs):');
    for (const p of problems) console.error(p);
    process.exit(1);
  }
  console.log('feature-imports: no feature reaches another feature or the shell');
}

main();
