// Whole agent runs through TolvoSdk against the fake model server: text, tools, confirmations,
// path confirmations, abort, model errors, histories, and many runs at once.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  writeFileSync, existsSync, mkdtempSync, mkdirSync, rmSync, truncateSync, readdirSync, readlinkSync,
} from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import {
  sandbox, readySdk, FakeModelServer, ScriptedResponse, textReply, toolReply, lastTurn, run, types, textOf, until,
} from './sdk_support.mjs';

const server = await FakeModelServer.start();
test.after(() => server.stop());

const FINAL = ['Done', 'Error', 'Cancelled'];
const lastType = (events) => events[events.length - 1].eventType;

test('a text answer: events in order, the promise after the last one, the user message kept', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(textReply('Hel', 'lo'));
  const { events, done } = run(sdk, 'hi');
  await done;
  assert.equal(textOf(events), 'Hello');
  assert.equal(lastType(events), 'Done');
  assert.equal(events.filter((e) => FINAL.includes(e.eventType)).length, 1);
  const usage = events.find((e) => e.eventType === 'TokenUsage');
  assert.ok(usage);
  assert.deepEqual(Object.keys(usage).slice(0, 3), ['eventType', 'inputTokens', 'outputTokens']);
  for (const e of events.filter((x) => x.eventType === 'TextDelta')) assert.deepEqual(Object.keys(e), ['eventType', 'delta']);
  assert.deepEqual(await sdk.sessionToHistory(), [{ role: 'user', content: 'hi' }]);
  assert.equal(await sdk.isDirty(), true);
  const request = server.requests[server.requests.length - 1];
  // The key reaches the service (as a bearer token for a base URL of our own).
  assert.match(`${request.header('x-api-key')} ${request.header('authorization')}`, /test-key/);
});

test('texts arrive whole in every spelling: wide and paired characters, empty, larger than a batch, a file name that is not UTF-8', async () => {
  const box = sandbox(server);
  // A name whose bytes are not UTF-8: each invalid byte reads as one U+FFFD.
  writeFileSync(Buffer.concat([Buffer.from(`${box.work}/bad`), Buffer.from([0xff, 0xfe]), Buffer.from('.txt')]), 'x');
  const sdk = await readySdk(box);
  await sdk.createSession();
  const big = 'B'.repeat(300_000) + 'é';
  const deltas = [];
  for (let i = 0; i < 2500; i++) deltas.push(`w${i} `);
  deltas.splice(100, 0, 'ünï', '😀 pair', '', big, 'after big');
  deltas.push('日本語', 'x'.repeat(70_000), 'end');
  server.enqueue(toolReply('t1', 'glob', { pattern: '*.txt' }));
  server.enqueue(textReply(...deltas));
  const events = await run(sdk, 'go').done;
  const result = events.find((e) => e.eventType === 'ToolResult');
  assert.deepEqual(Object.keys(result), ['eventType', 'id', 'output', 'isError']);
  assert.equal(result.output, `${box.work}/bad\ufffd\ufffd.txt`);
  assert.equal(result.isError, false);
  const got = events.filter((e) => e.eventType === 'TextDelta').map((e) => e.delta);
  assert.deepEqual(got.filter((d) => d !== ''), deltas.filter((d) => d !== ''));
  const usage = events.filter((e) => e.eventType === 'TokenUsage').pop();
  assert.deepEqual(usage, { eventType: 'TokenUsage', inputTokens: 12, outputTokens: 3 });
  assert.equal(lastType(events), 'Done');
});

