// A background job a shell command leaves behind outlives the call, but not the run: an abort,
// the run's end and the environment's shutdown kill it, and the run's promise settles only once
// it is gone.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import {
  sandbox, readySdk, FakeModelServer, ScriptedResponse, toolReply, textReply, run, types, until,
} from './sdk_support.mjs';

const linux = process.platform === 'linux';
const server = await FakeModelServer.start();
test.after(() => server.stop());

// Both shapes of job: one that holds the command's output open, one that lets it go.
const JOBS = {
  'holding the output': 'sleep 60 & echo $! > job.pid; echo started',
  'detached from the output': 'sleep 60 > /dev/null 2>&1 & echo $! > job.pid; echo started',
};

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
function running(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return false;
  }
  return stat[stat.lastIndexOf(')') + 2] !== 'Z';
}

const pidIn = (box) => Number(readFileSync(path.join(box.work, 'job.pid'), 'utf8'));

const stalledReply = () => {
  const body = ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['partial', ' never'] }] }).body;
  return ScriptedResponse.eventStream(body).stallAfter(body.indexOf(' never'), true);
};

for (const [shape, command] of Object.entries(JOBS)) {
  test(`a job ${shape} lives on after its call and dies at the run's abort`, { skip: !linux }, async () => {
    const box = sandbox(server);
    const sdk = await readySdk(box);
    await sdk.createSession();
    server.enqueue(toolReply('toolu_b1', 'bash', { command }));
    server.enqueue(stalledReply());
    let pid = 0;
    let aliveAfterCall = false;
    const { events, done } = run(sdk, 'start it', {
      onEvent: (e, s) => {
        if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, true);
        if (e.eventType === 'TextDelta' && !pid) {
          pid = pidIn(box);
          aliveAfterCall = running(pid);
          s.abort();
        }
      },
    });
    await done;
    assert.deepEqual(types(events).slice(-2), ['TextDelta', 'Cancelled']);
    const result = events.find((e) => e.eventType === 'ToolResult');
    assert.deepEqual([result.output, result.isError], ['started', false]);
    assert.ok(aliveAfterCall, 'the job outlives the call that started it');
    assert.equal(running(pid), false, 'the abort killed the job before the promise settled');
  });
}

// One more shape: a command that kills the supervisor holding its jobs. What it left is found by
// the command's mark and killed, not handed to init for good.
const ENDING = {
  ...JOBS,
  'whose command kills its supervisor': "setsid sh -c 'echo $$ > job.pid; exec sleep 600' & "
    + 'while [ ! -s job.pid ]; do sleep 0.01; done; kill -9 $PPID; echo started',
};

for (const [shape, command] of Object.entries(ENDING)) {
  test(`a job ${shape} dies when its run ends normally, before the promise settles`, { skip: !linux }, async () => {
    const box = sandbox(server);
    const sdk = await readySdk(box);
    await sdk.createSession();
    server.enqueue(toolReply('toolu_b2', 'bash', { command }));
    server.enqueue(textReply('fine'));
    const { events, done } = run(sdk, 'start it', {
      onEvent: (e, s) => {
        if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, true);
      },
    });
    await done;
    assert.equal(events[events.length - 1].eventType, 'Done');
    assert.equal(running(pidIn(box)), false);
  });
}

// Shutdown: the environment that runs the add-on goes away while the run still streams.
test('a job left by a call dies when the worker running its run is terminated', { skip: !linux }, async (t) => {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const dir = mkdtempSync(path.join(tmpdir(), 'tolvo-jobs-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const workerFile = path.join(dir, 'worker.mjs');
  writeFileSync(workerFile, `
import { parentPort, workerData } from 'node:worker_threads';
import { readFileSync } from 'node:fs';
import { sandbox, readySdk } from ${JSON.stringify(pathToFileURL(path.join(here, 'sdk_support.mjs')).href)};
const box = sandbox({ reset() {}, baseUrl: workerData.baseUrl });
const sdk = await readySdk(box);
await sdk.createSession();
let told = false;
sdk.process('start it', (err, e) => {
  if (e.eventType === 'ConfirmationRequired') sdk.respondToConfirmation(e.id, true);
  if (e.eventType === 'TextDelta' && !told) {
    told = true;
    parentPort.postMessage({ pid: Number(readFileSync(box.work + '/job.pid', 'utf8')), root: box.root });
  }
});
`);
  server.reset();
  server.enqueue(toolReply('toolu_b3', 'bash', { command: JOBS['detached from the output'] }));
  server.enqueue(stalledReply());
  const worker = new Worker(workerFile, { workerData: { baseUrl: server.baseUrl } });
  const { pid, root } = await new Promise((resolve, reject) => {
    worker.on('message', resolve);
    worker.on('error', reject);
  });
  // A terminated worker runs no 'exit' handler of its own: its sandbox goes from here.
  t.after(() => rmSync(root, { recursive: true, force: true }));
  assert.ok(running(pid), 'the job outlives the call that started it');
  await worker.terminate();
  await until(() => !running(pid));
});
