#!/usr/bin/env node
// Lists the exports of viewer/src that no other production module imports, and fails when there
// are any. Only production modules count as importers: code that only a test calls is dead code
// its test keeps alive, so it goes with its test (a behaviour worth testing is reached the way the
// program reaches it). A unit test may still import a helper its own module uses; an export no
// other module imports at all should lose its `export`. Test support (`*.test.ts`, `testutil.ts`) is checked the other way round: its
// exports count as used when a test imports them. A module loaded through import.meta.glob counts
// its exports used when the loading module names them (in a string or as a property of the
// interface it reads the loaded module through).
// One export is a seam on purpose: `setBridge`, through which tests put a recording stand-in in
// place of the native program, the one outside party the page talks to.
// Usage: node tools/unused-exports.mjs [viewer-dir]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const viewerDir = path.resolve(process.argv[2] ?? path.join(here, '..', 'viewer'));
const require = createRequire(path.join(viewerDir, 'package.json'));
const ts = require('typescript');

const config = ts.getParsedCommandLineOfConfigFile(
  path.join(viewerDir, 'tsconfig.json'),
  {},
  {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (d) => {
      throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    },
  },
);
const program = ts.createProgram(config.fileNames, config.options);
const checker = program.getTypeChecker();
const srcDir = path.join(viewerDir, 'src') + path.sep;
const ownFiles = program.getSourceFiles().filter((f) => path.resolve(f.fileName).startsWith(srcDir));
const isTestFile = (f) => /\.test\.ts$/.test(f.fileName);
const TEST_SEAMS = new Set(['src/bridge.ts setBridge']);
const isTestSupport = (f) => isTestFile(f) || /(^|\/)testutil\.ts$/.test(f.fileName);

let used; // every symbol an import reaches, re-exports on the way included
let wholeModules; // modules imported as a namespace, by import() or export *
const globbed = new Map(); // file name -> names the globbing module spells out in strings

// Marks the import binding and each re-export it passes through up to the declaration.
function markChain(symbol) {
  for (let s = symbol; s && !used.has(s);) {
    used.add(s);
    if (!(s.flags & ts.SymbolFlags.Alias)) break;
    s = checker.getImmediateAliasedSymbol(s);
  }
}

function moduleOf(specifier) {
  return checker.getSymbolAtLocation(specifier);
}

function exportNamed(moduleSymbol, name) {
  return checker.getExportsOfModule(moduleSymbol).find((s) => s.escapedName === name);
}

function visitImport(node) {
  const moduleSymbol = moduleOf(node.moduleSpecifier);
  const clause = node.importClause;
  if (!moduleSymbol || !clause) return;
  if (clause.name) markChain(exportNamed(moduleSymbol, 'default'));
  const bindings = clause.namedBindings;
  if (bindings && ts.isNamespaceImport(bindings)) wholeModules.add(moduleSymbol);
  else if (bindings)
    for (const el of bindings.elements) markChain(exportNamed(moduleSymbol, (el.propertyName ?? el.name).text));
}

function visitGlob(file, call) {
  const patterns = call.arguments[0];
  const list = patterns && ts.isArrayLiteralExpression(patterns) ? patterns.elements : [patterns];
  const names = new Set();
  const collect = (n) => {
    if (ts.isStringLiteral(n) || ts.isIdentifier(n)) names.add(n.text);
    ts.forEachChild(n, collect);
  };
  collect(file);
  for (const p of list) {
    if (p && ts.isStringLiteral(p) && !p.text.includes('*')) {
      globbed.set(path.resolve(path.dirname(file.fileName), p.text), names);
    }
  }
}

