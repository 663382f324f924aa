// Installing as a dependency: what a project sees before the add-on is built, and when the
// system lacks what the build needs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const root = new URL('../..', import.meta.url).pathname;

function scratch(t) {
  const dir = mkdtempSync(join(tmpdir(), 'tolvo-package-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('an ES module imports both classes by name through the package name', (t) => {
  // A project with this package linked in as its dependency, as npm would place it.
  const dir = scratch(t);
  mkdirSync(join(dir, 'node_modules'));
  symlinkSync(root, join(dir, 'node_modules', 'tolvo'), 'dir');
  writeFileSync(join(dir, 'app.mjs'), `
import * as whole from 'tolvo';
import tolvo, { TolvoSdk, TolvoConfig } from 'tolvo';
const sdk = new TolvoSdk(new TolvoConfig());
console.log(JSON.stringify({
  names: Object.keys(whole).sort(),
  same: TolvoSdk === tolvo.TolvoSdk && TolvoConfig === tolvo.TolvoConfig,
  sdk: sdk instanceof TolvoSdk,
}));
`);
  const r = spawnSync(process.execPath, ['app.mjs'], { cwd: dir, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), { names: ['TolvoConfig', 'TolvoSdk', 'default'], same: true, sdk: true });
});

test('require before a build says how to build', (t) => {
  const dir = scratch(t);
  copyFileSync(join(root, 'index.js'), join(dir, 'index.js'));
  const env = { ...process.env };
  delete env.TOLVO_ADDON;
  const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(join(dir, 'index.js'))})`], { env, encoding: 'utf8' });
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /tolvo: the native add-on is not built/);
  assert.match(r.stderr, /npm run build/);
  assert.match(r.stderr, /npm rebuild tolvo/);
});

test('the install step names the Debian packages that are missing', (t) => {
  // A package layout (no tests/ folder) on a system whose PATH lacks pkg-config, and has a build
  // tool for CMake or none: CMake needs ninja or make.
  const cases = [
    { tools: [], missing: 'make pkg-config' },
    { tools: ['ninja'], missing: 'pkg-config' },
    { tools: ['make'], missing: 'pkg-config' },
  ];
  for (const c of cases) {
    const dir = scratch(t);
    mkdirSync(join(dir, 'scripts'));
    copyFileSync(join(root, 'scripts/install.sh'), join(dir, 'scripts/install.sh'));
    const bin = join(dir, 'bin');
    mkdirSync(bin);
    for (const tool of ['bash', 'dirname', 'g++', 'cmake']) {
      const found = spawnSync('bash', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim();
      if (found) symlinkSync(found, join(bin, tool));
    }
    // Found on the PATH is all the check asks of a build tool: the step stops before it builds.
    for (const tool of c.tools) writeFileSync(join(bin, tool), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    const r = spawnSync(join(bin, 'bash'), [join(dir, 'scripts/install.sh')], {
      env: { PATH: bin },
      encoding: 'utf8',
    });
    assert.equal(r.status, 1, `with ${c.tools.join(' ') || 'no build tool'}`);
    assert.equal(
      r.stderr.trim(),
      `tolvo: cannot build the native add-on; install the missing system packages and reinstall: apt-get install ${c.missing}`,
      `with ${c.tools.join(' ') || 'no build tool'}`,
    );
  }
});
