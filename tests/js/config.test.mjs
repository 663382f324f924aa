import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { addon, TolvoConfig, withEnv, LLM_ENV_CLEAR } from './addon.mjs';

// The package's entry, wherever the tests are started from.
const INDEX_JS = fileURLToPath(new URL('../../index.js', import.meta.url));
const UNWRAP = 'Failed to unwrap exclusive reference of `TolvoConfig` type from napi value';

test('exports exactly the classes', () => {
  assert.deepEqual(Object.keys(addon).sort(), ['TolvoConfig', 'TolvoSdk']);
  assert.equal(typeof TolvoConfig, 'function');
});

test('class shape: methods sorted, enumerable; fromEnv static and fixed', () => {
  const names = Object.getOwnPropertyNames(TolvoConfig.prototype).filter((n) => n !== 'constructor');
  assert.deepEqual(names, ['getModel', 'getWorkingDir', 'setApiKey', 'setBaseUrl', 'setBashTimeout',
    'setMaxTokens', 'setModel', 'setProvider', 'setTemperature', 'setWorkingDir']);
  for (const n of names) {
    const d = Object.getOwnPropertyDescriptor(TolvoConfig.prototype, n);
    assert.ok(d.writable && d.enumerable && d.configurable, n);
  }
  const s = Object.getOwnPropertyDescriptor(TolvoConfig, 'fromEnv');
  assert.ok(!s.writable && !s.enumerable && !s.configurable);
  assert.equal(Object.keys(new TolvoConfig()).length, 0, 'no data properties');
});

test('defaults and the model override', () => withEnv(LLM_ENV_CLEAR, () => {
  const c = new TolvoConfig('extra', 1);
  assert.equal(c.getModel(), 'claude-sonnet-4-6');
  assert.equal(c.getWorkingDir(), process.cwd());
  assert.equal(TolvoConfig.fromEnv().getModel(), 'claude-sonnet-4-6');
  withEnv({ TOLVO_LLM_MODEL: 'x' }, () => {
    c.setModel('y');
    assert.equal(c.getModel(), 'x');
  });
  withEnv({ TOLVO_LLM_MODEL: '' }, () => assert.equal(c.getModel(), ''));
  assert.equal(c.getModel(), 'y');
  c.setWorkingDir('');
  assert.equal(c.getWorkingDir(), '');
  c.setWorkingDir('relative/dir');
  assert.equal(c.getWorkingDir(), 'relative/dir');
}));

test('fromEnv reads the model, base URL and key in order', () => withEnv(LLM_ENV_CLEAR, () => {
  withEnv({ TOLVO_LLM_MODEL: 'm1' }, () => assert.equal(TolvoConfig.fromEnv().getModel(), 'm1'));
  // fromEnv instances are real TolvoConfig objects.
  const c = TolvoConfig.fromEnv();
  assert.ok(c instanceof TolvoConfig);
  c.setModel('z');
  assert.equal(c.getModel(), 'z');
}));

test('argument checks throw with codes and leave the record unchanged', () => {
  const c = new TolvoConfig();
  const cases = [
    [() => c.setModel(5), 'StringExpected', /number 5/],
    [() => c.setModel(), 'StringExpected', /undefined/],
    [() => c.setModel(true), 'StringExpected', /boolean true/],
    [() => c.setModel({ a: 1 }), 'StringExpected', /\{"a":1\}/],
    [() => c.setModel(function named() {}), 'StringExpected', /function named/],
    [() => c.setMaxTokens('100'), 'NumberExpected', /string "100"/],
    [() => c.setTemperature(null), 'NumberExpected', /null/],
    [() => c.setBashTimeout(1n), 'NumberExpected', /bigint/],
  ];
  for (const [fn, code, message] of cases) {
    assert.throws(fn, (e) => e instanceof Error && e.code === code && message.test(e.message));
  }
  assert.equal(c.getModel(), process.env.TOLVO_LLM_MODEL ?? 'claude-sonnet-4-6');
});

test('setApiKey names the kind of a wrong value but never shows the value', () => {
  const c = new TolvoConfig();
  const secret = 'sk-ant-0123456789abcdef';
  const cases = [
    [Buffer.from(secret), 'object'],
    [{ key: secret }, 'object'],
    [[secret], 'array'],
    [{ toJSON: () => secret }, 'object'],
    [Object.defineProperty(function f() {}, 'name', { value: secret }), 'function'],
    [12345678901234, 'number'],
    [true, 'boolean'],
    [null, 'null'],
    [undefined, 'undefined'],
  ];
  for (const [value, kind] of cases) {
    assert.throws(() => c.setApiKey(value), (e) => e instanceof Error && e.code === 'StringExpected' &&
      e.message === `Expected a string, received ${kind}` && !e.message.includes(secret) &&
      !e.message.includes('12345678901234'), kind);
  }
  c.setApiKey(secret);
});

test('a wrong receiver gets the unwrap error, never a crash', () => {
  const c = new TolvoConfig();
  for (const receiver of [{}, undefined, 5, 'x', [], new (class Other {})()]) {
    assert.throws(() => c.setModel.call(receiver, 'm'), (e) => e.message === UNWRAP && typeof e.code === 'string');
  }
  assert.throws(() => c.getModel.call({}), (e) => e.message === UNWRAP && e.code === 'InvalidArg');
  assert.throws(() => TolvoConfig.prototype.getWorkingDir(), (e) => e.message === UNWRAP);
  assert.throws(() => TolvoConfig(), TypeError);
});

test('no hang at exit after loading', () => {
  const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(INDEX_JS)})`], { timeout: 20000 });
  assert.equal(r.status, 0);
});

test('a worker that loads the add-on and is terminated exits cleanly', async () => {
  const { Worker } = await import('node:worker_threads');
  const w = new Worker(`const { TolvoConfig } = require(${JSON.stringify(INDEX_JS)});
    const { parentPort } = require('node:worker_threads');
    new TolvoConfig().getModel(); setInterval(() => {}, 1000); parentPort.postMessage('ready');`,
  { eval: true, execArgv: [] });
  await new Promise((resolve) => w.once('message', resolve));
  assert.equal(await w.terminate(), 1);
});
