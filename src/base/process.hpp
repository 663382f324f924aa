#pragma once
// Child processes that cannot outlive their caller's interest: each runs in a session of its own
// without a controlling terminal (the host's terminal is out of its reach), with standard input
// from /dev/null, no inherited descriptors and default signal dispositions, contained so that
// at its time-out, on cancellation or at runtime shutdown everything it started is killed (on
// Linux every descendant, through a subreaper; elsewhere its process group), and it is always
// reaped. Output is read on the blocking pool until the program itself has exited; what is
// ready then is read too, and the call completes. Jobs it left running in the background keep
// running (their output read and dropped) until they end or one of those three comes; a scope
// given with the call counts them as its work until then.

#include "base/cancellation.hpp"
#include "base/task_scope.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::base {

// The process could not be started. what() is the operating system's text for code(), followed,
// when the working folder could not be entered, by that folder.
class ProcessError : public std::runtime_error {
 public:
  explicit ProcessError(int code, std::string folder = {});
  int code() const { return code_; }
  const std::string& folder() const { return folder_; }

 private:
  int code_;
  std::string folder_;
};

enum class OutputStream { Stdout = 1, Stderr = 2 };

struct ProcessOptions {
  // A name without "/" is looked up in the absolute entries of PATH (relative entries are
  // never used); a path is taken as it is.
  std::string program;
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // empty: the caller's current directory
  // Counted from the start; the group is killed when it passes. nullopt: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<CancellationToken> cancel;
  // When given, the child and all it leaves behind count as a child task of this scope until
  // they are gone (a closed scope counts nothing), so that waiting for the scope waits for them.
  // Cancelling the scope does not reach them by itself: `cancel` does.
  std::shared_ptr<TaskScope> scope;
  // Output as it arrives, from a blocking-pool thread, one call at a time. Everything it
  // captures must stay valid until run_process completes (capture shared state by value).
  std::function<void(OutputStream, std::string_view)> on_output;
  // The child's whole environment; nothing is inherited from the process's own (which the
  // host may be changing on another thread). PATH here is where `program` is looked up, and a
  // confined child's private folder is made under TMPDIR here.
  std::map<std::string, std::string> env;
  // The child and all it starts may write only beneath a private temporary folder (given as
  // TMPDIR, removed once they are all gone) and to devices such as /dev/null, and where the
  // kernel can scope signals (see confinement_scopes_signals) may signal only one another.
  // Where the system cannot enforce the writing rule (see write_confinement_available) the
  // start fails with ENOSYS.
  bool confine_writes = false;
};

enum class ProcessEnd { Exited, Signaled, TimedOut, Cancelled };

struct ProcessResult {
  ProcessEnd end = ProcessEnd::Exited;
  int exit_code = -1;  // Exited
  int signal = 0;      // Signaled
};

// Runs the process to its end, its time-out or its cancellation (the token, or the awaiting
// operation's cancellation slot, as with_timeout's losing branch gets). Throws ProcessError
// when it cannot be started. Needs a live Runtime for the blocking pool.
asio::awaitable<ProcessResult> run_process(ProcessOptions options);

// The same on the calling thread, for a short look at a program (its version): blocks until the
// process ends or its time-out passes (`cancel`, `scope` and `on_output` are not used), and
// returns the result with the first `max_output` bytes of its standard output. Throws
// ProcessError when it cannot be started.
std::pair<ProcessResult, std::string> run_process_blocking(ProcessOptions options, std::size_t max_output);

// Whether confine_writes can be enforced here (Linux with Landlock).
bool write_confinement_available();
// Whether confine_writes also keeps the child from signalling processes it did not start
// (Landlock ABI 6 and later).
bool confinement_scopes_signals();

// The first executable regular file called `name` in the absolute entries of `path_var` (a PATH
// value; the system's default path when none is given).
std::optional<std::string> find_program(std::string_view name, std::optional<std::string> path_var = std::nullopt);

}  // namespace tolvo::base
