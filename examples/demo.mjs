// One whole agent turn, printed as it happens.
//
// Offline by default: the bundled fake model server plays the model. Its scripted reply reads a
// file with a tool, asks to write a file (a confirmation this demo approves), asks to delete a
// file (one it refuses), then streams its answer. With TOLVO_LLM_API_KEY set, the same turn goes
// to the real model service instead. The demo's project folder is removed at the end; the
// session stays only online (in ~/.tolvo/sessions).
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { FakeModelServer, ScriptedResponse } from '../tests/support/fake_model_server.mjs';
import { TolvoSdk, TolvoConfig } from '../index.js';

const online = Boolean(process.env.TOLVO_LLM_API_KEY);
const root = realpathSync(mkdtempSync(path.join(tmpdir(), 'tolvo-demo-')));
const work = path.join(root, 'project');
mkdirSync(work);
writeFileSync(path.join(work, 'todo.txt'), '- ship the demo\n- write the README\n');

let server;
if (!online) {
  // Offline: sessions go to a throw-away home folder, and the model is scripted.
  process.env.HOME = path.join(root, 'home');
  process.env.TOLVO_SEARCH_PROVIDER = 'mock';
  server = await FakeModelServer.start();
  process.env.TOLVO_LLM_BASE_URL = server.baseUrl;
  process.env.TOLVO_LLM_API_KEY = 'offline-demo';
  server.respondWith((request) => {
    const body = request.json();
    const results = body.messages.length - 1;  // one more message per finished tool round
    const usage = { input_tokens: 800 + 60 * results, output_tokens: 40 };
    if (results === 0) {
      return ScriptedResponse.anthropic({ usage, blocks: [
        { type: 'text', deltas: ['Let me look at your to-do list first.'] },
        { type: 'tool_use', id: 'toolu_read_1', name: 'read', input_deltas: [JSON.stringify({ file_path: path.join(work, 'todo.txt') })] },
      ] });
    }
    if (results === 2) {
      return ScriptedResponse.anthropic({ usage, blocks: [
        { type: 'text', deltas: [' I will note the next step in a file.'] },
        { type: 'tool_use', id: 'toolu_write_1', name: 'write', input_deltas: [JSON.stringify({ file_path: path.join(work, 'next.txt'), content: 'Next: write the README\n' })] },
      ] });
    }
    if (results === 4) {
      return ScriptedResponse.anthropic({ usage, blocks: [
        { type: 'text', deltas: [' The shipped item could go too.'] },
        { type: 'tool_use', id: 'toolu_bash_1', name: 'bash', input_deltas: [JSON.stringify({ command: 'rm todo.txt' })] },
      ] });
    }
    const words = ' Your list has two items. The demo is shipped, so the README is next; I wrote that down in next.txt and left todo.txt as it is.'.split(/(?<= )/);
    return ScriptedResponse.anthropic({ usage, blocks: [{ type: 'text', deltas: words }] }, 64);
  });
}

const config = TolvoConfig.fromEnv();
config.setWorkingDir(work);
const sdk = new TolvoSdk(config);
await sdk.init();
const sessionId = await sdk.createSession();

console.log(`${online ? 'online' : 'offline (fake model server)'} · model ${await sdk.currentModel()} · persona ${await sdk.currentPersona()}`);
console.log(`session ${sessionId} in ${work}\n`);
const question = 'What is on my to-do list, and what should I do next? Note the next step in next.txt.';
console.log(`you> ${question}\n`);

// The demo's policy: a file write inside the project is approved, anything else refused. A real
// host asks its user; whatever it does, it answers later, never by waiting in the callback.
const decide = async (event) => event.tool === 'write' && !event.params.includes('"_type":"path_confirmation"');

let answer = '';  // the text the reader sees, stored in the session afterwards
let inText = false;
const endText = () => {
  if (inText) process.stdout.write('\n');
  inText = false;
};
const short = (text, n = 70) => (text.length > n ? `${text.slice(0, n - 1)}…` : text).replace(/\n/g, '⏎');

await sdk.process(question, (err, event) => {
  if (err) {
    console.error('event error:', err.message);
    return;
  }
  switch (event.eventType) {
    case 'TextDelta':
      answer += event.delta;
      process.stdout.write(inText ? event.delta : `agent> ${event.delta.trimStart()}`);
      inText = true;
      break;
    case 'Thinking':
      endText();
      console.log(`  (thinking) ${short(event.content)}`);
      break;
    case 'ToolCallStart':
      endText();
      // Its arguments stream after the call starts (`input` is "null"); a call that asks for
      // approval shows them in its confirmation.
      console.log(`  → ${event.name}`);
      break;
    case 'ToolResult':
      console.log(`  ← ${event.isError ? 'error: ' : ''}${short(event.output)}`);
      break;
    case 'ConfirmationRequired':
      endText();
      decide(event)
        .then((approved) => {
          console.log(`  ? ${event.tool} asks (${event.level}): ${short(event.params)} — ${approved ? 'approved' : 'refused'}`);
          return sdk.respondToConfirmation(event.id, approved);
        })
        .catch((e) => console.error(`  ? not answered: ${e.message}`));
      break;
    case 'TokenUsage':
      endText();
      console.log(`  · tokens in ${event.inputTokens}, out ${event.outputTokens}`);
      break;
    case 'Recovery':
      console.log(`  ↻ ${event.action}${event.suggestion ? `: ${event.suggestion}` : ''}`);
      break;
    case 'ContextWarning':
      console.log(`  ! context ${event.currentTokens} of ${event.limit} tokens`);
      break;
    case 'Done':
      endText();
      console.log('\ndone.');
      break;
    case 'Cancelled':
      endText();
      console.log('\ncancelled.');
      break;
    case 'Error':
      endText();
      console.log(`\nerror: ${event.message}`);
      break;
    default:
      break;
  }
});

try {
  console.log(`next.txt: ${readFileSync(path.join(work, 'next.txt'), 'utf8').trim()}`);
} catch {
  // The model chose not to write it.
}
// A run does not store its answer: the host does, so the session holds what the reader saw.
if (answer) await sdk.addAssistantMessage(answer);
await sdk.saveSession();
const status = await sdk.getStatus();
console.log(`session saved: ${status.messageCount} message(s), about ${status.inputTokens} tokens${
  online ? ` (${path.join(process.env.HOME ?? '~', '.tolvo', 'sessions', `${sessionId}.json`)})` : ' (offline: removed with the demo\'s folder)'}`);
await server?.stop();
rmSync(root, { recursive: true, force: true });
