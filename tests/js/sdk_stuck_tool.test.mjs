// A tool that cannot stop holds up a run's promise for at most the engine's limit and never holds
// up a later call: the binding lets go of the facade's lock before it waits for the run's work.
// The stuck tool is a command frozen by the kernel, through either freezer of the cgroup file
// systems; each needs root on Linux, and where one is missing its test says why.
// - cgroup v1's: a task in a frozen group dies of SIGKILL only once thawed, as one stuck in a
//   system call on a hung network mount dies only when the call returns.
// - cgroup v2's (a group's cgroup.freeze) lets a fatal signal through. There the process that
//   starts and reaps the command (its parent) joins the group too: the command's processes die at
//   the kill, but nothing reaps them until the engine gives up on them and kills that parent.
// Either way the engine gives up on such a command within about a second: a binding that held its
// lock until then would settle a later init only after the command's parent is gone, and the
// order of two promises that settle at once is no proof either way, so the test checks that
// parent.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, rmdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { sandbox, readySdk, FakeModelServer, toolReply, textReply, run, types, until, sleep } from './sdk_support.mjs';

const server = await FakeModelServer.start();
test.after(() => server.stop());

const tasksOf = (group) => readFileSync(path.join(group, 'cgroup.procs'), 'utf8').split('\n').filter(Boolean).map(Number);

// Where the first cgroup2 file system is mounted, or null.
function cgroup2Mount() {
  let table = '';
  try {
    table = readFileSync('/proc/self/mountinfo', 'utf8');
  } catch {
    return null;
  }
  for (const line of table.split('\n')) {
    const [mount, fs] = line.split(' - ');
    if (fs?.split(' ')[0] !== 'cgroup2') continue;
    return mount.split(' ')[4].replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
  }
  return null;
}

// The two freezers. `parent`: the folder a group of the test's own is made in (or null, with why
// not); `joins`: the command that moves itself (and for v2 its parent) into the group and stays;
// `joined`: whether the group holds all that command moves; `reaper`: of the group's frozen
// processes, the process that starts and reaps the command.
const procOf = (pid) => procStat(pid)?.ppid;
const FREEZERS = [
  {
    name: 'cgroup v1',
    parent: () => ({ dir: '/sys/fs/cgroup/freezer', why: 'the cgroup v1 freezer at /sys/fs/cgroup/freezer' }),
    freeze: (group, on) => writeFileSync(path.join(group, 'freezer.state'), on ? 'FROZEN' : 'THAWED'),
    frozen: (group) => readFileSync(path.join(group, 'freezer.state'), 'utf8').trim() === 'FROZEN',
    joins: (group) => `echo $$ > "${group}/cgroup.procs" && sleep 300`,
    joined: (tasks) => tasks.length > 0,
    reaper: (frozen) => frozen.map(procOf).find((ppid) => ppid && !frozen.includes(ppid)),
  },
  {
    name: 'cgroup v2',
    parent: () => {
      const dir = cgroup2Mount();
      return { dir, why: dir ? `a cgroup2 file system at ${dir} that takes a group of ours` : 'a cgroup2 file system' };
    },
    freeze: (group, on) => writeFileSync(path.join(group, 'cgroup.freeze'), on ? '1' : '0'),
    frozen: (group) => /^frozen 1$/m.test(readFileSync(path.join(group, 'cgroup.events'), 'utf8')),
    joins: (group) => `echo $$ > "${group}/cgroup.procs" && echo $PPID > "${group}/cgroup.procs" && sleep 300`,
    joined: (tasks) => tasks.length > 1,
    reaper: (frozen) => frozen.find((pid) => !frozen.includes(procOf(pid))),
  },
];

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

