// Sessions through TolvoSdk: lifecycle, content, status, compaction, the dirty flag, and the model,
// persona, tool and project-document operations. No model service is needed for any of these.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync, writeFileSync, renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { sandbox, readySdk } from './sdk_support.mjs';

const ID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const RFC3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/;

const fileOf = (box, id) => path.join(box.sessionsDir, `${id}.json`);
const stored = (box, id) => JSON.parse(readFileSync(fileOf(box, id), 'utf8'));

test('create, add, save, close: what is in memory and what is on disk', async () => {
  const box = sandbox();
  const sdk = await readySdk(box, (c) => c.setMaxTokens(5000));
  assert.equal(await sdk.activeSessionId(), null);
  assert.equal(await sdk.latestSession(), null);
  const id = await sdk.createSession();
  assert.match(id, ID_RE);
  assert.equal(await sdk.activeSessionId(), id);
  assert.equal(await sdk.isDirty(), false);
  assert.ok(existsSync(fileOf(box, id)), 'the file exists at once');
  assert.equal(stored(box, id).config.max_context_tokens, 5000);

  await sdk.addUserMessage('');
  await sdk.addAssistantMessage('answer');
  assert.equal(await sdk.isDirty(), true);
  assert.equal(stored(box, id).messages.length, 0, 'nothing written before a save');
  assert.deepEqual(await sdk.sessionToHistory(), [{ role: 'user', content: '' }, { role: 'assistant', content: 'answer' }]);

  await sdk.saveSession();
  assert.equal(await sdk.isDirty(), false);
  assert.equal(stored(box, id).messages.length, 2);

  await sdk.addUserMessage('more');
  await sdk.closeSession();
  assert.equal(await sdk.activeSessionId(), null);
  assert.equal(await sdk.isDirty(), false);
  assert.equal(stored(box, id).messages.length, 3);
  // Without a session both resolve and write nothing; the flag keeps its last value.
  await sdk.saveSession();
  await sdk.closeSession();
});

test('methods that need a current session reject with their prefix', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  const cases = [
    ['addUserMessage', ['x'], 'Failed to add message: No active session'],
    ['addAssistantMessage', ['x'], 'Failed to add message: No active session'],
    ['sessionToHistory', [], 'Failed to get history: No active session'],
    ['getStatus', [], 'Failed to get status: No active session'],
    ['compactContext', [], 'Failed to compact: No active session'],
    ['needsCompression', [], 'Failed to check: No active session'],
    ['contextTokenCount', [], 'Failed to get count: No active session'],
    ['process', ['hi', () => {}], 'Failed to process input: No active session'],
    ['processWithHistory', ['hi', [], () => {}], 'Failed to process input: No active session'],
  ];
  for (const [name, args, message] of cases) {
    await assert.rejects(sdk[name](...args), { message, code: 'GenericFailure' }, name);
  }
  assert.equal(await sdk.isDirty(), false);
});

test('resume, latest, list and delete', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  const a = await sdk.createSession();
  await sdk.addUserMessage('first of a');
  await sdk.saveSession();
  const b = await sdk.createSession();
  await sdk.saveSession();

  const bad = [
    ['resumeSession', 'abc', 'Failed to resume session: Session not found: Invalid session ID: invalid length: expected length 32 for simple format, found 3'],
    ['deleteSession', 'abc', 'Failed to delete session: Session not found: Invalid session ID: invalid length: expected length 32 for simple format, found 3'],
  ];
  for (const [name, arg, message] of bad) await assert.rejects(sdk[name](arg), { message }, name);
  const missing = '0b9f2a9e-7c3d-4e21-9a0f-5d2c1e4b3a69';
  await assert.rejects(sdk.resumeSession(missing), {
    message: `Failed to resume session: Storage error: Session not found: ${missing}`,
  });
  assert.equal(await sdk.activeSessionId(), b);

  await sdk.resumeSession(a.toUpperCase());
  assert.equal(await sdk.activeSessionId(), a);
  assert.deepEqual(await sdk.sessionToHistory(), [{ role: 'user', content: 'first of a' }]);

  // latestSession leaves the dirty flag; resumeSession clears it.
  await sdk.addUserMessage('unsaved');
  assert.equal(await sdk.latestSession(), b);
  assert.equal(await sdk.isDirty(), true);
  await sdk.resumeSession(a);
  assert.equal(await sdk.isDirty(), false);
  assert.deepEqual((await sdk.sessionToHistory()).length, 1, 'the unsaved message was dropped with the replaced session');

  const list = await sdk.listSessions();
  assert.deepEqual(list.map((s) => s.id), [b, a]);
  for (const s of list) {
    assert.deepEqual(Object.keys(s), ['id', 'createdAt', 'updatedAt', 'messageCount', 'totalTokens', 'tags', 'workingDir']);
    assert.match(s.createdAt, RFC3339);
    assert.match(s.updatedAt, RFC3339);
    assert.equal(s.totalTokens, 0);
    assert.equal(s.workingDir, box.work);
  }
  assert.equal(list[1].messageCount, 1);

  // Deleting the current session leaves it current; a save writes its file again.
  await sdk.deleteSession(a);
  assert.ok(!existsSync(fileOf(box, a)));
  assert.equal(await sdk.activeSessionId(), a);
  await sdk.saveSession();
  assert.ok(existsSync(fileOf(box, a)));
  await sdk.deleteSession(missing);
});

