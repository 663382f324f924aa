// Shared pieces of the TolvoSdk tests: a private HOME and working directory per test process,
// the fake model server as the model service, scripted replies, and a run that collects events.
import { mkdtempSync, mkdirSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { isMainThread } from 'node:worker_threads';
import { addon, TolvoConfig } from './addon.mjs';
import { FakeModelServer, ScriptedResponse } from '../support/fake_model_server.mjs';

export const { TolvoSdk } = addon;
export { TolvoConfig, FakeModelServer, ScriptedResponse };

const ENGINE_VARS = ['TOLVO_LLM_API_KEY', 'ANTHROPIC_API_KEY', 'OPENAI_API_KEY', 'TOLVO_LLM_MODEL',
  'TOLVO_LLM_BASE_URL', 'TOLVO_LLM_MODE', 'TOLVO_LLM_TEMPERATURE', 'BRAVE_SEARCH_API_KEY'];

// Every sandbox goes when the test process ends, however its tests ended.
const sandboxes = [];
process.on('exit', () => {
  for (const root of sandboxes) rmSync(root, { recursive: true, force: true });
});

// A fresh folder with home/ and work/, made the current folder; HOME points at home/ (so sessions land in it) and the
// search back-end is the offline one. With a server (reset for the test), the engine talks to it
// with a test key.
export function sandbox(server) {
  const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolvo-sdk-')));
  sandboxes.push(root);
  const box = { root, home: path.join(root, 'home'), work: path.join(root, 'work') };
  mkdirSync(box.home);
  mkdirSync(box.work);
  for (const k of ENGINE_VARS) delete process.env[k];
  // The engine reads prompts from ./prompts: the caller's current folder must not supply them.
  if (isMainThread) process.chdir(root);
  process.env.HOME = box.home;
  process.env.TOLVO_SEARCH_PROVIDER = 'mock';
  if (server) {
    server.reset();
    process.env.TOLVO_LLM_BASE_URL = server.baseUrl;
    process.env.TOLVO_LLM_API_KEY = 'test-key';
  }
  box.sessionsDir = path.join(box.home, '.tolvo', 'sessions');
  return box;
}

export function configFor(box, configure) {
  const c = new TolvoConfig();
  c.setWorkingDir(box.work);
  configure?.(c);
  return c;
}

export async function readySdk(box, configure) {
  const sdk = new TolvoSdk(configFor(box, configure));
  await sdk.init();
  return sdk;
}

// ---- scripted replies (Anthropic stream) ----

export function textReply(...deltas) {
  return ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas }], usage: { input_tokens: 12, output_tokens: 3 } });
}

export function toolReply(id, name, input, text) {
  const blocks = [];
  if (text) blocks.push({ type: 'text', deltas: [text] });
  blocks.push({ type: 'tool_use', id, name, input_deltas: [JSON.stringify(input)] });
  return ScriptedResponse.anthropic({ blocks, usage: { input_tokens: 20, output_tokens: 8 } });
}

// The request's messages, and whether the newest one carries tool results.
export function lastTurn(request) {
  const body = request.json();
  const last = body.messages[body.messages.length - 1];
  const blocks = Array.isArray(last.content) ? last.content : [{ type: 'text', text: last.content }];
  return {
    body,
    toolResults: blocks.filter((b) => b.type === 'tool_result'),
    text: blocks.filter((b) => b.type === 'text').map((b) => b.text).join('\n'),
  };
}

// Starts a run and collects its events; `onEvent(event, sdk)` may answer confirmations.
export function run(sdk, message, { history, onEvent } = {}) {
  const events = [];
  const callback = (err, event) => {
    if (err) throw err;
    events.push(event);
    onEvent?.(event, sdk);
  };
  const promise = history === undefined
    ? sdk.process(message, callback)
    : sdk.processWithHistory(message, history, callback);
  return { events, done: promise.then(() => events) };
}

export const types = (events) => events.map((e) => e.eventType);
export const textOf = (events) => events.filter((e) => e.eventType === 'TextDelta').map((e) => e.delta).join('');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until fn() is truthy (no time limit of its own: the test runner's time-out bounds it).
export async function until(fn) {
  for (;;) {
    const v = await fn();
    if (v) return v;
    await sleep(5);
  }
}
