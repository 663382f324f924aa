// The process must end cleanly while runs, confirmations and HTTP transfers are in flight: by
// process.exit() from an event callback, and when a worker running the add-on is terminated.
// Each case runs in a fresh node process; a crash shows as a signal or an unexpected status.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const supportUrl = pathToFileURL(path.join(here, 'sdk_support.mjs')).href;
const ROUNDS = 5;

// A child that exits early or is killed cleans up nothing: its HOME and its temporary folder
// (where its sandboxes go) lie in one scratch folder, removed here.
function runNode(source, args = []) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tolvo-exit-'));
  const home = path.join(scratch, 'home');
  const tmp = path.join(scratch, 'tmp');
  mkdirSync(home);
  mkdirSync(tmp);
  try {
    return spawnSync(process.execPath, [...args, '--input-type=module', '-e', source], {
      env: { ...process.env, HOME: home, TMPDIR: tmp },
      encoding: 'utf8',
      timeout: 120_000,
    });
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

// Code shared by the child programs: a stalled reply, a pending confirmation, a live transfer.
const prelude = `
import { sandbox, readySdk, FakeModelServer, ScriptedResponse, toolReply } from ${JSON.stringify(supportUrl)};
const server = await FakeModelServer.start();
const box = sandbox(server);
async function startRuns(onStreaming) {
  const body = ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['first', ' never'] }] }).body;
  server.respondWith((req) => {
    if (req.body.includes('confirm me')) return toolReply('toolu_c', 'write', { file_path: box.work + '/x', content: 'x' });
    return ScriptedResponse.eventStream(body).stallAfter(body.indexOf(' never'), true);
  });
  const sdks = [await readySdk(box), await readySdk(box)];
  await Promise.all(sdks.map((s) => s.createSession()));
  let streaming = false, asked = false;
  const check = () => { if (streaming && asked) onStreaming(); };
  sdks[0].process('stream please', (e, ev) => { if (ev.eventType === 'TextDelta' && !streaming) { streaming = true; check(); } });
  sdks[1].process('confirm me', (e, ev) => { if (ev.eventType === 'ConfirmationRequired' && !asked) { asked = true; check(); } });
}
`;

test('process.exit() from a callback while runs stream and a confirmation waits', () => {
  for (let i = 0; i < ROUNDS; i++) {
    const r = runNode(`${prelude}
await startRuns(() => process.exit(7));
`);
    assert.equal(r.signal, null, r.stderr);
    assert.equal(r.status, 7, r.stderr);
  }
});

test('a worker terminated while its runs stream and a confirmation waits', (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'tolvo-worker-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const workerFile = path.join(dir, 'worker.mjs');
  writeFileSync(workerFile, `${prelude}
import { parentPort } from 'node:worker_threads';
await startRuns(() => parentPort.postMessage('streaming'));
`);
  for (let i = 0; i < ROUNDS; i++) {
    const r = runNode(`
import { Worker } from 'node:worker_threads';
const worker = new Worker(${JSON.stringify(workerFile)}, { execArgv: [] });
await new Promise((resolve, reject) => {
  worker.on('message', resolve);
  worker.on('error', reject);
});
await worker.terminate();
// The main thread keeps using the add-on afterwards.
const { readySdk, sandbox } = await import(${JSON.stringify(supportUrl)});
const sdk = await readySdk(sandbox());
await sdk.createSession();
console.log('main ok');
`);
    assert.equal(r.signal, null, r.stderr);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /main ok/);
  }
});

test('the process ends by itself once runs finish; a pending call keeps it alive until then', () => {
  const r = runNode(`${prelude}
server.respondWith(null);
const sdk = await readySdk(box);
await sdk.createSession();
server.enqueue(ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['bye'] }] }));
sdk.process('x', () => {}).then(() => { console.log('settled'); server.stop(); });
`);
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /settled/);
});

test('an exception thrown by the event callback is raised as an uncaught exception', () => {
  const r = runNode(`${prelude}
server.respondWith(null);
const sdk = await readySdk(box);
await sdk.createSession();
server.enqueue(ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['boom'] }] }));
sdk.process('x', (err, ev) => { if (ev.eventType === 'TextDelta') throw new Error('thrown by the host callback'); });
`);
  assert.equal(r.signal, null, r.stderr);
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /thrown by the host callback/);
});

test('with an uncaughtException handler, a throwing callback still receives every later event', () => {
  const r = runNode(`${prelude}
server.respondWith(null);
const sdk = await readySdk(box);
await sdk.createSession();
const deltas = Array.from({ length: 3000 }, (_, i) => 'd' + i);
server.enqueue(ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas }] }));
let raised = 0;
process.on('uncaughtException', (e) => { if (e.message.startsWith('thrown at ')) raised += 1; else throw e; });
const seen = [];
await sdk.process('x', (err, ev) => {
  seen.push(ev.eventType === 'TextDelta' ? ev.delta : ev.eventType);
  if (ev.eventType === 'TextDelta' && ev.delta.endsWith('7')) throw new Error('thrown at ' + ev.delta);
});
const texts = seen.filter((t) => /^d[0-9]+$/.test(t));
console.log(JSON.stringify({ raised, texts: texts.join() === deltas.join(), last: seen[seen.length - 1] }));
server.stop();
`);
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout.trim().split('\n').pop()), { raised: 300, texts: true, last: 'Done' });
});

test('a TolvoSdk whose last call was rejected can be collected', () => {
  const r = runNode(`
import { TolvoSdk, TolvoConfig } from ${JSON.stringify(supportUrl)};
let collected = false;
const registry = new FinalizationRegistry(() => { collected = true; });
let sdk = new TolvoSdk(new TolvoConfig());
registry.register(sdk, 'sdk');
await sdk.isDirty().catch(() => {});
sdk = null;
for (let i = 0; i < 100 && !collected; i++) { gc(); await new Promise((r) => setTimeout(r, 10)); }
console.log(collected ? 'collected' : 'alive');
`, ['--expose-gc']);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /collected/);
});