test('a host that patches String.prototype.slice after the first events changes no event text', async () => {
  // In a process of its own: the patch would break this process's own code (the fake server's).
  const support = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), 'sdk_support.mjs')).href;
  const source = `
import { sandbox, readySdk, run } from ${JSON.stringify(support)};
const box = sandbox({ reset() {}, baseUrl: process.env.FAKE_MODEL_URL });
const sdk = await readySdk(box);
await sdk.createSession();
const before = await run(sdk, 'one').done;
const slice = String.prototype.slice;
String.prototype.slice = function () { return 'patched'; };
const after = await run(sdk, 'two').done;
String.prototype.slice = slice;
process.stdout.write(JSON.stringify({ before, after }));
`;
  server.reset();
  server.enqueue(textReply('Hel', 'lo wörld'));
  server.enqueue(toolReply('t1', 'glob', { pattern: 'none-*' }, 'Looking.'));
  server.enqueue(textReply('Hel', 'lo wörld'));
  const child = spawn(process.execPath, ['--input-type=module', '-e', source],
    { env: { ...process.env, FAKE_MODEL_URL: server.baseUrl }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 0, err);
  const { before, after } = JSON.parse(out);
  assert.deepEqual(before.filter((e) => e.eventType === 'TextDelta').map((e) => e.delta), ['Hel', 'lo wörld']);
  assert.deepEqual(after.filter((e) => e.eventType === 'TextDelta').map((e) => e.delta), ['Looking.', 'Hel', 'lo wörld']);
  assert.deepEqual(after.find((e) => e.eventType === 'ToolCallStart'), { eventType: 'ToolCallStart', id: 't1', name: 'glob', input: 'null' });
  assert.equal(after[after.length - 1].eventType, 'Done');
});

test('history: the session gives user and assistant text, never the system summary', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  await sdk.addUserMessage('q1');
  await sdk.addAssistantMessage('a1');
  server.enqueue(textReply('ok'));
  await run(sdk, 'q2').done;
  const sent = lastTurn(server.requests[server.requests.length - 1]).body.messages;
  assert.deepEqual(sent.map((m) => m.role), ['user', 'assistant', 'user']);
  assert.equal((await sdk.sessionToHistory()).length, 3);

  // processWithHistory: the caller's history; "Assistant" (capitalised) counts as a user turn.
  server.enqueue(textReply('ok'));
  await run(sdk, 'q3', { history: [{ role: 'Assistant', content: 'h1', extra: 1 }, { role: 'assistant', content: 'h2' }] }).done;
  const sent2 = lastTurn(server.requests[server.requests.length - 1]).body.messages;
  assert.deepEqual(sent2.map((m) => m.role), ['user', 'assistant', 'user']);
  assert.equal((await sdk.sessionToHistory()).length, 3, 'processWithHistory leaves the session alone');
});

test('a tool call that needs no confirmation, then the answer', async () => {
  const box = sandbox(server);
  writeFileSync(path.join(box.work, 'notes.txt'), 'the secret word is teal\n');
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(toolReply('toolu_r1', 'read', { file_path: path.join(box.work, 'notes.txt') }));
  server.enqueue(textReply('teal'));
  const { events, done } = run(sdk, 'what is the word?');
  await done;
  const t = types(events);
  assert.ok(t.indexOf('ToolCallStart') < t.indexOf('ToolExecuting'));
  assert.ok(t.indexOf('ToolExecuting') < t.indexOf('ToolResult'));
  const start = events.find((e) => e.eventType === 'ToolCallStart');
  assert.deepEqual(Object.keys(start), ['eventType', 'id', 'name', 'input']);
  assert.equal(start.id, 'toolu_r1');
  assert.equal(start.name, 'read');
  JSON.parse(start.input); // compact JSON text of the input known when the call starts
  const result = events.find((e) => e.eventType === 'ToolResult');
  assert.deepEqual(Object.keys(result), ['eventType', 'id', 'output', 'isError']);
  assert.equal(result.isError, false);
  assert.match(result.output, /teal/);
  assert.equal(lastType(events), 'Done');
  assert.ok(lastTurn(server.requests[server.requests.length - 1]).toolResults.length === 1);
});

for (const approve of [true, false]) {
  test(`a write that needs confirmation, ${approve ? 'approved' : 'refused'}`, async () => {
    const box = sandbox(server);
    const sdk = await readySdk(box);
    await sdk.createSession();
    const target = path.join(box.work, 'out.txt');
    server.enqueue(toolReply('toolu_w1', 'write', { file_path: target, content: 'written' }));
    server.enqueue(textReply('finished'));
    const { events, done } = run(sdk, 'write it', {
      onEvent: (e, s) => {
        // Answered at once, from inside the callback: the slot is already parked.
        if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, approve);
      },
    });
    await done;
    const ask = events.find((e) => e.eventType === 'ConfirmationRequired');
    assert.deepEqual(Object.keys(ask), ['eventType', 'id', 'tool', 'params', 'level']);
    assert.equal(ask.id, 'toolu_w1');
    assert.equal(ask.tool, 'write');
    assert.equal(ask.params, JSON.stringify({ content: 'written', file_path: target }));
    assert.equal(ask.level, 'Once');
    assert.equal(existsSync(target), approve);
    const result = events.find((e) => e.eventType === 'ToolResult');
    assert.equal(result.isError, !approve);
    assert.equal(lastType(events), 'Done');
    assert.equal(await sdk.hasPendingConfirmations(), false);
    await assert.rejects(sdk.respondToConfirmation('toolu_w1', true), {
      message: 'Failed to respond: Invalid confirmation ID: toolu_w1',
    });
  });
}

