// The environment below the binding: the snapshot the host's thread takes is all the engine reads.
// A value that is not valid UTF-8 counts as unset for every call, and a host assigning to
// process.env while runs start shell commands and walk folders never races the engine's threads.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { setImmediate as tick } from 'node:timers/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  sandbox, readySdk, FakeModelServer, textReply, toolReply, lastTurn, run, types,
} from './sdk_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const supportUrl = pathToFileURL(path.join(here, 'sdk_support.mjs')).href;

test('a variable that is not valid UTF-8 counts as unset in every call', () => {
  // Only a parent process can hand over such bytes: bash writes them into the environment.
  const source = `
import { sandbox, readySdk, TolvoConfig } from ${JSON.stringify(supportUrl)};
const box = sandbox();
const sdk = await readySdk(box);
await sdk.createSession();
let processed = 'resolved';
await sdk.process('hi', () => {}).catch((e) => { processed = e.message; });
console.log(JSON.stringify({
  configModel: new TolvoConfig().getModel(),
  fromEnvModel: TolvoConfig.fromEnv().getModel(),
  currentModel: await sdk.currentModel(),
  processed,
}));
`;
  const env = { ...process.env, HOME: sandbox().home };
  for (const k of ['TOLVO_LLM_API_KEY', 'ANTHROPIC_API_KEY', 'OPENAI_API_KEY', 'TOLVO_LLM_MODEL']) delete env[k];
  const r = spawnSync('bash', ['-c', 'TOLVO_LLM_API_KEY=$\'\\xff\\xfe\' TOLVO_LLM_MODEL=$\'m\\xff\' exec "$0" --input-type=module -e "$1"',
    process.execPath, source], { env, encoding: 'utf8', timeout: 60_000 });
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.deepEqual(out, {
    configModel: 'claude-sonnet-4-6',
    fromEnvModel: 'claude-sonnet-4-6',
    currentModel: 'claude-sonnet-4-6',
    // The bad key hides nothing and counts as none: no provider was registered.
    processed: 'Failed to process input: LLM error: No provider found for model: claude-sonnet-4-6',
  });
});

test('a shell command gets the host\'s environment byte for byte, without the engine\'s keys', () => {
  // Only a parent process can hand over bytes that are not UTF-8: `env` puts them into the
  // environment of a node process that runs one shell command through the engine and prints what
  // the command's environment held, as hex (env -0 | od).
  const source = `
import { sandbox, readySdk, FakeModelServer, toolReply, textReply, run } from ${JSON.stringify(supportUrl)};
const server = await FakeModelServer.start();
const box = sandbox(server);
process.env.ANTHROPIC_API_KEY = 'sk-ant-secret';
process.env.OPENAI_API_KEY = 'sk-openai-secret';
process.env.BRAVE_SEARCH_API_KEY = 'brave-secret';
const sdk = await readySdk(box);
await sdk.createSession();
server.enqueue(toolReply('toolu_env', 'bash', { command: 'env -0 | od -An -tx1 -v' }));
server.enqueue(textReply('done'));
const events = await run(sdk, 'env', {
  onEvent: (e, s) => { if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, true); },
}).done;
await server.stop();
console.log(JSON.stringify(events.find((e) => e.eventType === 'ToolResult')));
`;
  const b = (text, ...bytes) => Buffer.concat([Buffer.from(text, 'latin1'), Buffer.from(bytes)]);
  const shapes = [
    { name: 'a value that is not UTF-8', entry: b('PROBE_VAL=a\xffb\xfe'), set: 'PROBE_VAL=a\\377b\\376' },
    { name: 'a name that is not UTF-8', entry: b('PROBE_\xff=name'), set: 'PROBE_\\377=name' },
    { name: 'a PATH holding legacy bytes', entry: b(`PATH=/nonexistent/caf\xe9:${process.env.PATH}`),
      set: `PATH=/nonexistent/caf\\351:${process.env.PATH}` },
    { name: 'a value with a newline and an equals sign', entry: b('PROBE_NL=x\n=y'), set: 'PROBE_NL=x\\n=y' },
  ];
  const env = { ...process.env };
  for (const k of ['TOLVO_LLM_API_KEY', 'ANTHROPIC_API_KEY', 'OPENAI_API_KEY', 'BRAVE_SEARCH_API_KEY']) delete env[k];
  const sets = shapes.map((s) => `"$(printf '${s.set.replace(/%/g, '%%')}')"`).join(' ');
  const r = spawnSync('bash', ['-c', `exec env ${sets} "$0" --input-type=module -e "$1"`, process.execPath, source],
    { env, encoding: 'utf8', timeout: 60_000 });
  assert.equal(r.status, 0, r.stderr);
  const result = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.equal(result.isError, false, result.output);
  const bytes = Buffer.from(result.output.replace(/\s+/g, ''), 'hex');
  const entries = [];
  for (let start = 0, end; (end = bytes.indexOf(0, start)) !== -1; start = end + 1) entries.push(bytes.subarray(start, end));
  for (const shape of shapes) {
    assert.ok(entries.some((e) => e.equals(shape.entry)), `${shape.name}: ${shape.entry.toString('latin1')}`);
  }
  const names = entries.map((e) => e.subarray(0, e.indexOf('=')).toString('latin1'));
  for (const key of ['TOLVO_LLM_API_KEY', 'ANTHROPIC_API_KEY', 'OPENAI_API_KEY', 'BRAVE_SEARCH_API_KEY']) {
    assert.ok(!names.includes(key), `${key} reached the command`);
  }
  assert.ok(names.includes('TOLVO_LLM_BASE_URL'), 'the engine\'s other settings are the host\'s to pass on');
});