test('status, token count and compaction', async () => {
  const box = sandbox();
  const sdk = await readySdk(box, (c) => c.setMaxTokens(9000));
  const id = await sdk.createSession();
  let status = await sdk.getStatus();
  assert.deepEqual(Object.keys(status), ['id', 'messageCount', 'model', 'workingDir', 'inputTokens', 'outputTokens', 'persona', 'isDirty']);
  assert.equal(status.id, id);
  assert.equal(status.outputTokens, 0);
  assert.equal(status.workingDir, box.work);

  process.env.TOLVO_LLM_MODEL = 'override-model';
  assert.equal((await sdk.getStatus()).model, 'override-model');
  delete process.env.TOLVO_LLM_MODEL;

  // Empty session: compaction still saves and clears the flag.
  await sdk.addUserMessage('x');
  await sdk.compactContext().then((r) => assert.equal(typeof r.messagesBefore, 'number'));
  assert.equal(await sdk.isDirty(), false);

  const long = 'word '.repeat(400);
  for (let i = 0; i < 60; i++) {
    await sdk.addUserMessage(`${i} ${long}`);
    await sdk.addAssistantMessage(`${i} ${long}`);
  }
  const count = await sdk.contextTokenCount();
  status = await sdk.getStatus();
  assert.equal(status.inputTokens, count);
  assert.equal(status.messageCount, 121);
  assert.equal(await sdk.needsCompression(), true);

  const result = await sdk.compactContext();
  assert.equal(result.messagesBefore, 121);
  assert.ok(result.messagesAfter < 121);
  assert.ok(result.tokensAfter < result.tokensBefore);
  assert.equal(typeof result.summary, 'string');
  assert.equal(await sdk.isDirty(), false);
  assert.equal(stored(box, id).messages.length, result.messagesAfter);
  // The summary is a system message: counted by the status, left out of the history.
  assert.equal((await sdk.getStatus()).messageCount, result.messagesAfter);
  assert.equal((await sdk.sessionToHistory()).length, result.messagesAfter - 1);
});

test('a failed save keeps the session current and the flag set', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  await sdk.createSession();
  await sdk.addUserMessage('keep me');
  // The sessions folder turns into a file: no write can succeed, whoever runs the test.
  renameSync(box.sessionsDir, `${box.sessionsDir}.away`);
  writeFileSync(box.sessionsDir, 'in the way');
  try {
    await assert.rejects(sdk.saveSession(), { message: /^Failed to save session: Storage error: Persistence error: / });
    await assert.rejects(sdk.closeSession(), { message: /^Failed to close session: Storage error: / });
    await assert.rejects(sdk.compactContext(), { message: /^Failed to compact: Storage error: / });
    assert.equal(await sdk.isDirty(), true);
    assert.notEqual(await sdk.activeSessionId(), null);
  } finally {
    rmSync(box.sessionsDir);
    renameSync(`${box.sessionsDir}.away`, box.sessionsDir);
  }
  await sdk.closeSession();
  assert.equal(await sdk.isDirty(), false);
});

test('a second init drops the current session without saving it', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  const id = await sdk.createSession();
  await sdk.addUserMessage('lost');
  await sdk.init();
  assert.equal(await sdk.activeSessionId(), null);
  assert.equal(stored(box, id).messages.length, 0);
});

test('model, persona, tools and the project notes check', async () => {
  const box = sandbox();
  process.env.TOLVO_LLM_API_KEY = 'k';
  const sdk = await readySdk(box);
  delete process.env.TOLVO_LLM_API_KEY;
  assert.equal(await sdk.currentModel(), 'claude-sonnet-4-6');
  assert.deepEqual(await sdk.switchModel('claude-a'), { previousModel: 'claude-sonnet-4-6', newModel: 'claude-a' });
  assert.deepEqual(await sdk.switchModel('claude-b'), { previousModel: 'claude-a', newModel: 'claude-b' });
  process.env.TOLVO_LLM_MODEL = 'claude-env';
  assert.deepEqual(await sdk.switchModel('claude-c'), { previousModel: 'claude-b', newModel: 'claude-env' });
  delete process.env.TOLVO_LLM_MODEL;
  assert.equal(await sdk.currentModel(), 'claude-c');

  await sdk.setPersona('coder');
  assert.equal(await sdk.currentPersona(), 'coder');
  await assert.rejects(sdk.setPersona('no-such-persona'), {
    message: 'Failed to set persona: Configuration error: Persona not found: no-such-persona',
  });
  assert.equal(await sdk.currentPersona(), 'coder');
  assert.ok(Array.isArray(await sdk.listPersonas()));

  assert.equal((await sdk.listTools()).length, 8);

  assert.equal(await sdk.hasProjectDocumentation(), false);
  mkdirSync(path.join(box.work, 'TOLVO.md'));
  assert.equal(await sdk.hasProjectDocumentation(), true);
  rmSync(path.join(box.work, 'TOLVO.md'), { recursive: true });
  writeFileSync(path.join(box.work, 'TOLVO.md'), '# notes');
  assert.equal(await sdk.hasProjectDocumentation(), true);
});

test('a missing working directory: no notes file, and no session trouble', async () => {
  const box = sandbox();
  const sdk = await readySdk(box, (c) => c.setWorkingDir(path.join(box.root, 'gone')));
  assert.equal(await sdk.hasProjectDocumentation(), false);
  await sdk.createSession();
});

test('many calls at once on one object all settle', async () => {
  const box = sandbox();
  const sdk = await readySdk(box);
  await sdk.createSession();
  const calls = [];
  for (let i = 0; i < 200; i++) {
    calls.push(sdk.addUserMessage(`m${i}`), sdk.getStatus(), sdk.isDirty(), sdk.setPersona('coder'), sdk.currentPersona());
  }
  calls.push(sdk.init());
  await Promise.all(calls);
  assert.equal(await sdk.activeSessionId(), null);
});
