#!/usr/bin/env node
// Fails when a production function, C++ or TypeScript, is 90 lines long or longer. A function
// that long does several jobs; the lines are counted from its first line to its closing brace,
// nested closures included, so a long closure counts against the function holding it.
// Tests, benchmarks and fuzz targets are not production code and are not counted.
// C++ functions are found by universal-ctags (their end lines); TypeScript ones by the compiler.
// Usage: node tools/function-lengths.mjs [--list N]
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const LIMIT = 90;
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const cppFolders = ['pubcore/src', 'pubcore/include', 'src', 'tools'];
const isTestPath = (p) => /(^|\/)(tests?|fuzz)\//.test(p) || /(_test|\.test)\.[a-z]+$/.test(p);

function cppFunctions() {
  const ctags = ['ctags-universal', 'ctags'].find((name) => {
    try {
      return execFileSync(name, ['--version'], { encoding: 'utf8' }).includes('Universal Ctags');
    } catch {
      return false;
    }
  });
  if (!ctags) throw new Error('universal-ctags is needed (scripts/setup installs it)');
  const out = execFileSync(
    ctags,
    ['--languages=C++', '--map-C++=+.hpp', '--c++-kinds=f', '--fields=+ne', '-R', '-f', '-', ...cppFolders],
    { cwd: root, encoding: 'utf8', maxBuffer: 64 << 20 },
  );
  const found = [];
  for (const line of out.split('\n')) {
    const cols = line.split('\t');
    if (cols.length < 4 || isTestPath(cols[1])) continue;
    const field = (key) => cols.find((c) => c.startsWith(`${key}:`))?.slice(key.length + 1);
    const start = Number(field('line'));
    const end = Number(field('end'));
    if (start && end) found.push({ where: `${cols[1]}:${start}`, name: cols[0], lines: end - start + 1 });
  }
  return found;
}

function tsFiles(dir) {
  const files = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) files.push(...tsFiles(p));
    else if (/\.ts$/.test(entry.name) && !/\.(test|d)\.ts$/.test(entry.name)) files.push(p);
  }
  return files;
}

function tsFunctions() {
  const viewer = path.join(root, 'viewer');
  const ts = createRequire(path.join(viewer, 'package.json'))('typescript');
  const found = [];
  for (const file of tsFiles(path.join(viewer, 'src'))) {
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
    const lineOf = (pos) => source.getLineAndCharacterOfPosition(pos).line + 1;
    const visit = (node) => {
      if (ts.isFunctionLike(node) && node.body) {
        const start = lineOf(node.getStart(source));
        found.push({
          where: `${path.relative(root, file)}:${start}`,
          name: node.name ? node.name.getText(source) : '(anonymous)',
          lines: lineOf(node.end) - start + 1,
        });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found;
}

const all = [...cppFunctions(), ...tsFunctions()].sort((a, b) => b.lines - a.lines);
const listAt = process.argv.indexOf('--list');
if (listAt >= 0) {
  for (const f of all.slice(0, Number(process.argv[listAt + 1]) || 20))
    console.log(`${f.lines}\t${f.where}\t${f.name}`);
}
const tooLong = all.filter((f) => f.lines >= LIMIT);
for (const f of tooLong) console.error(`${f.where}: ${f.name} is ${f.lines} lines (limit ${LIMIT - 1})`);
if (tooLong.length) process.exit(1);