test('the engine\'s keys stay out of a command\'s environment; the snapshot of the call is what it sees', async () => {
  const server = await FakeModelServer.start();
  try {
    const box = sandbox(server);
    process.env.ANTHROPIC_API_KEY = 'sk-ant-secret';
    process.env.TOLVO_ENV_PROBE = 'at the call';
    const sdk = await readySdk(box);
    await sdk.createSession();
    server.enqueue(toolReply('toolu_e1', 'bash', { command: 'echo "${ANTHROPIC_API_KEY-unset} ${TOLVO_LLM_API_KEY-unset} $TOLVO_ENV_PROBE"' }));
    server.enqueue(textReply('done'));
    const { events, done } = run(sdk, 'env', {
      onEvent: (e, s) => { if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, true); },
    });
    process.env.TOLVO_ENV_PROBE = 'changed later'; // after the call: not seen by its run
    await done;
    const result = events.find((e) => e.eventType === 'ToolResult');
    assert.equal(result.output.trim(), 'unset unset at the call');
  } finally {
    delete process.env.ANTHROPIC_API_KEY;
    delete process.env.TOLVO_ENV_PROBE;
    await server.stop();
  }
});

test('a host writing process.env in a loop while runs start shell commands and walks', async () => {
  const server = await FakeModelServer.start();
  try {
    const box = sandbox(server);
    for (let i = 0; i < 20; i++) writeFileSync(path.join(box.work, `f${i}.txt`), `needle ${i}\n`);
    server.respondWith((request) => {
      const turns = request.json().messages.filter((m) => Array.isArray(m.content)
        && m.content.some((b) => b.type === 'tool_result')).length;
      const { text } = lastTurn(request);
      const n = /run (\d+)/.exec(request.body)?.[1] ?? '0';
      if (turns === 0) return toolReply(`toolu_b${n}`, 'bash', { command: 'ls; echo "$HOME" > /dev/null; true' });
      if (turns === 1) return toolReply(`toolu_g${n}`, 'grep', { pattern: 'needle' });
      return textReply(`done ${text.length}`);
    });
    const sdks = await Promise.all(Array.from({ length: 6 }, () => readySdk(box)));
    await Promise.all(sdks.map((s) => s.createSession()));
    const answer = (e, s) => { if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, true); };
    for (let round = 0; round < 3; round++) {
      const runs = sdks.map((s, i) => run(s, `run ${round * 10 + i}`, { onEvent: answer }));
      let finished = false;
      const all = Promise.all(runs.map((r) => r.done)).then(() => { finished = true; });
      let k = 0;
      while (!finished) {
        // Assignments and deletions make the C library grow and move its table of variables.
        for (let j = 0; j < 200; j++, k++) {
          const name = `TOLVO_STRESS_${k % 97}`;
          if (k % 3 === 0) delete process.env[name];
          else process.env[name] = 'v'.repeat((k % 61) + 1);
        }
        await tick();
      }
      await all;
      for (const r of runs) assert.equal(types(r.events).pop(), 'Done', types(r.events).join(','));
    }
  } finally {
    for (let k = 0; k < 97; k++) delete process.env[`TOLVO_STRESS_${k}`];
    await server.stop();
  }
});

test('a run\'s prompt shows the host\'s local date at its call, in the time zone the host set last', async () => {
  const server = await FakeModelServer.start();
  const before = process.env.TZ;
  try {
    const box = sandbox(server);
    const sdk = await readySdk(box);
    await sdk.createSession();
    const localDate = () => {
      const d = new Date();
      const two = (n) => String(n).padStart(2, '0');
      return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
    };
    // 26 hours apart (Etc/GMT-14 is ahead of UTC, Etc/GMT+12 behind): the two never share a date.
    for (const zone of ['Etc/GMT-14', 'Etc/GMT+12']) {
      process.env.TZ = zone;
      const expected = [localDate()];
      server.enqueue(textReply('ok'));
      await run(sdk, `in ${zone}`).done;
      expected.push(localDate());
      const shown = /- Date: (\d{4}-\d{2}-\d{2})/.exec(server.requests.at(-1).body)?.[1];
      assert.ok(expected.includes(shown), `${zone}: ${shown} not in ${expected}`);
    }
    const [first, second] = server.requests.map((r) => /- Date: ([\d-]+)/.exec(r.body)[1]);
    assert.notEqual(first, second);
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
    await server.stop();
  }
});