function visit(file, node) {
  if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
    visitImport(node);
  } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && !node.exportClause) {
    const moduleSymbol = moduleOf(node.moduleSpecifier);
    if (moduleSymbol) wholeModules.add(moduleSymbol);
  } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
    const moduleSymbol = node.arguments[0] && moduleOf(node.arguments[0]);
    if (moduleSymbol) wholeModules.add(moduleSymbol);
  } else if (ts.isCallExpression(node) && node.expression.getText(file).startsWith('import.meta.glob')) {
    visitGlob(file, node);
  } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
    const moduleSymbol = moduleOf(node.argument.literal);
    const q = node.qualifier;
    if (moduleSymbol && q) markChain(exportNamed(moduleSymbol, (ts.isIdentifier(q) ? q : q.left).escapedText));
    else if (moduleSymbol) wholeModules.add(moduleSymbol);
  }
  ts.forEachChild(node, (child) => visit(file, child));
}

// What `importers` reach: the symbols their imports name, the modules they take whole and the
// names a globbing module spells out.
function reachedBy(importers) {
  used = new Set();
  wholeModules = new Set();
  globbed.clear();
  for (const file of importers) visit(file, file);
  return { used, wholeModules, globbed: new Map(globbed) };
}

function isReached(reach, moduleSymbol, exported, fileName) {
  return (
    reach.wholeModules.has(moduleSymbol) ||
    reach.used.has(exported) ||
    Boolean(reach.globbed.get(path.resolve(fileName))?.has(exported.name))
  );
}

// Whether the file that declares `exported` uses it itself, outside its declaration and export.
function usedInOwnFile(file, exported) {
  const names = new Set((exported.declarations ?? []).map((d) => d.name).filter(Boolean));
  let found = false;
  const look = (node) => {
    if (found) return;
    if (ts.isIdentifier(node) && node.text === exported.name && !names.has(node)) {
      const parent = node.parent;
      if (!(ts.isExportSpecifier(parent) && parent.parent.parent.moduleSpecifier === undefined)) {
        const s = checker.getSymbolAtLocation(node);
        if (s && (s === exported || checker.getExportSymbolOfSymbol(s) === exported)) found = true;
      }
    }
    ts.forEachChild(node, look);
  };
  look(file);
  return found;
}

// The exports of `checked` that `live` does not import. One that its own file uses may stay
// exported for a test (`tests`) to reach; one that no code of `live` uses at all is dead.
function unusedExports(live, tests, checked) {
  const fromLive = reachedBy(live);
  const fromTests = reachedBy(tests);
  const rows = [];
  for (const file of checked) {
    const moduleSymbol = checker.getSymbolAtLocation(file);
    if (!moduleSymbol) continue;
    for (const exported of checker.getExportsOfModule(moduleSymbol)) {
      if (isReached(fromLive, moduleSymbol, exported, file.fileName)) continue;
      const tested = isReached(fromTests, moduleSymbol, exported, file.fileName);
      const local = usedInOwnFile(file, exported);
      const where = path.relative(viewerDir, file.fileName);
      if ((local || TEST_SEAMS.has(`${where} ${exported.name}`)) && tested) continue;
      const why = local
        ? 'only its own file uses it: drop the `export`'
        : exported.flags & ts.SymbolFlags.Alias
          ? 'a re-export: import it from where it is declared'
          : tested
            ? 'only tests use it: remove it with its test'
            : 'nothing uses it: remove it';
      const decl = exported.declarations?.[0];
      const line = decl ? file.getLineAndCharacterOfPosition(decl.getStart()).line + 1 : 1;
      rows.push(`${where}:${line} ${exported.name} (${why})`);
    }
  }
  return rows;
}

const tests = ownFiles.filter(isTestFile);
const support = ownFiles.filter((f) => isTestSupport(f) && !isTestFile(f));
const production = ownFiles.filter((f) => !isTestSupport(f));
const unused = [
  ...unusedExports(
    production,
    tests,
    production.filter((f) => !/(^|\/)main\.ts$/.test(f.fileName)),
  ),
  ...unusedExports(tests, [], support),
];

if (unused.length) {
  console.error('Exports no other production module imports:');
  for (const row of unused.sort()) console.error(`  ${row}`);
  process.exit(1);
}
console.log(`unused-exports: ${ownFiles.length} modules, every export imported`);
