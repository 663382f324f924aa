// node stream_bench.mjs <deltas> <rounds>: see run.sh.
import { createRequire } from 'node:module';
import { mkdtempSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { FakeModelServer, ScriptedResponse, anthropicEventStream } from '../../tests/support/fake_model_server.mjs';

const require = createRequire(import.meta.url);
const { TolvoSdk, TolvoConfig } = require('../../index.js');

const deltas = Number(process.argv[2] ?? 100000);
const rounds = Number(process.argv[3] ?? 5);

const pieces = Array.from({ length: deltas }, (_, i) => `w${i % 1000} `);
const body = anthropicEventStream({ blocks: [{ type: 'text', deltas: pieces }], usage: { input_tokens: 10, output_tokens: deltas } });
const expected = pieces.join('');

const server = await FakeModelServer.start();
server.respondWith(() => ScriptedResponse.eventStream(body, 16384));

const work = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolvo-sdk-bench-')));
process.env.TOLVO_LLM_BASE_URL = server.baseUrl;
process.env.TOLVO_LLM_API_KEY = 'bench';
process.env.TOLVO_SEARCH_PROVIDER = 'mock';
const config = new TolvoConfig();
config.setWorkingDir(work);
const sdk = new TolvoSdk(config);
await sdk.init();
await sdk.createSession();

async function viaSdk() {
  let text = '';
  let count = 0;
  await sdk.process('go', (err, event) => {
    if (event.eventType === 'TextDelta') {
      text += event.delta;
      count += 1;
    }
  });
  if (count !== deltas || text !== expected) throw new Error(`sdk: ${count} deltas`);
}

// The simplest client of the same stream a JavaScript host could write.
async function viaJs() {
  let text = '';
  let count = 0;
  const onDelta = (delta) => {
    text += delta;
    count += 1;
  };
  const res = await fetch(`${server.baseUrl}/v1/messages`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-api-key': 'bench' },
    body: JSON.stringify({ model: 'm', messages: [{ role: 'user', content: 'go' }], stream: true }),
  });
  const decoder = new TextDecoder();
  let buffered = '';
  for await (const chunk of res.body) {
    buffered += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const block = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      for (const line of block.split('\n')) {
        if (!line.startsWith('data: ')) continue;
        const data = JSON.parse(line.slice(6));
        if (data.type === 'content_block_delta' && data.delta.type === 'text_delta') onDelta(data.delta.text);
      }
    }
  }
  if (count !== deltas || text !== expected) throw new Error(`js: ${count} deltas`);
}

async function timed(fn) {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

await viaSdk();  // warm-up of both paths
await viaJs();
const ours = [];
const js = [];
for (let i = 0; i < rounds; i++) {
  ours.push(await timed(viaSdk));
  js.push(await timed(viaJs));
}
await server.stop();
const best = (list) => Math.min(...list);
console.log(`deltas ${deltas}, rounds ${rounds}`);
console.log(`sdk process ms:  ${ours.map((t) => t.toFixed(1)).join(' ')}`);
console.log(`pure js ms:      ${js.map((t) => t.toFixed(1)).join(' ')}`);
console.log(`sdk_stream_ms ${best(ours).toFixed(1)}`);
console.log(`js_stream_ms ${best(js).toFixed(1)}`);
console.log(`sdk_stream_ratio ${(best(ours) / best(js)).toFixed(3)}`);
