// initProject end to end: the exploration run against the fake model server over a real project
// folder, the JSON answer, and TOLVO.md written, merged and protected.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  readFileSync, writeFileSync, existsSync, mkdirSync, symlinkSync, lstatSync, readdirSync, rmSync,
} from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { sandbox, readySdk, configFor, TolvoSdk, FakeModelServer, textReply, toolReply } from './sdk_support.mjs';

const server = await FakeModelServer.start();
test.after(() => server.stop());

const REPORT = [
  '## Project Name and Description\nA small crate.\n\n',
  '## Technology Stack\n- Rust\n- Tokio\n\n',
  '## Architecture\nOne library, one binary.\n\n',
  '## Common Commands\n- `cargo test --all` - Run every test\n\n',
  '## Important Notes\n- Needs a nightly toolchain\n',
];

function rustProject(box) {
  writeFileSync(path.join(box.work, 'Cargo.toml'),
    '[package]\nname = "demo"\nversion = "0.2.0"\nedition = "2021"\n\n[dependencies]\ntokio = "1"\n');
  mkdirSync(path.join(box.work, 'src'));
  writeFileSync(path.join(box.work, 'src', 'lib.rs'), 'pub fn f() {}\n');
}

// One exploring turn (a glob call) and one turn with the report.
function scriptAnalysis() {
  server.enqueue(toolReply('g1', 'glob', { pattern: '**/*.rs' }, 'Looking around. '));
  server.enqueue(textReply(...REPORT));
}

const notesPath = (box) => path.join(box.work, 'TOLVO.md');
const readNotes = (box) => readFileSync(notesPath(box), 'utf8');

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected a rejection');
}

test('before init: rejected without the prefix', async () => {
  const box = sandbox(server);
  const sdk = new TolvoSdk(configFor(box));
  const e = await rejection(sdk.initProject());
  assert.equal(e.message, 'SDK not initialized');
});

test('no API key: the provider error names the model and no file is touched', async () => {
  const box = sandbox();
  const sdk = await readySdk(box, (c) => c.setModel('claude-sonnet-4-5-20250929'));
  const e = await rejection(sdk.initProject());
  assert.equal(e.message, 'Failed to init project: LLM error: No provider found for model: claude-sonnet-4-5-20250929');
  assert.equal(e.code, 'GenericFailure');
  assert.equal(existsSync(notesPath(box)), false);
});

test('a Rust project: the JSON answer, the request settings and TOLVO.md', async () => {
  const box = sandbox(server);
  rustProject(box);
  process.env.TOLVO_LLM_MODEL = 'claude-from-env';
  const sdk = await readySdk(box, (c) => {
    c.setModel('claude-configured');
    c.setTemperature(0.9);
    c.setMaxTokens(1000);
  });
  const before = server.requests.length;
  scriptAnalysis();
  const json = await sdk.initProject();
  assert.equal(typeof json, 'string');
  assert.ok(!/\s"|":\s|,\s"/.test(json.replace(/"(?:[^"\\]|\\.)*"/g, '""')), 'compact JSON');
  const analysis = JSON.parse(json);
  assert.deepEqual(Object.keys(analysis), ['name', 'description', 'project_type', 'tech_stack', 'structure',
    'architecture', 'conventions', 'commands', 'notes', 'specialized']);
  assert.equal(analysis.name, 'work');
  assert.equal(analysis.description, 'A small crate.');
  assert.equal(analysis.project_type, 'rust');
  assert.deepEqual(analysis.tech_stack, ['Rust', 'Tokio']);
  assert.deepEqual(analysis.commands, [{ name: 'Run every test', command: 'cargo test --all', description: 'Run every test' }]);
  assert.deepEqual(analysis.notes, ['Needs a nightly toolchain']);
  assert.deepEqual(analysis.specialized, {
    type: 'Rust', is_workspace: false, workspace_members: [], package_name: 'demo', package_version: '0.2.0',
    edition: '2021', dependencies: ['tokio'], bins: [], libs: ['demo'], features: [],
  });

  const requests = server.requests.slice(before);
  assert.equal(requests.length, 2);
  const first = requests[0].json();
  assert.equal(first.model, 'claude-from-env');
  assert.equal(first.temperature, 0.3);
  assert.equal(first.max_tokens, 8192);
  assert.deepEqual(first.tools.map((t) => t.name).sort(), ['glob', 'grep', 'read']);
  // The glob result reached the model.
  assert.match(requests[1].body, /lib\.rs/);

  const notes = readNotes(box);
  assert.ok(notes.startsWith('<!-- tolvo:section:header -->\n# work\n\nA small crate.\n\n'));
  assert.match(notes, /\*\*Package:\*\* demo v0\.2\.0\n\*\*Edition:\*\* 2021\n/);
  assert.match(notes, /```bash\n# Run every test\ncargo test --all\n\n```/);
  assert.ok(notes.endsWith('<!-- add a section below with: <!-- tolvo:section:user:custom --> -->\n'));
  assert.equal(await sdk.hasProjectDocumentation(), true);
  assert.deepEqual(readdirSync(box.work).sort(), ['Cargo.toml', 'TOLVO.md', 'src']);
  delete process.env.TOLVO_LLM_MODEL;
});

