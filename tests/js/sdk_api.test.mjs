// The TolvoSdk class itself: its shape, the constructor, the synchronous argument checks of every
// method, the rejections before init, and what init does with the environment.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync, existsSync } from 'node:fs';
import path from 'node:path';
import { addon } from './addon.mjs';
import { TolvoSdk, TolvoConfig, sandbox, configFor, readySdk } from './sdk_support.mjs';

const UNWRAP = 'Failed to unwrap exclusive reference of `TolvoSDK` type from napi value';
const RECOVER = 'Failed to recover `TolvoConfig` type from napi value';

const METHODS = ['abort', 'activeSessionId', 'addAssistantMessage', 'addUserMessage', 'cancelAllConfirmations',
  'closeSession', 'compactContext', 'contextTokenCount', 'createSession', 'currentModel', 'currentPersona',
  'deleteSession', 'getStatus', 'hasPendingConfirmations', 'hasProjectDocumentation', 'init', 'initProject',
  'isAbortRequested', 'isDirty', 'latestSession', 'listPersonas', 'listSessions', 'listTools', 'needsCompression',
  'process', 'processWithHistory', 'respondToConfirmation', 'resumeSession', 'saveSession', 'sessionToHistory',
  'setPersona', 'switchModel'];

// Well-formed arguments for every method that takes some.
const GOOD_ARGS = {
  addAssistantMessage: ['a'],
  addUserMessage: ['u'],
  deleteSession: ['00000000-0000-4000-8000-000000000000'],
  process: ['hi', () => {}],
  processWithHistory: ['hi', [], () => {}],
  respondToConfirmation: ['id', true],
  resumeSession: ['00000000-0000-4000-8000-000000000000'],
  setPersona: ['coder'],
  switchModel: ['m'],
};

test('exports exactly the two classes; TolvoSdk has its 32 methods in name order', () => {
  assert.deepEqual(Object.keys(addon).sort(), ['TolvoConfig', 'TolvoSdk']);
  const names = Object.getOwnPropertyNames(TolvoSdk.prototype).filter((n) => n !== 'constructor');
  assert.deepEqual(names, METHODS);
  for (const n of names) {
    const d = Object.getOwnPropertyDescriptor(TolvoSdk.prototype, n);
    assert.ok(d.writable && d.enumerable && d.configurable, n);
  }
  sandbox();
  assert.equal(Object.keys(new TolvoSdk(new TolvoConfig())).length, 0);
});

test('the constructor takes only a TolvoConfig', () => {
  sandbox();
  const sdk = new TolvoSdk(new TolvoConfig());
  const cases = [
    ['no argument', []],
    ['undefined', [undefined]],
    ['a plain object', [{}]],
    ['a number', [5]],
    ['a TolvoSdk', [sdk]],
  ];
  for (const [name, args] of cases) {
    assert.throws(() => new TolvoSdk(...args), (e) => e.message === RECOVER && e.code === 'InvalidArg', name);
  }
  assert.ok(new TolvoSdk(TolvoConfig.fromEnv(), 'extra') instanceof TolvoSdk);
  assert.throws(() => TolvoSdk(new TolvoConfig()), TypeError);
});

test('every method before init rejects with the not-initialised text', async () => {
  sandbox();
  const sdk = new TolvoSdk(new TolvoConfig());
  for (const name of METHODS.filter((n) => n !== 'init')) {
    const err = await sdk[name](...(GOOD_ARGS[name] ?? [])).then(() => null, (e) => e);
    assert.ok(err, `${name} resolved`);
    const text = name === 'createSession' ? 'SDK not initialized. Call init() first.' : 'SDK not initialized';
    assert.equal(err.message, text, name);
    assert.equal(err.code, 'GenericFailure', name);
  }
});