test('a confirmation answered later, and cancelAllConfirmations', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(toolReply('toolu_w2', 'write', { file_path: path.join(box.work, 'a.txt'), content: 'a' }));
  server.enqueue(textReply('done'));
  const { events, done } = run(sdk, 'write');
  await until(() => events.some((e) => e.eventType === 'ConfirmationRequired'));
  assert.equal(await sdk.hasPendingConfirmations(), true);
  await sdk.abort(); // abort does not end a confirmation wait
  assert.equal(await sdk.hasPendingConfirmations(), true);
  await sdk.cancelAllConfirmations();
  await done;
  assert.equal(await sdk.hasPendingConfirmations(), false);
  assert.ok(!existsSync(path.join(box.work, 'a.txt')));
  assert.ok(FINAL.includes(lastType(events)));
});

// A model that numbers its calls per reply asks "call_0" again and again. The host's answer to one
// question that comes again later (a double click, a retried message, an answer from a second
// window, a reply after cancelAllConfirmations) must find nothing, never the next "call_0".
for (const shape of ['answered, the answer sent again', 'cancelled, then a late answer',
  'answered in one run, sent again in the next']) {
  test(`a stale answer approves nothing: ${shape}`, async () => {
    const box = sandbox(server);
    const sdk = await readySdk(box);
    await sdk.createSession();
    const good = path.join(box.work, 'good.txt');
    const bad = path.join(box.work, 'bad.txt');
    const asks = [];
    let stale;
    const onEvent = (e, s) => {
      if (e.eventType !== 'ConfirmationRequired') return;
      asks.push(e);
      if (asks.length === 1) {
        if (shape.startsWith('cancelled')) s.cancelAllConfirmations();
        else s.respondToConfirmation(e.id, true);
        return;
      }
      // The first answer again, then the user refuses this question.
      (async () => {
        stale = await s.respondToConfirmation(asks[0].id, true).then(() => 'resolved', (err) => err.message);
        await s.respondToConfirmation(e.id, false).catch(() => {});
      })();
    };
    const events = [];
    if (shape.includes('next run')) {
      server.enqueue(toolReply('call_0', 'write', { file_path: good, content: 'yes' }));
      server.enqueue(textReply('one'));
      events.push(...await run(sdk, 'first', { onEvent }).done);
      server.enqueue(toolReply('call_0', 'write', { file_path: bad, content: 'no' }));
      server.enqueue(textReply('two'));
      events.push(...await run(sdk, 'second', { onEvent }).done);
    } else {
      server.enqueue(toolReply('call_0', 'write', { file_path: good, content: 'yes' }));
      server.enqueue(toolReply('call_0', 'write', { file_path: bad, content: 'no' }));
      server.enqueue(textReply('done'));
      events.push(...await run(sdk, 'go', { onEvent }).done);
    }
    assert.equal(asks.length, 2);
    assert.equal(asks[0].id, 'call_0', 'the model\'s own id the first time');
    assert.notEqual(asks[1].id, 'call_0');
    assert.equal(stale, 'Failed to respond: Invalid confirmation ID: call_0');
    assert.equal(existsSync(bad), false, 'the refused write did not run');
    assert.equal(existsSync(good), !shape.startsWith('cancelled'));
    // The tool calls' own events keep the model's ids.
    assert.deepEqual(events.filter((e) => e.eventType === 'ToolCallStart').map((e) => e.id), ['call_0', 'call_0']);
    assert.equal(lastType(events), 'Done');
    assert.equal(await sdk.hasPendingConfirmations(), false);
  });
}