test('hostile manifests count as absent: nested 50,000 deep, a FIFO, a link out of the project', async () => {
  const deep = (n) => Array(n).fill('a').join('.');
  const shapes = [
    ['Cargo.toml', (file) => writeFileSync(file, `${deep(50000)} = 1\n`)],
    ['Cargo.toml', (file) => writeFileSync(file, `[${deep(50000)}]\n`)],
    ['Cargo.toml', (file) => writeFileSync(file, `x = ${'{a = '.repeat(50000)}1${'}'.repeat(50000)}\n`)],
    ['Cargo.toml', (file) => spawnSync('mkfifo', [file])],
    ['Cargo.toml', (file, box) => {
      writeFileSync(path.join(box.root, 'outside.toml'), '[package]\nname = "secret"\n');
      symlinkSync('../outside.toml', file);
    }],
    ['pyproject.toml', (file) => writeFileSync(file, `[project]\n${deep(50000)} = 1\n`)],
    ['package.json', (file) => writeFileSync(file, `${'['.repeat(50000)}${']'.repeat(50000)}`)],
    ['go.mod', (file) => spawnSync('mkfifo', [file])],
  ];
  for (const [name, make] of shapes) {
    const box = sandbox(server);
    make(path.join(box.work, name), box);
    const sdk = await readySdk(box);
    scriptAnalysis();
    const analysis = JSON.parse(await sdk.initProject());
    const { type, ...fields } = analysis.specialized;
    assert.ok(!JSON.stringify(fields).includes('secret'), name);
    if (type === 'Rust') assert.equal(fields.package_name, null, name);
    if (type === 'Python') assert.equal(fields.name, null, name);
    if (type === 'Node') assert.equal(fields.name, null, name);
    if (type === 'Go') assert.equal(fields.module, null, name);
  }
});

test('regeneration keeps the user notes and gives the same file every time', async () => {
  const box = sandbox(server);
  rustProject(box);
  const sdk = await readySdk(box);
  scriptAnalysis();
  await sdk.initProject();
  writeFileSync(notesPath(box), `${readNotes(box)}<!-- tolvo:section:user:custom -->\nMy notes\n`);
  scriptAnalysis();
  await sdk.initProject();
  const once = readNotes(box);
  scriptAnalysis();
  await sdk.initProject();
  assert.equal(readNotes(box), once);
  assert.equal(once.split('## Custom Notes').length, 2);
  assert.equal(once.split('*This file was generated').length, 2);
  assert.match(once, /\n<!-- tolvo:section:user:custom -->\n## Custom Notes\n\n\*The content below is preserved during regeneration\.\*\n\nMy notes\n\n---\n/);
});

test('a model failure rejects with the run error and leaves TOLVO.md alone', async () => {
  const box = sandbox(server);
  writeFileSync(notesPath(box), 'kept as it is\n');
  const sdk = await readySdk(box);
  server.enqueue(toolReply('g1', 'glob', { pattern: '*' }, '## Description\nhalf an answer'));
  // Nothing more is scripted: the next turn gets an error status.
  const e = await rejection(sdk.initProject());
  assert.match(e.message, /^Failed to init project: Agent error: Analysis error: .*no scripted response/);
  assert.equal(readNotes(box), 'kept as it is\n');
});

test('TOLVO.md that cannot be written or read: storage error, nothing lost', async (t) => {
  const cases = [
    {
      name: 'working folder missing',
      prepare: (box) => { rmSync(box.work, { recursive: true }); },
      check: (box) => assert.equal(existsSync(box.work), false),
    },
    {
      name: 'a directory named TOLVO.md',
      prepare: (box) => { mkdirSync(notesPath(box)); },
      check: (box) => assert.ok(lstatSync(notesPath(box)).isDirectory()),
    },
    {
      name: 'an old file that is not UTF-8',
      prepare: (box) => { writeFileSync(notesPath(box), Buffer.from([0x3c, 0x21, 0xff, 0xfe, 0x0a])); },
      check: (box) => assert.deepEqual([...readFileSync(notesPath(box))], [0x3c, 0x21, 0xff, 0xfe, 0x0a]),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const box = sandbox(server);
      const sdk = await readySdk(box);
      c.prepare(box);
      server.enqueue(textReply(...REPORT));
      const e = await rejection(sdk.initProject());
      assert.equal(e.message, 'Failed to init project: Storage error: Failed to write TOLVO.md');
      c.check(box);
    });
  }
});

test('a TOLVO.md link is replaced, never written through', async () => {
  const box = sandbox(server);
  const outside = path.join(box.root, 'outside.md');
  writeFileSync(outside, 'not yours\n');
  symlinkSync(outside, notesPath(box));
  const sdk = await readySdk(box);
  server.enqueue(textReply(...REPORT));
  await sdk.initProject();
  assert.equal(readFileSync(outside, 'utf8'), 'not yours\n');
  assert.equal(lstatSync(notesPath(box)).isSymbolicLink(), false);
  assert.ok(readNotes(box).startsWith('<!-- tolvo:section:header -->\n# work\n'));
});
