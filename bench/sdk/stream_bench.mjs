// node stream_bench.mjs <deltas> <rounds>: see run.sh.
// node stream_bench.mjs serve <deltas>: the model server alone, started by the former as a
// process of its own, so that neither client shares a thread with the server's writes.
import { createRequire } from 'node:module';
import { fork } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import { mkdtempSync, readFileSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FakeModelServer, ScriptedResponse, anthropicEventStream } from '../../tests/support/fake_model_server.mjs';

function reply(deltas) {
  const pieces = Array.from({ length: deltas }, (_, i) => `w${i % 1000} `);
  return {
    body: anthropicEventStream({ blocks: [{ type: 'text', deltas: pieces }], usage: { input_tokens: 10, output_tokens: deltas } }),
    expected: pieces.join(''),
  };
}

if (process.argv[2] === 'serve') {
  const { body } = reply(Number(process.argv[3]));
  const server = await FakeModelServer.start();
  server.respondWith(() => ScriptedResponse.eventStream(body, 16384));
  process.once('disconnect', () => server.stop());
  process.send({ baseUrl: server.baseUrl });
} else {
  await compare(Number(process.argv[2] ?? 100000), Number(process.argv[3] ?? 5));
}

// CPU time the calling (JavaScript) thread has used so far, in nanoseconds; null where this
// platform offers no per-thread figure.
function threadCpuClock() {
  if (typeof process.threadCpuUsage === 'function') {
    return () => {
      const { user, system } = process.threadCpuUsage();
      return (user + system) * 1000;
    };
  }
  // Linux: the main thread's id is the process id; its first field is the time on a CPU in ns.
  const file = `/proc/self/task/${process.pid}/schedstat`;
  try {
    const read = () => Number(readFileSync(file, 'utf8').split(' ')[0]);
    return Number.isFinite(read()) ? read : null;
  } catch {
    return null;
  }
}