test('a path outside the working directory asks with a path confirmation', async (t) => {
  const box = sandbox(server);
  // Outside the working directory and outside the temporary folders every tool may use (the
  // checkout itself may lie under /tmp): /dev/shm where it exists, else the build folder.
  const base = existsSync('/dev/shm')
    ? '/dev/shm'
    : path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'build');
  const far = mkdtempSync(path.join(base, 'tolvo-outside-'));
  t.after(() => rmSync(far, { recursive: true, force: true }));
  const outside = path.join(far, 'outside.txt');
  writeFileSync(outside, 'far away');
  const sdk = await readySdk(box);
  await sdk.createSession();
  for (const approve of [true, false]) {
    server.enqueue(toolReply('toolu_p1', 'read', { file_path: outside }));
    server.enqueue(textReply('ok'));
    const { events, done } = run(sdk, 'read outside', {
      onEvent: (e, s) => {
        if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, approve);
      },
    });
    await done;
    const ask = events.find((e) => e.eventType === 'ConfirmationRequired');
    assert.ok(ask, 'a confirmation was asked');
    const params = JSON.parse(ask.params);
    assert.equal(params._type, 'path_confirmation');
    assert.equal(ask.level, 'Once');
    const result = events.find((e) => e.eventType === 'ToolResult');
    if (approve) assert.match(result.output, /far away/);
    else assert.equal(result.isError, true);
  }
});

test('abort of a streaming reply ends the run with Cancelled and closes the connection; isAbortRequested follows the runs', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  assert.equal(await sdk.isAbortRequested(), false);
  await sdk.abort(); // no run yet: nothing happens
  const body = ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['partial', ' more'] }] }).body;
  server.enqueue(ScriptedResponse.eventStream(body).stallAfter(body.indexOf(' more'), true));
  const { events, done } = run(sdk, 'slow');
  await until(() => events.some((e) => e.eventType === 'TextDelta'));
  await sdk.abort();
  assert.equal(await sdk.isAbortRequested(), true);
  await done;
  // The one ending of an aborted reply: Cancelled (the run's own error item is not delivered).
  assert.deepEqual(types(events).slice(-2), ['TextDelta', 'Cancelled']);
  assert.equal(await server.waitForClientGone(), true, 'the model connection is closed');
  assert.equal(await sdk.isAbortRequested(), true);
  server.enqueue(textReply('fresh'));
  await run(sdk, 'again').done;
  assert.equal(await sdk.isAbortRequested(), false);
});

test('abort during a tool ends the call as cancelled and the run with the error "Agent aborted"', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(toolReply('toolu_s1', 'bash', { command: 'sleep 300' }));
  server.enqueue(textReply('never'));
  const { events, done } = run(sdk, 'wait', {
    onEvent: (e, s) => {
      if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, true);
      if (e.eventType === 'ToolExecuting') s.abort();
    },
  });
  await done;
  assert.deepEqual(types(events).slice(-3), ['ToolExecuting', 'ToolResult', 'Error']);
  const result = events.find((e) => e.eventType === 'ToolResult');
  assert.deepEqual([result.output, result.isError], ['Tool execution cancelled', true]);
  assert.equal(events[events.length - 1].message, 'Agent aborted');
  assert.equal(server.requests.length, 1, 'no further request after the abort');
});

// The read tool checks its token between pieces: an abort stops it, and the promise settles once
// the file is let go. Read whole, a terabyte of holes would take many minutes.
test('abort during a read of a huge sparse file stops the read before the promise settles', { skip: process.platform !== 'linux' }, async () => {
  const box = sandbox(server);
  const file = path.join(box.work, 'huge.bin');
  writeFileSync(file, '');
  try {
    truncateSync(file, 2 ** 40);
  } catch {
    truncateSync(file, 2 ** 33); // a file system without files this large: 8 GiB still takes seconds
  }
  const reading = () => readdirSync('/proc/self/fd').some((fd) => {
    try {
      return readlinkSync(`/proc/self/fd/${fd}`) === file;
    } catch {
      return false;
    }
  });
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(toolReply('toolu_r1', 'read', { file_path: file }));
  server.enqueue(textReply('never'));
  const { events, done } = run(sdk, 'read it', {
    onEvent: (e, s) => {
      if (e.eventType === 'ToolExecuting') until(reading).then(() => s.abort());
    },
  });
  await done;
  assert.deepEqual(types(events).slice(-2), ['ToolResult', 'Error']);
  assert.equal(events[events.length - 1].message, 'Agent aborted');
  assert.equal(reading(), false, 'the read had stopped when the promise settled');
  rmSync(file);
});

