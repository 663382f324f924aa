// Node twin of fake_model_server.{hpp,cpp}: a local stand-in for the model services that the
// JavaScript tests can drive. Scripts use the same JSON format as ReplyScript::to_json and
// render to the same bytes, so a transcript checked in C++ means the same thing here.
//
//   import { FakeModelServer, ScriptedResponse } from '../support/fake_model_server.mjs';
//   const server = await FakeModelServer.start();
//   server.enqueue(ScriptedResponse.anthropic({ blocks: [{ type: 'text', deltas: ['Hi'] }] }, 7));
//   ... point the SDK at server.baseUrl ...
//   server.respondWith((request) => ScriptedResponse)  // answers when nothing is queued
//   server.requests  // [{ method, path, headers (lower-case names), body }]
//   await server.stop();
//
// Command line (used by the C++ tests to check the twins agree):
//   node fake_model_server.mjs render anthropic|openai <script.json>

import { readFileSync } from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import { pathToFileURL } from 'node:url';

function callsTools(script) {
  return (script.blocks ?? []).some((b) => b.type === 'tool_use');
}

function usageOf(script) {
  const u = script.usage ?? {};
  return {
    input: u.input_tokens ?? 0,
    output: u.output_tokens ?? 0,
    cacheRead: u.cache_read_input_tokens,
    cacheCreation: u.cache_creation_input_tokens,
  };
}

