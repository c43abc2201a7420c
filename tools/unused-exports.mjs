#!/usr/bin/env node
// Lists the exports of viewer/src that no other module imports, and fails when there are any.
// An export only its own file uses should lose its `export`; one nothing uses should go.
// Test files count as importers: a pure module is tested through its exports. A module loaded
// through import.meta.glob counts its exports used when the loading module names them (in a string
// or as a property of the interface it reads the loaded module through).
// The end-to-end tests (tests/e2e) reach into built or bundled modules by name, so an export whose
// name such a test spells out counts as used.
// Usage: node tools/unused-exports.mjs [viewer-dir]
import { readFileSync, readdirSync } from 'node:fs';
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

const used = new Set(); // every symbol an import reaches, re-exports on the way included
const wholeModules = new Set(); // modules imported as a namespace, by import() or export *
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

for (const file of ownFiles) visit(file, file);

// Every identifier the end-to-end tests spell out.
const e2eDir = path.join(viewerDir, '..', 'tests', 'e2e');
const e2eNames = new Set();
for (const entry of readdirSync(e2eDir, { recursive: true, withFileTypes: true })) {
  if (!entry.isFile() || !entry.name.endsWith('.mjs')) continue;
  const text = readFileSync(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8');
  for (const [name] of text.matchAll(/[A-Za-z_$][\w$]*/g)) e2eNames.add(name);
}

const unused = [];
for (const file of ownFiles) {
  if (/(^|\/)main\.ts$/.test(file.fileName) || file.fileName.endsWith('.test.ts')) continue;
  const moduleSymbol = checker.getSymbolAtLocation(file);
  if (!moduleSymbol || wholeModules.has(moduleSymbol)) continue;
  const named = globbed.get(path.resolve(file.fileName));
  for (const exported of checker.getExportsOfModule(moduleSymbol)) {
    if (used.has(exported) || named?.has(exported.name) || e2eNames.has(exported.name)) continue;
    const decl = exported.declarations?.[0];
    const line = decl ? file.getLineAndCharacterOfPosition(decl.getStart()).line + 1 : 1;
    unused.push(`${path.relative(viewerDir, file.fileName)}:${line} ${exported.name}`);
  }
}

if (unused.length) {
  console.error('Exports no other module imports (drop the `export`, or the code if nothing uses it):');
  for (const row of unused.sort()) console.error(`  ${row}`);
  process.exit(1);
}
console.log(`unused-exports: ${ownFiles.length} modules, every export imported`);