test('an abort called right after process always reaches that run', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  const body = ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['never'] }] }).body;
  for (let i = 0; i < 10; i++) {
    server.enqueue(ScriptedResponse.eventStream(body).stallAfter(0));
    const { events, done } = run(sdk, `x${i}`);
    const aborted = sdk.abort(); // once, in the same tick: a lost abort leaves the run stalled
    await aborted;
    await done;
    // Found at the run's first check (the error alone) or while it waits for the reply.
    const last = events[events.length - 1];
    assert.ok(last.eventType === 'Cancelled' || (last.eventType === 'Error' && last.message === 'Agent aborted'),
      `round ${i}: ${types(events).join(',')}`);
    assert.equal(textOf(events), '');
  }
});

test('model errors arrive as one Error event, then the promise resolves', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(ScriptedResponse.error(400, JSON.stringify({ type: 'error', error: { type: 'invalid_request_error', message: 'bad thing' } })));
  const { events, done } = run(sdk, 'x');
  await done;
  assert.equal(lastType(events), 'Error');
  assert.equal(events.filter((e) => e.eventType === 'Error').length, 1);
  assert.deepEqual(Object.keys(events[events.length - 1]), ['eventType', 'message']);
});

test('models that refuse the temperature or max_tokens still answer, and their later requests start adapted', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box, (c) => c.setModel('claude-opus-4-7'));
  await sdk.createSession();
  const refusal = (param, code, message) => ScriptedResponse.error(400, JSON.stringify({
    error: { message, type: 'invalid_request_error', param, code },
  }));
  // Each model refuses what it does not take, one setting at a time, as the services do.
  server.respondWith((request) => {
    const body = request.json();
    if (request.path.endsWith('/messages')) {
      if (body.model === 'claude-opus-4-7' && 'temperature' in body) {
        return ScriptedResponse.error(400, JSON.stringify({
          type: 'error', error: { type: 'invalid_request_error', message: '`temperature` is deprecated for this model.' },
        }));
      }
      return textReply('Hel', 'lo');
    }
    if ('max_tokens' in body) return refusal('max_tokens', 'unsupported_parameter', "Unsupported parameter: 'max_tokens'");
    if ('temperature' in body) return refusal('temperature', 'unsupported_value', 'Only the default (1) value is supported.');
    return ScriptedResponse.openai({ blocks: [{ type: 'text', deltas: ['Hello'] }] });
  });
  const answered = async (message) => {
    const { events, done } = run(sdk, message);
    await done;
    assert.equal(textOf(events), 'Hello');
    assert.deepEqual(events.filter((e) => FINAL.includes(e.eventType)).map((e) => e.eventType), ['Done']);
  };
  const bodies = () => server.requests.map((r) => r.json());

  await answered('hi');
  let sent = bodies();
  assert.equal(sent.length, 2);
  assert.equal(typeof sent[0].temperature, 'number');
  const { temperature, ...rest } = sent[0];
  assert.deepEqual(sent[1], rest);
  await answered('again');
  assert.equal(bodies().length, 3);
  assert.equal('temperature' in bodies()[2], false);

  await sdk.switchModel('o3-mini');
  await answered('and now');
  sent = bodies().slice(3);
  assert.equal(sent.length, 3);
  assert.equal(sent[0].max_tokens, 8192);
  assert.equal(sent[1].max_completion_tokens, 8192);
  assert.equal('max_tokens' in sent[1], false);
  assert.equal('temperature' in sent[1], true);
  assert.equal('temperature' in sent[2], false);
  await answered('once more');
  assert.equal(bodies().length, 7);
  assert.deepEqual(bodies()[6].max_completion_tokens, 8192);
});

