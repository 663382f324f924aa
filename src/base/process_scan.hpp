#pragma once
// What /proc tells of the processes a command started, for finding and killing every one of them
// (Linux): the walk of a supervisor's descendants, and the scan for a command's mark.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tolvo::base::detail {

#if defined(__linux__)

using Clock = std::chrono::steady_clock;

struct Descendant {
  pid_t pid;
  unsigned long long start;  // see Signalled
  // Ended, every thread with it, and waiting to be reaped. A process whose first thread has
  // ended while others run on shows as a zombie too, and is not one.
  bool zombie;
};

// Every descendant of root, zombies included; those listed by `until` when it passes first
// (processes started as fast as they are listed would keep the listing going).
std::vector<Descendant> descendants(pid_t root, Clock::time_point until = Clock::time_point::max());

// The processes signalled so far, each by its pid and its start (clock ticks from boot, which
// tell it from a later process given the same pid): one seen again has been signalled already,
// and dies no sooner for being signalled (or read) again.
class Signalled {
 public:
  bool has(pid_t pid, unsigned long long start) const;
  // The same when the start is not known yet: read only for a pid signalled before.
  bool has(pid_t pid) const;
  void add(pid_t pid, unsigned long long start) { seen_[pid] = start; }

 private:
  std::map<pid_t, unsigned long long> seen_;
};

// Kills every process whose environment (as /proc shows it) holds `mark`, round after round
// while a round finds one it has not signalled yet (those signalled may have started others
// before the signal reached them) or one in the middle of exec (which shows no environment for
// that moment), and never past `until`. A zombie shows no environment, so only the living are
// found.
void kill_marked(const std::string& mark, Clock::time_point until);

#endif

}  // namespace tolvo::base::detail
