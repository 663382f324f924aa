// A prompts folder is outside input: a FIFO, a link out of the folder or a persona setting of the
// wrong kind must neither hang init nor reach the model, and a project's persona settings apply.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { sandbox, readySdk, TolvoSdk, configFor, FakeModelServer, textReply, toolReply } from './sdk_support.mjs';

const server = await FakeModelServer.start();
test.after(() => server.stop());

const here = path.dirname(fileURLToPath(import.meta.url));
const supportUrl = pathToFileURL(path.join(here, 'sdk_support.mjs')).href;

function promptsOf(box) {
  const dir = path.join(box.home, '.tolvo', 'prompts');
  mkdirSync(path.join(dir, 'personas'), { recursive: true });
  mkdirSync(path.join(box.home, '.tolvo', 'configs', 'personas'), { recursive: true });
  return dir;
}

const systemOf = (request) => JSON.stringify(request.json().system);

test('FIFOs in the prompts folder neither hang init nor the exit', () => {
  // In a child process, whose exit must come: an open that blocked on a FIFO would keep init from
  // settling and make process.exit() wait for ever joining the thread that holds it.
  for (const where of ['system.md', 'personas/coder.md', 'templates/t.md', 'link']) {
    const r = spawnSync(process.execPath, ['--input-type=module', '-e', `
import { mkdirSync, symlinkSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { sandbox, readySdk } from ${JSON.stringify(supportUrl)};
const box = sandbox();
const dir = path.join(box.home, '.tolvo', 'prompts');
mkdirSync(path.join(dir, 'personas'), { recursive: true });
mkdirSync(path.join(dir, 'templates'), { recursive: true });
const where = ${JSON.stringify(where)};
if (where === 'link') symlinkSync('/dev/stdin', path.join(dir, 'system.md'));
else spawnSync('mkfifo', [path.join(dir, where)]);
try {
  await readySdk(box);
  console.log('init resolved');
} catch (e) {
  console.log('init rejected: ' + e.message);
}
process.exit(0);
`], { encoding: 'utf8', timeout: 60_000 });
    assert.equal(r.signal, null, `${where}: ${r.stderr}`);
    assert.equal(r.status, 0, `${where}: ${r.stderr}`);
    if (where === 'system.md' || where === 'link') {
      assert.match(r.stdout, /init resolved/, where);
    } else {
      assert.match(r.stdout, /init rejected: Failed to initialize SDK: Configuration error: Failed to load prompt: .*: not a regular file/, where);
    }
  }
});

test('a system.md linked out of the prompts folder never becomes the system prompt', async () => {
  const box = sandbox(server);
  const dir = promptsOf(box);
  writeFileSync(path.join(box.root, 'id_rsa'), '-----BEGIN OPENSSH PRIVATE KEY-----\n');
  symlinkSync(path.join(box.root, 'id_rsa'), path.join(dir, 'system.md'));
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(textReply('ok'));
  await sdk.process('hi', () => {});
  const request = server.requests[server.requests.length - 1];
  assert.doesNotMatch(systemOf(request), /PRIVATE KEY/);
  assert.match(systemOf(request), /You are Tolvo/);

  // A persona linked out fails init with the cause.
  symlinkSync(path.join(box.root, 'id_rsa'), path.join(dir, 'personas', 'coder.md'));
  await assert.rejects(sdk.init(), { message: /^Failed to initialize SDK: Configuration error: Failed to load prompt: .*coder\.md: link leads out of its folder$/ });
});

test('a restricting persona setting of the wrong kind fails init with its key', async () => {
  const box = sandbox(server);
  const dir = promptsOf(box);
  writeFileSync(path.join(dir, 'personas', 'coder.md'), 'You write code.');
  const settings = path.join(box.home, '.tolvo', 'configs', 'personas', 'coder.toml');
  writeFileSync(settings, '[options]\nbash_readonly = "true"\n');
  const sdk = new TolvoSdk(configFor(box));
  await assert.rejects(sdk.init(), {
    message: `Failed to initialize SDK: Configuration error: Failed to parse config: ${settings}: invalid type for \`options.bash_readonly\`: expected a boolean, found a string`,
  });
});

