#pragma once
// Starting a child so that every process it ever starts can be found and killed again, and
// killing them. The child starts a session of its own, and so a process group, with no
// controlling terminal. On Linux the child runs under a small supervisor of its own: a copy of
// this process that marks itself child subreaper, so whatever the command leaves behind (a job
// started with setsid, a double fork, a daemon) is reparented to it instead of to init, and a
// walk of its descendants finds everything. The supervisor reports the command's exit status
// over a pipe and stays only while descendants remain. The command's environment also carries a
// variable of its own (TOLVO_COMMAND_<random hex>=1), which its descendants inherit: should the
// command kill its supervisor, whatever was reparented to init is still found by that mark.
// Elsewhere the command runs directly as the leader of that session and group, and what leaves
// the group escapes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvo::base::detail {

struct SpawnPlan {
  std::string path;               // the program, resolved
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> envp;  // "NAME=value"
  std::string cwd;                // empty: ours
  int out_w = -1, err_w = -1;     // become the child's standard output and error
  // Set: the command may write only beneath this folder and to devices such as /dev/null
  // (Landlock); the start fails when that cannot be put in place.
  std::optional<std::string> writable_dir;
};

struct Spawned {
  pid_t pid = -1;       // the supervisor, or the command itself
  bool supervised = false;
  bool reaped = false;  // the caller has reaped it: its pid may belong to someone else now
  int status_fd = -1;   // supervised: messages from the supervisor (see read_status_message)
  std::string mark;     // supervised: the "NAME=1" entry of the command's environment
};

// Throws ProcessError when nothing could be started.
Spawned spawn_contained(const SpawnPlan& plan);

// One message of the supervisor: the error that kept the command from starting ('E', or 'C' when
// the working folder could not be entered), or its wait status ('X') followed by whether it left
// processes behind ('L') or not ('D'). nullopt
// while the message is incomplete or the pipe has ended.
struct StatusMessage {
  char tag = 0;
  bool failed = false;  // start failure: value is the errno
  int value = 0;        // wait status, or errno
};
// Reads what is ready on the (non-blocking) status pipe; `ended` turns true at its end.
std::optional<StatusMessage> read_status_message(int fd, std::string& pending, bool& ended);

// Kills the child and everything it started (the process group; under a supervisor every
// descendant, then, once it has reaped them all or a second has passed, the supervisor, and every
// process that carries the command's mark, wherever it went). Does not reap the child itself, and
// never signals it once it was reaped. Over in about a second and a half at most, whatever
// cannot die at once.
void kill_contained(const Spawned& child);

// After the supervisor was reaped with `status`: when something killed it, what it held went to
// init and is killed by its mark.
void after_supervisor(const Spawned& child, int status);

// True while a process of the child's group or, under a supervisor, a descendant is alive.
bool has_live_descendants(const Spawned& child);

// Tests: start children the portable way (a process group, no supervisor) on Linux too.
void use_portable_containment(bool on);

// Whether commands can be confined to writing beneath one folder here (Linux with Landlock).
bool write_confinement_available();
// Whether such a confined command is also kept from signalling processes outside its own
// (Landlock ABI 6 and later).
bool confinement_scopes_signals();

}  // namespace tolvo::base::detail
