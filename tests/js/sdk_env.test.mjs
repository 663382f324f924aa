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