test('wrong receivers and wrong arguments throw synchronously, returning no promise', () => {
  sandbox();
  const sdk = new TolvoSdk(new TolvoConfig());
  const config = new TolvoConfig();
  for (const name of METHODS) {
    for (const receiver of [config, {}, Object.create(TolvoSdk.prototype)]) {
      assert.throws(() => TolvoSdk.prototype[name].apply(receiver, GOOD_ARGS[name] ?? []),
        (e) => e.message === UNWRAP && e.code === 'InvalidArg', name);
    }
  }
  const cases = [
    // method, arguments, code, message (a RegExp or exact text)
    ['addUserMessage', [], 'StringExpected', /undefined/],
    ['addAssistantMessage', [3], 'StringExpected', /number 3/],
    ['resumeSession', [42], 'StringExpected', /number 42/],
    ['deleteSession', [true], 'StringExpected', /boolean true/],
    ['setPersona', [{ a: 1 }], 'StringExpected', /object \{"a":1\}/],
    ['switchModel', [function named() {}], 'StringExpected', /function named/],
    ['respondToConfirmation', [1, true], 'StringExpected', /number 1/],
    ['respondToConfirmation', ['id', 'true'], 'BooleanExpected', /boolean/],
    ['respondToConfirmation', ['id'], 'BooleanExpected', /boolean/],
    ['process', [1, () => {}], 'StringExpected', /number 1/],
    ['process', ['hi'], 'InvalidArg', 'Expected a function (the event callback), received undefined'],
    ['process', ['hi', 'not a function'], 'InvalidArg', /^Expected a function \(the event callback\), received string "not a function"$/],
    ['processWithHistory', ['hi', {}, () => {}], 'InvalidArg', 'Given napi value is not an array'],
    ['processWithHistory', ['hi', [{ content: 'x' }], () => {}], 'InvalidArg', 'Missing field `role`'],
    ['processWithHistory', ['hi', [{ role: 'user' }], () => {}], 'InvalidArg', 'Missing field `content`'],
    ['processWithHistory', ['hi', [{}], () => {}], 'InvalidArg', 'Missing field `role`'],
    ['processWithHistory', ['hi', [5], () => {}], 'InvalidArg', 'Missing field `role`'],
    ['processWithHistory', ['hi', [null], () => {}], 'ObjectExpected', /on JsHistoryMessage\.role$/],
    ['processWithHistory', ['hi', [{ role: 'user', content: 'ok' }, { role: 'user' }], () => {}], 'InvalidArg', 'Missing field `content`'],
    ['processWithHistory', ['hi', [{ role: 1, content: 'x' }], () => {}], 'StringExpected', /on JsHistoryMessage\.role$/],
    ['processWithHistory', ['hi', [{ role: 'user', content: null }], () => {}], 'StringExpected', /on JsHistoryMessage\.content$/],
    ['processWithHistory', ['hi', [], 5], 'InvalidArg', 'Expected a function (the event callback), received number 5'],
  ];
  for (const [name, args, code, message] of cases) {
    let returned;
    assert.throws(() => {
      returned = sdk[name](...args);
    }, (e) => {
      assert.equal(e.code, code, `${name}(${JSON.stringify(args)})`);
      if (message instanceof RegExp) assert.match(e.message, message);
      else assert.equal(e.message, message);
      return true;
    });
    assert.equal(returned, undefined);
  }
  // Extra arguments are ignored.
  return sdk.isDirty(1, 2, 3).catch((e) => assert.equal(e.message, 'SDK not initialized'));
});

test('init without any API key succeeds; runs then find no provider', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  assert.deepEqual((await sdk.listTools()).sort(),
    ['bash', 'edit', 'glob', 'grep', 'read', 'web_fetch', 'web_search', 'write']);
  await assert.rejects(sdk.initProject(), {
    message: 'Failed to init project: LLM error: No provider found for model: claude-sonnet-4-6',
    code: 'GenericFailure',
  });
  await sdk.createSession();
  await assert.rejects(sdk.process('hi', () => {}), {
    message: 'Failed to process input: LLM error: No provider found for model: claude-sonnet-4-6',
    code: 'GenericFailure',
  });
  process.env.TOLVO_LLM_MODEL = 'gpt-x';
  await assert.rejects(sdk.process('hi', () => {}), { message: /No provider found for model: gpt-x$/ });
  await assert.rejects(sdk.switchModel('other'), { message: 'Failed to switch model: LLM error: No provider found for model: gpt-x' });
  delete process.env.TOLVO_LLM_MODEL;
  assert.equal(await sdk.currentModel(), 'claude-sonnet-4-6');
  assert.ok(existsSync(box.sessionsDir));
});

test('init fails with a storage error when the sessions path is a file; the old facade stays', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  const id = await sdk.createSession();
  mkdirSync(path.join(box.home, 'other'));
  process.env.HOME = path.join(box.home, 'other');
  mkdirSync(path.join(box.home, 'other', '.tolvo'));
  writeFileSync(path.join(box.home, 'other', '.tolvo', 'sessions'), 'not a folder');
  const err = await sdk.init().then(() => null, (e) => e);
  assert.match(err.message, /^Failed to initialize SDK: Storage error: /);
  assert.equal(err.code, 'GenericFailure');
  assert.equal(await sdk.activeSessionId(), id);
});

test('init with a configured persona that does not exist keeps the prompt manager\'s own choice', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  assert.equal(typeof (await sdk.currentPersona()), 'string');
});

test('the constructor copies the configuration; a later init uses that copy again', async () => {
  const box = sandbox();
  const config = configFor(box, (c) => {
    c.setModel('claude-a');
    c.setApiKey('k');
  });
  const sdk = new TolvoSdk(config);
  config.setModel('claude-b');
  await sdk.init();
  assert.equal(await sdk.currentModel(), 'claude-a');
  assert.deepEqual(await sdk.switchModel('claude-c'), { previousModel: 'claude-a', newModel: 'claude-c' });
  assert.equal(await sdk.currentModel(), 'claude-c');
  await sdk.init();
  assert.equal(await sdk.currentModel(), 'claude-a');
  assert.equal(config.getModel(), 'claude-b');
});