// A group of this test's own under the freezer, in which a process of its own was frozen and
// let go, or why there is none.
async function makeGroup(freezer) {
  if (process.platform !== 'linux' || process.getuid() !== 0) return { why: 'freezing a command needs root on Linux' };
  const { dir, why: needs } = freezer.parent();
  if (!dir) return { why: `freezing a command this way needs ${needs}` };
  const group = path.join(dir, `tolvo-stuck-${process.pid}`);
  try {
    mkdirSync(group);
  } catch (e) {
    return { why: `freezing a command this way needs ${needs} (${e.code})` };
  }
  const probe = spawn('sleep', ['60'], { stdio: 'ignore' });
  const exited = once(probe, 'exit');
  let why = '';
  try {
    await once(probe, 'spawn');
    writeFileSync(path.join(group, 'cgroup.procs'), `${probe.pid}`);
    freezer.freeze(group, true);
    for (let round = 0; round < 500 && !freezer.frozen(group); ++round) await sleep(10);
    if (!freezer.frozen(group)) why = `a process in ${group} does not freeze`;
    freezer.freeze(group, false);
  } catch (e) {
    why = `${group} cannot freeze a process here (${e.code ?? e.message})`;
  }
  probe.kill('SIGKILL');
  await exited;
  if (!why) return { group };
  removeGroup(freezer, group);
  return { why };
}

// Thaws the group, kills what is left in it and removes it. Synchronous: it also runs at exit,
// however the test ended.
function removeGroup(freezer, group) {
  if (!existsSync(group)) return;
  const pause = new Int32Array(new SharedArrayBuffer(4));
  try {
    freezer.freeze(group, false);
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

for (const freezer of FREEZERS) {
  // Its own time limit, below the whole file's, so that the group goes however the test ends.
  const name = `a tool that cannot stop holds up neither a later init nor a session listing (${freezer.name})`;
  test(name, { timeout: 60_000 }, async (t) => {
    const { group, why } = await makeGroup(freezer);
    if (!group) return t.skip(why);
    const atExit = () => removeGroup(freezer, group);
    const onSignal = (signal) => {
      removeGroup(freezer, group);
      process.kill(process.pid, signal);
    };
    process.on('exit', atExit);
    process.once('SIGTERM', onSignal);
    process.once('SIGINT', onSignal);
    t.after(() => {
      removeGroup(freezer, group);
      process.off('exit', atExit);
      process.off('SIGTERM', onSignal);
      process.off('SIGINT', onSignal);
    });

    const box = sandbox(server);
    const sdk = await readySdk(box);
    await sdk.createSession();
    // The shell moves itself into the group, then becomes (or waits on) a sleep that is in it too.
    server.enqueue(toolReply('toolu_f1', 'bash', { command: freezer.joins(group) }));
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
    await until(() => freezer.joined(tasksOf(group)) || events.some((e) => e.eventType === 'ToolResult'));
    assert.ok(freezer.joined(tasksOf(group)), 'the command joined the group');
    freezer.freeze(group, true);
    await until(() => freezer.frozen(group));
    // The command's parent: the engine kills it once it has given up on the frozen command, and
    // reaps it before the run's work counts as ended. A call held up until then settles after it is
    // gone, however fast it is.
    const parent = freezer.reaper(tasksOf(group));
    const parentStart = procStat(parent)?.start;
    assert.ok(parentStart, 'the command has a parent that starts and reaps it');
    ending = () => procStat(parent)?.start === parentStart;
    await sdk.abort();
    await done;
    await later;

    assert.deepEqual(types(events).slice(-3), ['ToolExecuting', 'ToolResult', 'Error']);
    assert.equal(events[events.length - 1].message, 'Agent aborted');
    // The v1 freezer keeps the killed command alive until thawed: the run settled without it. (The
    // v2 one let the kill through; only what reaps it was held.)
    if (freezer.name === 'cgroup v1') {
      assert.notEqual(tasksOf(group).length, 0, 'the command was still frozen when the run settled');
    }
    // Both calls settled while the run's promise still waited for the command.
    assert.deepEqual(settled.slice(0, 2).sort(), ['init', 'listSessions 1']);
    assert.equal(settled[2], 'run');
    assert.equal(initWhileEnding, true, 'init settled while the engine was still ending the command');
  });
}
