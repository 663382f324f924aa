// g++ 12 destroys a lambda or braced aggregate written inside a full expression that contains
// co_await twice (captures freed twice, shared pointers losing references). This scan keeps
// such expressions out of the tree: bind the value to a named local first.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = new URL('../..', import.meta.url).pathname;

function* sources(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) yield* sources(path);
    else if (/\.(cpp|hpp)$/.test(name)) yield path;
  }
}

// A lambda expression: introducer, optional parameters, mutable and return type, then its body.
const lambda = /\[[^\]\[]*\]\s*(\([^)]*\)\s*)?(mutable\s*)?(->[^{]*)?\{/;
// A braced aggregate: a type name (qualified, maybe with template arguments) right before '{',
// or a non-empty braced list given as an argument or assigned. Keywords that open a block are not
// type names.
const typedBraces = /\b(?!(?:else|do|try|const|mutable|noexcept|override)\b)[A-Za-z_][\w:]*(<[^;{}]*>)?\s*\{/;
const bareBraces = /[(,=]\s*\{\s*[^\s}]/;

function braced(statement) {
  // Type names before a lambda body are its return type: the lambda rule already covers those.
  if (lambda.test(statement)) return false;
  return typedBraces.test(statement) || bareBraces.test(statement);
}

// Statements (up to ';' or '{' at depth 0) that hold co_await and a lambda or braced aggregate.
function offending(text) {
  const code = text.replace(/\/\/.*$/gm, '').replace(/"(?:\\.|[^"\\\n])*"/g, '""');
  const hits = [];
  const re = /co_await/g;
  let m;
  while ((m = re.exec(code))) {
    let start = m.index;
    while (start > 0 && !';{}'.includes(code[start - 1])) start--;
    let end = m.index;
    let depth = 0;
    for (; end < code.length; end++) {
      const c = code[end];
      if (c === '(' || c === '[') depth++;
      else if (c === ')' || c === ']') depth--;
      else if (c === ';' && depth <= 0) break;
    }
    const statement = code.slice(start, end);
    if (lambda.test(statement) || braced(statement)) {
      hits.push(code.slice(0, m.index).split('\n').length);
    }
  }
  return hits;
}

test('the scan finds lambdas and braced aggregates, and only those', () => {
  const cases = [
    ['co_await run(std::move(job));', false],
    ['auto r = co_await base::blocking(std::move(fn));', false],
    ['co_await f(std::string("x"), 3);', false],
    ['if (co_await ready()) { return; }', false],
    ['co_await chat({}, {}, settings(""));', false],
    ['co_await base::blocking([x] { return x; });', true],
    ['co_await base::blocking([x]() mutable -> int { return x; });', true],
    ['co_await send(Options{1, 2});', true],
    ['co_await send(std::vector<int>{1, 2});', true],
    ['auto r = co_await send({1, 2});', true],
    ['co_await send(a, {.retries = 2});', true],
  ];
  for (const [statement, flagged] of cases) {
    assert.equal(offending(statement).length > 0, flagged, statement);
  }
});

test('no lambda expression or braced aggregate inside a co_await full expression', () => {
  const problems = [];
  for (const dir of ['src', 'tests', 'bench']) {
    for (const file of sources(join(root, dir))) {
      for (const line of offending(readFileSync(file, 'utf8'))) problems.push(`${relative(root, file)}:${line}`);
    }
  }
  assert.deepEqual(problems, []);
});
