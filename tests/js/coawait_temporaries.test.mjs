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

// Statements (up to ';' or '{' at depth 0) that hold co_await and a lambda introducer.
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
    if (/\[[^\]\[]*\]\s*(\([^)]*\)\s*)?(mutable\s*)?(->[^{]*)?\{/.test(statement)) {
      hits.push(code.slice(0, m.index).split('\n').length);
    }
  }
  return hits;
}

test('no lambda expression inside a co_await full expression', () => {
  const problems = [];
  for (const dir of ['src', 'tests', 'bench']) {
    for (const file of sources(join(root, dir))) {
      for (const line of offending(readFileSync(file, 'utf8'))) problems.push(`${relative(root, file)}:${line}`);
    }
  }
  assert.deepEqual(problems, []);
});