export function anthropicEventStream(script) {
  let out = '';
  const sse = (event, data) => {
    out += `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
  };
  const usage = usageOf(script);
  sse('message_start', {
    type: 'message_start',
    message: {
      id: 'msg_fake', type: 'message', role: 'assistant', model: 'fake-model', content: [],
      stop_reason: null, usage: { input_tokens: usage.input, output_tokens: 1 },
    },
  });
  sse('ping', { type: 'ping' });
  let index = 0;
  for (const b of script.blocks ?? []) {
    let block;
    let deltaType = 'text_delta';
    let deltaKey = 'text';
    let pieces = b.deltas ?? [];
    if (b.type === 'text') {
      block = { type: 'text', text: '' };
    } else if (b.type === 'thinking') {
      block = { type: 'thinking', thinking: '' };
      deltaType = 'thinking_delta';
      deltaKey = 'thinking';
    } else if (b.type === 'tool_use') {
      block = { type: 'tool_use', id: b.id, name: b.name, input: {} };
      deltaType = 'input_json_delta';
      deltaKey = 'partial_json';
      pieces = b.input_deltas ?? [];
    } else {
      throw new Error(`unknown script block type: ${b.type}`);
    }
    sse('content_block_start', { type: 'content_block_start', index, content_block: block });
    for (const piece of pieces) {
      sse('content_block_delta', { type: 'content_block_delta', index, delta: { type: deltaType, [deltaKey]: piece } });
    }
    sse('content_block_stop', { type: 'content_block_stop', index });
    index += 1;
  }
  const finalUsage = { input_tokens: usage.input, output_tokens: usage.output };
  if (usage.cacheRead !== undefined) finalUsage.cache_read_input_tokens = usage.cacheRead;
  if (usage.cacheCreation !== undefined) finalUsage.cache_creation_input_tokens = usage.cacheCreation;
  sse('message_delta', {
    type: 'message_delta',
    delta: { stop_reason: script.stop_reason || (callsTools(script) ? 'tool_use' : 'end_turn'), stop_sequence: null },
    usage: finalUsage,
  });
  sse('message_stop', { type: 'message_stop' });
  return out;
}

export function openaiEventStream(script) {
  let out = '';
  const chunk = (delta, finishReason = null) => ({
    id: 'chatcmpl-fake', object: 'chat.completion.chunk', model: 'fake-model',
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  });
  const line = (data) => {
    out += `data: ${JSON.stringify(data)}\n\n`;
  };
  line(chunk({ role: 'assistant', content: '' }));
  let toolIndex = 0;
  for (const b of script.blocks ?? []) {
    if (b.type === 'thinking') continue;
    if (b.type === 'text') {
      for (const piece of b.deltas ?? []) line(chunk({ content: piece }));
      continue;
    }
    line(chunk({ tool_calls: [{ index: toolIndex, id: b.id, type: 'function', function: { name: b.name, arguments: '' } }] }));
    for (const piece of b.input_deltas ?? []) {
      line(chunk({ tool_calls: [{ index: toolIndex, function: { arguments: piece } }] }));
    }
    toolIndex += 1;
  }
  const usage = usageOf(script);
  const finish = chunk({}, script.stop_reason || (callsTools(script) ? 'tool_calls' : 'stop'));
  finish.usage = { prompt_tokens: usage.input, completion_tokens: usage.output, total_tokens: usage.input + usage.output };
  line(finish);
  out += 'data: [DONE]\n\n';
  return out;
}

// One scripted answer. `ending`: 'complete', 'cutOff' (drop the connection after `endingAfter`
// bytes) or 'stall' (send nothing more until the client leaves or the server stops).
export class ScriptedResponse {
  constructor(fields = {}) {
    this.status = 200;
    this.contentType = 'text/event-stream';
    this.headers = {};
    this.body = '';
    this.chunkSize = 0;
    this.chunkDelayMs = 0;
    this.chunked = true;
    this.ending = 'complete';
    this.endingAfter = Infinity;
    this.probeWhileStalled = false;
    Object.assign(this, fields);
  }

  static eventStream(body, chunkSize = 0) {
    return new ScriptedResponse({ body, chunkSize });
  }
  static anthropic(script, chunkSize = 0) {
    return ScriptedResponse.eventStream(anthropicEventStream(script), chunkSize);
  }
  static openai(script, chunkSize = 0) {
    return ScriptedResponse.eventStream(openaiEventStream(script), chunkSize);
  }
  static error(status, body, contentType = 'application/json') {
    return new ScriptedResponse({ status, body, contentType, chunked: false });
  }
  static redirect(status, location) {
    return new ScriptedResponse({ status, contentType: 'text/plain', headers: { Location: location }, chunked: false });
  }

  cutOffAfter(bytes) {
    this.ending = 'cutOff';
    this.endingAfter = bytes;
    return this;
  }
  stallAfter(bytes, probe = false) {
    this.ending = 'stall';
    this.endingAfter = bytes;
    this.probeWhileStalled = probe;
    return this;
  }
  // Sends the first `bytes`, then waits until release() is called before sending the rest.
  holdAfter(bytes) {
    this.holdAt = bytes;
    this.held = new Promise((resolve) => {
      this.release = resolve;
    });
    return this;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class FakeModelServer {
  #server;
  #script = [];
  #stopping = false;
  #sockets = new Set();
  #waiters = [];
  #responder = null;
  requests = [];
  clientGone = false;

  static async start() {
    const s = new FakeModelServer();
    s.#server = http.createServer((req, res) => s.#handle(req, res));
    s.#server.on('connection', (socket) => {
      s.#sockets.add(socket);
      socket.on('close', () => s.#sockets.delete(socket));
    });
    s.#server.listen(0, '127.0.0.1');
    await once(s.#server, 'listening');
    return s;
  }

  get port() {
    return this.#server.address().port;
  }
  get baseUrl() {
    return `http://127.0.0.1:${this.port}`;
  }

  // Answers are used in order, one per request; without one the responder (if any) decides,
  // else the server answers 500.
  enqueue(response) {
    this.#script.push(response);
  }

  // Forgets queued answers, the responder and the recorded requests.
  reset() {
    this.#script = [];
    this.#responder = null;
    this.requests = [];
    this.clientGone = false;
  }

  // fn(request) yields the ScriptedResponse for a request that finds the queue empty (or
  // undefined for a 500). The request's body is text; request.json() parses it.
  respondWith(fn) {
    this.#responder = fn;
  }

  async waitForRequests(count, timeoutMs = 5000) {
    return this.#waitFor(() => this.requests.length >= count, timeoutMs);
  }
  async waitForClientGone(timeoutMs = 5000) {
    return this.#waitFor(() => this.clientGone, timeoutMs);
  }

  async stop() {
    this.#stopping = true;
    for (const socket of this.#sockets) socket.destroy();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  async #waitFor(predicate, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (!predicate()) {
      if (Date.now() >= deadline) return false;
      await sleep(5);
    }
    return true;
  }

  async #handle(req, res) {
    const parts = [];
    for await (const part of req) parts.push(part);
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
    const request = {
      method: req.method,
      path: req.url,
      headers,
      header: (name) => headers.find(([k]) => k === name)?.[1],
      body: Buffer.concat(parts).toString('utf8'),
      json() {
        return JSON.parse(this.body);
      },
    };
    this.requests.push(request);
    let r = this.#script.shift();
    if (!r && this.#responder) {
      try {
        r = this.#responder(request);
      } catch {
        r = undefined;
      }
    }
    if (!r) {
      res.writeHead(500, { 'content-type': 'application/json' });
      res.end('{"error":{"type":"api_error","message":"no scripted response"}}');
      return;
    }
    const body = Buffer.from(r.body, 'utf8');
    const head = { 'content-type': r.contentType, ...r.headers };
    if (!r.chunked) head['content-length'] = String(body.length);
    res.writeHead(r.status, head);
    const limit = Math.min(body.length, r.endingAfter);
    const step = r.chunkSize > 0 ? r.chunkSize : Math.max(limit, 1);
    for (let at = 0; at < limit;) {
      if (this.#stopping) return;
      if (at !== 0 && r.chunkDelayMs > 0) await sleep(r.chunkDelayMs);
      let end = Math.min(at + step, limit);
      if (r.holdAt > at && r.holdAt < end) end = r.holdAt;
      res.write(body.subarray(at, end));
      at = end;
      if (at === r.holdAt) await r.held;
    }
    if (r.ending === 'complete') {
      res.end();
      return;
    }
    if (r.ending === 'cutOff') {
      res.socket?.destroy();
      return;
    }
    let gone = false;
    res.on('close', () => {
      gone = true;
    });
    while (!this.#stopping && !gone) {
      await sleep(20);
      if (r.probeWhileStalled) res.write(':\n');
    }
    if (gone) this.clientGone = true;
    res.socket?.destroy();
  }
}

// node fake_model_server.mjs render anthropic|openai <script.json>
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href && process.argv[2] === 'render') {
  const script = JSON.parse(readFileSync(process.argv[4], 'utf8'));
  const text = process.argv[3] === 'openai' ? openaiEventStream(script) : anthropicEventStream(script);
  process.stdout.write(text);
}