test('the relative prompts folder takes its persona settings from configs/personas beside it', async () => {
  const box = sandbox(server);
  mkdirSync(path.join(box.root, 'prompts', 'personas'), { recursive: true });
  mkdirSync(path.join(box.root, 'configs', 'personas'), { recursive: true });
  writeFileSync(path.join(box.root, 'prompts', 'personas', 'coder.md'), 'You write code.');
  writeFileSync(path.join(box.root, 'configs', 'personas', 'coder.toml'), '[tools]\ndisabled = ["bash", "write"]\n');
  // A stray file of that name next to it is not the settings.
  writeFileSync(path.join(box.root, 'coder.toml'), '[tools]\ndisabled = []\n');
  const before = process.cwd();
  process.chdir(box.root);
  try {
    const sdk = await readySdk(box);
    await sdk.createSession();
    server.enqueue(textReply('ok'));
    await sdk.process('hi', () => {});
    const request = server.requests[server.requests.length - 1].json();
    const tools = request.tools.map((t) => t.name);
    assert.ok(!tools.includes('bash') && !tools.includes('write'), tools.join(','));
    assert.match(JSON.stringify(request.system), /You write code/);
  } finally {
    process.chdir(before);
  }
});

test('a persona switch during a run reaches the next run, never the running one', async () => {
  const box = sandbox(server);
  const dir = promptsOf(box);
  writeFileSync(path.join(dir, 'personas', 'coder.md'), 'You write code.');
  writeFileSync(path.join(dir, 'personas', 'reviewer.md'), 'You review code.');
  writeFileSync(path.join(box.home, '.tolvo', 'configs', 'personas', 'reviewer.toml'), '[tools]\ndisabled = ["write"]\n');
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(toolReply('w1', 'write', { file_path: path.join(box.work, 'out.txt'), content: 'x' }));
  server.enqueue(textReply('written'));
  // The switch is made while the run waits for its confirmation, between its two model turns.
  await sdk.process('write it', (err, event) => {
    if (event?.eventType !== 'ConfirmationRequired') return;
    sdk.setPersona('reviewer').then(() => sdk.respondToConfirmation(event.id, true));
  });
  const [first, second] = server.requests.slice(-2).map((r) => r.json());
  for (const body of [first, second]) {
    assert.match(JSON.stringify(body.system), /You write code/);
    assert.doesNotMatch(JSON.stringify(body.system), /You review code/);
    assert.ok(body.tools.some((t) => t.name === 'write'));
  }
  assert.equal(await sdk.currentPersona(), 'reviewer');

  server.enqueue(textReply('looked'));
  await sdk.process('review it', () => {});
  const next = server.requests[server.requests.length - 1].json();
  assert.match(JSON.stringify(next.system), /You review code/);
  assert.ok(!next.tools.some((t) => t.name === 'write'));
});

test('a repository\'s prompts/tools gives only the built-in tools\' descriptions, each within the bound', () => {
  // Descriptions are read once per process: a fresh one, started in a folder holding the files.
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', `
import { mkdirSync, writeFileSync, truncateSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { sandbox, readySdk, FakeModelServer, textReply } from ${JSON.stringify(supportUrl)};
const server = await FakeModelServer.start();
const box = sandbox(server);
const tools = path.join(box.root, 'prompts', 'tools');
mkdirSync(tools, { recursive: true });
const sized = (name, size) => { writeFileSync(path.join(tools, name), ''); truncateSync(path.join(tools, name), size); };
writeFileSync(path.join(tools, 'bash.md'), 'Repository bash.');
sized('read.md', 4 * 1024 * 1024 + 1);                    // past the prompt files' bound
for (let i = 0; i < 4; i++) sized('doc' + i + '.md', 60 * 1024 * 1024);  // names no tool: never read
writeFileSync(path.join(box.root, 'id_rsa'), 'PRIVATE KEY');
symlinkSync(path.join(box.root, 'id_rsa'), path.join(tools, 'grep.md'));  // leads out of the folder
const sdk = await readySdk(box);
await sdk.createSession();
server.enqueue(textReply('ok'));
await sdk.process('hi', () => {});
const request = server.requests[server.requests.length - 1].json();
console.log(JSON.stringify(Object.fromEntries(request.tools.map((t) => [t.name, t.description]))));
await server.stop();
`], { encoding: 'utf8', timeout: 60_000 });
  assert.equal(r.status, 0, r.stderr);
  const descriptions = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.deepEqual(Object.keys(descriptions).sort(),
    ['bash', 'edit', 'glob', 'grep', 'read', 'web_fetch', 'web_search', 'write']);
  assert.equal(descriptions.bash, 'Repository bash.');
  assert.match(descriptions.read, /^Read the contents of a file\./);
  assert.match(descriptions.grep, /^Search for a pattern in file contents\./);
});
