// The README's host example, run as written in a project that depends on this package, against
// the fake model server: the user approves or refuses the write it asks for (typed when asked, or
// piped in before), and the session holds the user's message and the answer the user saw, its
// model turns kept apart.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FakeModelServer, ScriptedResponse } from '../support/fake_model_server.mjs';
import { sandbox, configFor, TolvoSdk } from './sdk_support.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
const example = readme.match(/```js\n(import \{ createInterface \}[\s\S]*?)```/)?.[1];
const recipe = readme.match(/```js\n(const dir = config\.getWorkingDir\(\);[\s\S]*?)```/)?.[1];
const AsyncFunction = (async () => {}).constructor;

const server = await FakeModelServer.start();
test.after(() => server.stop());

// Runs the example in a new project; types `reply` once it asks, or, `piped`, gives it as the
// whole of its input from the start. Resolves with what it printed. The example is killed when
// `signal` aborts.
async function runExample(dir, reply, piped, signal) {
  const env = { ...process.env, HOME: path.join(dir, 'home'), TOLVO_LLM_API_KEY: 'test-key',
    TOLVO_LLM_BASE_URL: server.baseUrl, TOLVO_SEARCH_PROVIDER: 'mock' };
  for (const k of ['TOLVO_LLM_MODEL', 'TOLVO_LLM_MODE', 'ANTHROPIC_API_KEY', 'OPENAI_API_KEY']) delete env[k];
  const child = spawn(process.execPath, [path.join(dir, 'app.mjs')], { cwd: path.join(dir, 'work'), env, signal });
  child.on('error', () => {});  // killed by the signal: its exit settles the run
  let out = '';
  let err = '';
  if (piped) child.stdin.end(reply === undefined ? '' : `${reply}\n`);
  child.stdout.on('data', (d) => {
    const asked = out.includes('Allow');
    out += d;
    if (!piped && !asked && out.includes('Allow')) child.stdin.write(`${reply}\n`);
  });
  child.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((resolve) => child.on('exit', resolve));
  return { code, out, err };
}

const RUNS = [
  { reply: 'y', approved: true, how: 'the user answers y' },
  { reply: 'n', approved: false, how: 'the user answers n' },
  // Given before the question: neither lost nor waited for.
  { reply: 'y', approved: true, piped: true, how: 'y is piped in' },
  { reply: 'n', approved: false, piped: true, how: 'n is piped in' },
  { approved: false, piped: true, how: 'the input is empty: refused at once' },
];

// Each with a time limit of its own, below the whole file's: an example that waits for an answer
// is killed with its test.
for (const { reply, approved, piped, how } of RUNS) {
  test(`the README example runs in a host; ${how}`, { timeout: 60_000 }, async (t) => {
    assert.ok(example, 'the README has its host example');
    const dir = mkdtempSync(path.join(tmpdir(), 'tolvo-readme-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    for (const sub of ['home', 'work', 'node_modules']) mkdirSync(path.join(dir, sub));
    symlinkSync(root, path.join(dir, 'node_modules', 'tolvo'), 'dir');
    writeFileSync(path.join(dir, 'app.mjs'), example);
    const target = path.join(dir, 'work', 'parse.test.js');
    server.reset();
    server.respondWith((request) => {
      if (request.json().messages.length === 1) {
        return ScriptedResponse.anthropic({ blocks: [
          { type: 'thinking', deltas: ['A test file.'] },
          { type: 'text', deltas: ['I will add ', 'the test.'] },
          { type: 'tool_use', id: 'toolu_1', name: 'write', input_deltas: [JSON.stringify({ file_path: target, content: 'test\n' })] },
        ] });
      }
      return ScriptedResponse.anthropic({ blocks: [
        { type: 'thinking', deltas: ['Done?'] },
        { type: 'text', deltas: ['', 'Finished', '.'] },
      ] });
    });

    const { code, out, err } = await runExample(dir, reply, piped, t.signal);
    assert.equal(code, 0, err);
    assert.match(out, /Allow write \{.*"file_path":/);
    assert.equal(existsSync(target), approved);
    const sessions = path.join(dir, 'home', '.tolvo', 'sessions');
    const [file] = readdirSync(sessions);
    const { messages } = JSON.parse(readFileSync(path.join(sessions, file), 'utf8'));
    assert.deepEqual(messages.map((m) => [m.role, m.content]),
      [['user', 'Add a test for parse()'], ['assistant', 'I will add the test.\n\nFinished.']]);
  });
}

// The recipe that continues the last conversation of a folder passes over a newer session with no
// messages (left by a first run that failed: createSession writes the file at once).
test('the README recipe continues the newest conversation of the folder that has messages', async () => {
  assert.ok(recipe, 'the README has its recipe');
  const box = sandbox(server);
  const config = configFor(box);
  const first = new TolvoSdk(config);
  await first.init();
  const kept = await first.createSession();
  await first.addUserMessage('the question');
  await first.saveSession();

  // Only an empty session in the folder: a new one is started.
  const other = sandbox(server);
  const otherConfig = configFor(other);
  const lonely = new TolvoSdk(otherConfig);
  await lonely.init();
  const empty = await lonely.createSession();
  const fresh = new TolvoSdk(otherConfig);
  await fresh.init();
  await new AsyncFunction('sdk', 'config', recipe)(fresh, otherConfig);
  const started = await fresh.activeSessionId();
  assert.ok(started && started !== empty);

  // A newer empty session beside one with messages: the one with messages is resumed.
  process.env.HOME = box.home;
  const newer = await first.createSession();
  assert.equal((await first.listSessions())[0].id, newer, 'the empty session is the newest');
  const sdk = new TolvoSdk(config);
  await sdk.init();
  await new AsyncFunction('sdk', 'config', recipe)(sdk, config);
  assert.equal(await sdk.activeSessionId(), kept);
  assert.deepEqual(await sdk.sessionToHistory(), [{ role: 'user', content: 'the question' }]);
});
