// A tool that cannot stop holds up a run's promise for at most the engine's limit and never holds
// up a later call: the binding lets go of the facade's lock before it waits for the run's work.
// The stuck tool is a command frozen by the kernel: a task in a frozen cgroup v1 freezer dies of
// SIGKILL only once thawed, as one stuck in a system call on a hung network mount dies only when
// the call returns. That needs root and the cgroup v1 freezer; elsewhere the test says so.
// The engine gives up on such a command within about a second: a binding that held its lock
// until then would settle a later init only after the command's parent is gone, and the order of
// two promises that settle at once is no proof either way, so the test checks that parent.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, rmdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { sandbox, readySdk, FakeModelServer, toolReply, textReply, run, types, until, sleep } from './sdk_support.mjs';

const FREEZER = '/sys/fs/cgroup/freezer';
const server = await FakeModelServer.start();
test.after(() => server.stop());

const tasksOf = (group) => readFileSync(path.join(group, 'cgroup.procs'), 'utf8').split('\n').filter(Boolean).map(Number);
const stateOf = (group) => readFileSync(path.join(group, 'freezer.state'), 'utf8').trim();

// A live process's parent and start time, from /proc; null once it is gone or a zombie.
function procStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[0] === 'Z' ? null : { ppid: Number(fields[1]), start: fields[19] };
  } catch {
    return null;
  }
}

// A freezer group of this test's own, in which a process of its own was frozen and let go, or
// why there is none.
async function makeGroup() {
  if (process.platform !== 'linux' || process.getuid() !== 0) return { why: 'freezing a command needs root on Linux' };
  const group = path.join(FREEZER, `tolvo-stuck-${process.pid}`);
  try {
    mkdirSync(group);
  } catch (e) {
    return { why: `freezing a command needs the cgroup v1 freezer at ${FREEZER} (${e.code})` };
  }
  const probe = spawn('sleep', ['60'], { stdio: 'ignore' });
  const exited = once(probe, 'exit');
  let why = '';
  try {
    await once(probe, 'spawn');
    writeFileSync(path.join(group, 'cgroup.procs'), `${probe.pid}`);
    writeFileSync(path.join(group, 'freezer.state'), 'FROZEN');
    for (let round = 0; round < 500 && stateOf(group) !== 'FROZEN'; ++round) await sleep(10);
    if (stateOf(group) !== 'FROZEN') why = `a process in ${group} does not freeze`;
    writeFileSync(path.join(group, 'freezer.state'), 'THAWED');
  } catch (e) {
    why = `${FREEZER} cannot freeze a process here (${e.code ?? e.message})`;
  }
  probe.kill('SIGKILL');
  await exited;
  if (!why) return { group };
  removeGroup(group);
  return { why };
}

// Thaws the group, kills what is left in it and removes it. Synchronous: it also runs at exit,
// however the test ended.
function removeGroup(group) {
  if (!existsSync(group)) return;
  const pause = new Int32Array(new SharedArrayBuffer(4));
  try {
    writeFileSync(path.join(group, 'freezer.state'), 'THAWED');
    for (let round = 0; round < 500; ++round) {
      const tasks = tasksOf(group);
      if (tasks.length === 0) break;
      for (const pid of tasks) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // gone meanwhile
        }
      }
      Atomics.wait(pause, 0, 0, 10);
    }
    rmdirSync(group);
  } catch (e) {
    console.error(`could not remove ${group}: ${e.message}`);
  }
}

// Its own time limit, below the whole file's, so that the group goes however the test ends.
test('a tool that cannot stop holds up neither a later init nor a session listing', { timeout: 60_000 }, async (t) => {
  const { group, why } = await makeGroup();
  if (!group) return t.skip(why);
  const atExit = () => removeGroup(group);
  const onSignal = (signal) => {
    removeGroup(group);
    process.kill(process.pid, signal);
  };
  process.on('exit', atExit);
  process.once('SIGTERM', onSignal);
  process.once('SIGINT', onSignal);
  t.after(() => {
    removeGroup(group);
    process.off('exit', atExit);
    process.off('SIGTERM', onSignal);
    process.off('SIGINT', onSignal);
  });

  const box = sandbox(server);
  const sdk = await readySdk(box);
  await sdk.createSession();
  // The shell moves itself into the group, then becomes (or waits on) a sleep that is in it too.
  server.enqueue(toolReply('toolu_f1', 'bash', { command: `echo $$ > ${group}/cgroup.procs && sleep 300` }));
  server.enqueue(textReply('never'));
  const settled = [];
  let later;
  // Whether the process that starts and reaps the command was still there when init settled.
  let ending;
  let initWhileEnding;
  const { events, done } = run(sdk, 'freeze', {
    onEvent: (e, s) => {
      if (e.eventType === 'ConfirmationRequired') s.respondToConfirmation(e.id, true);
      if (e.eventType === 'Error') {
        // The run's last event: its promise now waits while the engine ends the frozen command.
        later = Promise.all([
          s.init().then(() => {
            settled.push('init');
            initWhileEnding = ending();
          }),
          s.listSessions().then((list) => settled.push(`listSessions ${list.length}`)),
        ]);
      }
    },
  });
  done.then(() => settled.push('run'));
  await until(() => tasksOf(group).length > 0 || events.some((e) => e.eventType === 'ToolResult'));
  assert.notEqual(tasksOf(group).length, 0, 'the command joined the group');
  writeFileSync(path.join(group, 'freezer.state'), 'FROZEN');
  await until(() => stateOf(group) === 'FROZEN');
  // The command's parent outside the group: the engine kills it once it has given up on the
  // frozen command, and reaps it before the run's work counts as ended. A call held up until
  // then settles after it is gone, however fast it is.
  const frozen = tasksOf(group);
  const parent = frozen.map((pid) => procStat(pid)?.ppid).find((ppid) => ppid && !frozen.includes(ppid));
  const parentStart = procStat(parent)?.start;
  assert.ok(parentStart, 'the command has a parent outside the group');
  ending = () => procStat(parent)?.start === parentStart;
  await sdk.abort();
  await done;
  await later;

  assert.deepEqual(types(events).slice(-3), ['ToolExecuting', 'ToolResult', 'Error']);
  assert.equal(events[events.length - 1].message, 'Agent aborted');
  assert.notEqual(tasksOf(group).length, 0, 'the command was still frozen when the run settled');
  // Both calls settled while the run's promise still waited for the command.
  assert.deepEqual(settled.slice(0, 2).sort(), ['init', 'listSessions 1']);
  assert.equal(settled[2], 'run');
  assert.equal(initWhileEnding, true, 'init settled while the engine was still ending the command');
});
