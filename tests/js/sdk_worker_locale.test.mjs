// A host in a Worker whose locale the main thread never named: the engine cannot load that locale
// there, so a word whose reading depends on it (a pattern, a byte past ASCII) asks, and every
// other word is judged as on the main thread: `ls` and `cat a.txt` still run unasked.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import { bash5SkipReason } from './bash_version.mjs';
import { FakeModelServer, toolReply, textReply } from './sdk_support.mjs';

const server = await FakeModelServer.start();
test.after(() => server.stop());

const COMMANDS = {
  ls: false,
  'cat a.txt': false,
  'echo {1..3} "x y"': false,
  'cat *.txt': true,
  'cat [a].txt': true,
  'cat \u00e9.txt': true,
};

test('a Worker with a locale the main thread never named runs plain words unasked', async (t) => {
  const why = bash5SkipReason();
  if (why) return t.skip(why);
  const here = path.dirname(fileURLToPath(import.meta.url));
  const dir = mkdtempSync(path.join(tmpdir(), 'tolvo-worker-locale-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const workerFile = path.join(dir, 'worker.mjs');
  writeFileSync(workerFile, `
import { parentPort, workerData } from 'node:worker_threads';
import { writeFileSync } from 'node:fs';
import { sandbox, readySdk, run } from ${JSON.stringify(pathToFileURL(path.join(here, 'sdk_support.mjs')).href)};
for (const name of Object.keys(process.env)) if (name.startsWith('LC_')) delete process.env[name];
process.env.LANG = 'C.UTF-8';
const box = sandbox({ reset() {}, baseUrl: workerData.baseUrl });
writeFileSync(box.work + '/a.txt', 'a\\n');
writeFileSync(box.work + '/\\u00e9.txt', 'e\\n');
const sdk = await readySdk(box);
await sdk.createSession();
const asked = {};
for (const command of workerData.commands) {
  await new Promise((resolve) => {
    parentPort.once('message', resolve);
    parentPort.postMessage({ ready: command });
  });
  const { done } = run(sdk, command, {
    onEvent: (e, s) => {
      if (e.eventType === 'ConfirmationRequired') {
        asked[command] = true;
        s.respondToConfirmation(e.id, false);
      }
    },
  });
  await done;
  asked[command] ??= false;
}
parentPort.postMessage({ asked, root: box.root });
`);
  server.reset();
  const commands = Object.keys(COMMANDS);
  const worker = new Worker(workerFile, { workerData: { baseUrl: server.baseUrl, commands } });
  const asked = await new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('message', (m) => {
      if (m.asked) {
        // A terminated worker runs no exit handlers: its sandbox goes with this test.
        t.after(() => rmSync(m.root, { recursive: true, force: true }));
        return resolve(m.asked);
      }
      // The replies of the next run, queued only once the worker is about to start it.
      server.enqueue(toolReply('toolu_w1', 'bash', { command: m.ready }));
      server.enqueue(textReply('fine'));
      worker.postMessage('go');
    });
  });
  await worker.terminate();
  assert.deepEqual(asked, COMMANDS);
});