test('a reply past 64 MiB ends the run with one Error event, not an answer too large for the host', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  const MiB = 1 << 20;
  server.enqueue(ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: Array(66).fill('a'.repeat(MiB)) }] }, 4 * MiB));
  const { events, done } = run(sdk, 'say a lot');
  await done;
  const finals = events.filter((e) => FINAL.includes(e.eventType));
  assert.deepEqual(finals, [{
    eventType: 'Error',
    message: `Stream interrupted: reply larger than ${64 * MiB} bytes of text, thinking and tool calls`,
  }]);
  assert.equal(events[events.length - 1], finals[0]);
  assert.equal(textOf(events).length, 64 * MiB);
});

test('fifty runs on fifty sessions at once each get their own complete events', async () => {
  const box = sandbox(server);
  server.respondWith((request) => {
    const { text, toolResults } = lastTurn(request);
    if (toolResults.length) return textReply(`answer ${toolResults[0].tool_use_id}`);
    const n = /run (\d+)/.exec(text)[1];
    if (Number(n) % 2 === 0) return toolReply(`toolu_${n}`, 'glob', { pattern: '*.none' });
    return textReply('answer ', `plain ${n}`);
  });
  const sdks = await Promise.all(Array.from({ length: 50 }, () => readySdk(box)));
  await Promise.all(sdks.map((s) => s.createSession()));
  const runs = sdks.map((s, i) => run(s, `run ${i}`));
  await Promise.all(runs.map((r) => r.done));
  runs.forEach((r, i) => {
    assert.equal(lastType(r.events), 'Done', `run ${i}: ${types(r.events).join(',')}`);
    assert.equal(r.events.filter((e) => FINAL.includes(e.eventType)).length, 1);
    assert.equal(textOf(r.events), i % 2 === 0 ? `answer toolu_${i}` : `answer plain ${i}`);
    for (const e of r.events) if (e.id) assert.equal(e.id, `toolu_${i}`);
  });
});

test('an init issued while a run is delivering waits for it; later calls see the new facade', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  const id = await sdk.createSession();
  const body = ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['a', 'b', 'c'] }] }).body;
  const response = ScriptedResponse.eventStream(body).holdAfter(body.indexOf('"b"'));
  server.enqueue(response);
  const order = [];
  const { events, done } = run(sdk, 'x', { onEvent: (e) => FINAL.includes(e.eventType) && order.push('last event') });
  await until(() => events.some((e) => e.eventType === 'TextDelta'));  // delivering, the reply held
  const reinit = sdk.init().then(() => order.push('init'));
  response.release();
  await done;
  await reinit;
  // The two promises settle independently; the last event, though, reaches the host first.
  assert.deepEqual(order, ['last event', 'init']);
  assert.notEqual(id, null);
  assert.equal(await sdk.activeSessionId(), null, 'the new facade has no session');
});

test('the confirmation and abort calls reach the facade while a second init waits', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.enqueue(toolReply('toolu_w9', 'write', { file_path: path.join(box.work, 'w9.txt'), content: 'x' }));
  server.enqueue(textReply('done'));
  const { events, done } = run(sdk, 'write');
  await until(() => events.some((e) => e.eventType === 'ConfirmationRequired'));
  const reinit = sdk.init(); // waits for the run, which waits for the answer
  // A host polling before it answers is not held up by the init.
  assert.equal(await sdk.hasPendingConfirmations(), true);
  assert.equal(await sdk.isAbortRequested(), false);
  await sdk.respondToConfirmation('toolu_w9', true);
  await done;
  await reinit;
  assert.ok(existsSync(path.join(box.work, 'w9.txt')));
  // Against the new facade, while another init waits behind a new run's question.
  await sdk.createSession();
  server.enqueue(toolReply('toolu_w10', 'write', { file_path: path.join(box.work, 'w10.txt'), content: 'x' }));
  server.enqueue(textReply('done'));
  const second = run(sdk, 'write');
  await until(() => second.events.some((e) => e.eventType === 'ConfirmationRequired'));
  const again = sdk.init();
  await sdk.abort();
  assert.equal(await sdk.isAbortRequested(), true);
  await sdk.cancelAllConfirmations();
  await second.done;
  await again;
  assert.ok(!existsSync(path.join(box.work, 'w10.txt')));
});