async function compare(deltas, rounds) {
  const require = createRequire(import.meta.url);
  const { TolvoSdk, TolvoConfig } = require('../../index.js');
  const { expected } = reply(deltas);

  const server = fork(fileURLToPath(import.meta.url), ['serve', String(deltas)], { stdio: 'inherit' });
  const [{ baseUrl }] = await once(server, 'message');

  const work = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolvo-sdk-bench-')));
  process.env.TOLVO_LLM_BASE_URL = baseUrl;
  process.env.TOLVO_LLM_API_KEY = 'bench';
  process.env.TOLVO_SEARCH_PROVIDER = 'mock';
  const config = new TolvoConfig();
  config.setWorkingDir(work);
  const sdk = new TolvoSdk(config);
  await sdk.init();
  await sdk.createSession();

  // A callback per delta that keeps the text, and the check that every delta came in order.
  function deltaSink(name) {
    let text = '';
    let count = 0;
    return {
      onDelta(delta) {
        text += delta;
        count += 1;
      },
      check() {
        if (count !== deltas || text !== expected) throw new Error(`${name}: ${count} deltas`);
      },
    };
  }

  async function viaSdk() {
    const { onDelta, check } = deltaSink('sdk');
    await sdk.process('go', (err, event) => {
      if (event.eventType === 'TextDelta') onDelta(event.delta);
    });
    check();
  }

  const requestBody = JSON.stringify({ model: 'm', messages: [{ role: 'user', content: 'go' }], stream: true });

  // The simplest client of the same stream a JavaScript host could write.
  async function viaJs() {
    const { onDelta, check } = deltaSink('js');
    const res = await fetch(`${baseUrl}/v1/messages`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-api-key': 'bench' },
      body: requestBody,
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
    check();
  }

  // A careful client, as a host developer who minds the cost would write it: node:http, the
  // body decoded as UTF-8 text by the stream itself, events and lines found with indexOf on
  // that text, JSON.parse of each data line, a callback per delta.
  async function viaCareful() {
    const { onDelta, check } = deltaSink('careful js');
    await new Promise((resolve, reject) => {
      const headers = { 'content-type': 'application/json', 'x-api-key': 'bench' };
      const req = http.request(`${baseUrl}/v1/messages`, { method: 'POST', headers }, (res) => {
        res.setEncoding('utf8');
        let buffered = '';
        res.on('data', (chunk) => {
          buffered = buffered.length === 0 ? chunk : buffered + chunk;
          let start = 0;
          let end;
          while ((end = buffered.indexOf('\n\n', start)) >= 0) {
            for (let line = start; line < end;) {
              let eol = buffered.indexOf('\n', line);
              if (eol < 0 || eol > end) eol = end;
              if (buffered.startsWith('data: ', line)) {
                const data = JSON.parse(buffered.slice(line + 6, eol));
                if (data.type === 'content_block_delta' && data.delta.type === 'text_delta') onDelta(data.delta.text);
              }
              line = eol + 1;
            }
            start = end + 2;
          }
          buffered = start === 0 ? buffered : buffered.slice(start);
        });
        res.on('end', resolve);
        res.on('error', reject);
      });
      req.on('error', reject);
      req.end(requestBody);
    });
    check();
  }

  // The transfer's floor: the same request and the same bytes read with no parsing at all.
  const bodyBytes = Buffer.byteLength(reply(deltas).body);
  async function viaFloor() {
    const url = new URL(`${baseUrl}/v1/messages`);
    const received = await new Promise((resolve, reject) => {
      const req = http.request(url, { method: 'POST', headers: { 'content-type': 'application/json' } }, (res) => {
        let n = 0;
        res.on('data', (chunk) => { n += chunk.length; });
        res.on('end', () => resolve(n));
        res.on('error', reject);
      });
      req.on('error', reject);
      req.end(requestBody);
    });
    if (received !== bodyBytes) throw new Error(`floor: ${received} bytes`);
  }

  const cpuNow = threadCpuClock();
  async function timed(fn) {
    const cpu = cpuNow?.();
    const proc = process.cpuUsage();
    const switches = process.resourceUsage().voluntaryContextSwitches;
    const start = process.hrtime.bigint();
    await fn();
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const used = process.cpuUsage(proc);
    return {
      ms,
      cpuNs: cpuNow ? cpuNow() - cpu : NaN,
      procMs: (used.user + used.system) / 1000,
      // Every thread of the process: each is a wait that a wake-up ended.
      switches: process.resourceUsage().voluntaryContextSwitches - switches,
    };
  }

  await viaSdk();  // warm-up of every path
  await viaJs();
  await viaCareful();
  await viaFloor();
  // Back-to-back rounds, in turns which side goes first: a machine whose speed changes for
  // seconds at a time moves both sides of a round alike, so each figure is the median of the
  // rounds' ratios rather than a ratio of bests that may come from different speeds.
  const ours = [];
  const js = [];
  const careful = [];
  const floor = [];
  const sides = [[viaSdk, ours], [viaJs, js], [viaCareful, careful], [viaFloor, floor]];
  for (let i = 0; i < rounds; i++) {
    for (let k = 0; k < sides.length; k++) {
      const [fn, list] = sides[(i + k) % sides.length];
      list.push(await timed(fn));
    }
  }
  server.disconnect();

  const best = (list, key) => Math.min(...list.map((r) => r[key]));
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  };
  const paired = (a, b, key) => median(a.map((r, i) => r[key] / b[i][key]));
  const show = (list, key, scale) => list.map((r) => (r[key] / scale).toFixed(1)).join(' ');
  console.log(`deltas ${deltas}, rounds ${rounds}, server in process ${server.pid}`);
  console.log(`sdk process ms:           ${show(ours, 'ms', 1)}`);
  console.log(`pure js ms:               ${show(js, 'ms', 1)}`);
  console.log(`careful js ms:            ${show(careful, 'ms', 1)}`);
  console.log(`plain read ms:            ${show(floor, 'ms', 1)}`);
  console.log(`sdk process cpu ms:       ${show(ours, 'procMs', 1)}`);
  console.log(`pure js process cpu ms:   ${show(js, 'procMs', 1)}`);
  console.log(`careful process cpu ms:   ${show(careful, 'procMs', 1)}`);
  console.log(`sdk js-thread cpu ms:     ${show(ours, 'cpuNs', 1e6)}`);
  console.log(`pure js js-thread cpu ms: ${show(js, 'cpuNs', 1e6)}`);
  console.log(`careful js-thread cpu ms: ${show(careful, 'cpuNs', 1e6)}`);
  console.log(`sdk voluntary switches:   ${show(ours, 'switches', 1)}`);
  console.log(`careful vol. switches:    ${show(careful, 'switches', 1)}`);
  console.log(`sdk_stream_ms ${best(ours, 'ms').toFixed(1)}`);
  console.log(`js_stream_ms ${best(js, 'ms').toFixed(1)}`);
  console.log(`careful_stream_ms ${best(careful, 'ms').toFixed(1)}`);
  console.log(`floor_stream_ms ${best(floor, 'ms').toFixed(1)}`);
  if (cpuNow) {
    console.log(`sdk_js_thread_ns_per_delta ${(best(ours, 'cpuNs') / deltas).toFixed(0)}`);
    console.log(`js_js_thread_ns_per_delta ${(best(js, 'cpuNs') / deltas).toFixed(0)}`);
    console.log(`careful_js_thread_ns_per_delta ${(best(careful, 'cpuNs') / deltas).toFixed(0)}`);
  }
  console.log(`sdk_voluntary_switches_per_run ${median(ours.map((r) => r.switches)).toFixed(0)}`);
  console.log(`sdk_stream_ratio ${paired(ours, js, 'ms').toFixed(3)}`);
  console.log(`sdk_process_cpu_ratio ${paired(ours, js, 'procMs').toFixed(3)}`);
  console.log(`sdk_floor_ratio ${paired(ours, floor, 'ms').toFixed(3)}`);
  console.log(`sdk_careful_stream_ratio ${paired(ours, careful, 'ms').toFixed(3)}`);
  console.log(`sdk_careful_cpu_ratio ${paired(ours, careful, 'procMs').toFixed(3)}`);
  if (cpuNow) {
    console.log(`sdk_js_thread_ratio ${paired(ours, js, 'cpuNs').toFixed(3)}`);
    console.log(`sdk_careful_js_thread_ratio ${paired(ours, careful, 'cpuNs').toFixed(3)}`);
  } else {
    console.log('sdk_js_thread_ratio n/a (no per-thread CPU clock on this platform)');
    console.log('sdk_careful_js_thread_ratio n/a');
  }
}
