#pragma once
// Looking at the processes a test started (or had started): whether one has ended, which are the
// test's children, and the test made the subreaper that inherits orphans; for checks that
// everything a command started was killed and nothing was left running.

#include <sys/types.h>

#include <set>

namespace tolvo::test {

// True once the process is gone, or is a zombie nobody has reaped yet (where /proc shows it),
// polling for up to 10 s. A process whose first thread has ended while others run on is alive.
bool process_gone(pid_t pid);

#if defined(__linux__)
// The processes whose parent is this one.
std::set<pid_t> our_children();

// This process made the subreaper that inherits orphans, as init would, while it lives.
struct AsSubreaper {
  AsSubreaper();
  ~AsSubreaper();
  AsSubreaper(const AsSubreaper&) = delete;
  AsSubreaper& operator=(const AsSubreaper&) = delete;
  bool ok = false;
};

// Run as a command with this variable in its environment, the test's own binary becomes, before
// its main() is reached, a small program bash cannot be:
// "threads-outlive-main": its first thread ends while a second one sleeps on, so that /proc
// shows the process as a zombie and gives its environment only through the living thread.
inline constexpr const char* kProbeVariable = "TOLVO_PROCESS_PROBE";
#endif

}  // namespace tolvo::test