test('two runs whose calls carry the same id each get their own answer', async () => {
  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  server.respondWith((request) => {
    const { text, toolResults } = lastTurn(request);
    if (toolResults.length) return textReply('done');
    const name = /write (\w)/.exec(text)[1];
    // A local server numbering its calls: every reply's first call is call_0.
    return toolReply('call_0', 'write', { file_path: path.join(box.work, `${name}.txt`), content: name });
  });
  const asked = [];
  let release;
  const bothAsked = new Promise((resolve) => { release = resolve; });
  const onEvent = (e) => {
    if (e.eventType !== 'ConfirmationRequired') return;
    asked.push(e);
    if (asked.length === 2) release();
  };
  const a = run(sdk, 'write a', { onEvent });
  const b = run(sdk, 'write b', { onEvent });
  await bothAsked; // both questions are pending at once
  const idOf = (name) => asked.find((e) => JSON.parse(e.params).file_path.endsWith(`${name}.txt`)).id;
  assert.notEqual(idOf('a'), idOf('b'));
  assert.ok([idOf('a'), idOf('b')].includes('call_0'), 'one keeps the model\'s id');
  await sdk.respondToConfirmation(idOf('b'), false);
  await sdk.respondToConfirmation(idOf('a'), true);
  await Promise.all([a.done, b.done]);
  assert.ok(existsSync(path.join(box.work, 'a.txt')));
  assert.ok(!existsSync(path.join(box.work, 'b.txt')), 'the refused write did not run');
  assert.equal(await sdk.hasPendingConfirmations(), false);
});

test('a persona\'s options apply to process, not to processWithHistory; a broken persona fails init', async () => {
  const box = sandbox(server);
  const data = path.join(box.home, '.tolvo');
  mkdirSync(path.join(data, 'prompts', 'personas'), { recursive: true });
  mkdirSync(path.join(data, 'configs', 'personas'), { recursive: true });
  writeFileSync(path.join(data, 'prompts', 'personas', 'reviewer.md'), 'You review code.');
  writeFileSync(path.join(data, 'configs', 'personas', 'reviewer.toml'),
    '[persona]\nname = "reviewer"\n[tools]\ndisabled = ["bash", "web_fetch"]\n[options]\nbash_readonly = true\n');
  const sdk = await readySdk(box);
  assert.deepEqual(await sdk.listPersonas(), ['reviewer']);
  assert.equal(await sdk.currentPersona(), 'reviewer');
  assert.equal((await sdk.listTools()).length, 8);
  await sdk.createSession();
  const toolNames = () => lastTurn(server.requests[server.requests.length - 1]).body.tools.map((t) => t.name).sort();

  server.enqueue(textReply('ok'));
  await run(sdk, 'review').done;
  assert.deepEqual(toolNames(), ['edit', 'glob', 'grep', 'read', 'web_search', 'write']);
  assert.match(JSON.stringify(lastTurn(server.requests[server.requests.length - 1]).body.system), /You review code/);

  server.enqueue(textReply('ok'));
  await run(sdk, 'review', { history: [] }).done;
  assert.equal(toolNames().length, 8);

  writeFileSync(path.join(data, 'configs', 'personas', 'reviewer.toml'), '[tools\n');
  await assert.rejects(sdk.init(), { message: /^Failed to initialize SDK: Configuration error: / });
  assert.equal(await sdk.currentPersona(), 'reviewer', 'the old facade stays');
});

test('status, persona and session calls while runs are in flight all settle', async () => {
  const box = sandbox(server);
  server.respondWith(() => {
    const body = ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['a', 'b', 'c', 'd'] }] }).body;
    const r = ScriptedResponse.eventStream(body, 30);
    r.chunkDelayMs = 2;
    return r;
  });
  const sdk = await readySdk(box);
  await sdk.createSession();
  const calls = [];
  for (let i = 0; i < 10; i++) {
    calls.push(run(sdk, `run ${i}`).done);
    for (let j = 0; j < 10; j++) {
      calls.push(sdk.getStatus(), sdk.setPersona('coder'), sdk.addAssistantMessage('x'), sdk.saveSession(), sdk.isAbortRequested());
    }
  }
  await Promise.all(calls);
  assert.equal((await sdk.getStatus()).messageCount, 110);
});
