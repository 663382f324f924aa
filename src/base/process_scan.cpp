#include "base/process_scan.hpp"

#if defined(__linux__)

#include "base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace tolvo::base::detail {
namespace {

struct ProcStat {
  pid_t ppid = 0;
  char state = 0;
  unsigned long long flags = 0;
  long threads = 0;
  unsigned long long start = 0;
  bool zombie() const { return state == 'Z' && threads <= 1; }  // see Descendant
  bool kernel_thread() const { return flags & 0x00200000; }   // PF_KTHREAD
};

// What /proc/<pid>/stat says; nullopt once the process is gone.
std::optional<ProcStat> read_stat(long pid) {
  char path[64];
  char buf[1024];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // "pid (name) S ppid ...": the name may hold anything, so read from its last ")".
  const char* close = std::strrchr(buf, ')');
  if (!close || close[1] != ' ' || !close[2]) return std::nullopt;
  ProcStat st;
  st.state = close[2];
  // Fields 4 (the parent) to 22 (the start time); a few may be negative, none of those read.
  unsigned long long fields[19];
  const char* at = close + 3;
  for (auto& field : fields) {
    char* end = nullptr;
    field = std::strtoull(at, &end, 10);
    if (end == at) return std::nullopt;
    at = end;
  }
  st.ppid = static_cast<pid_t>(fields[0]);
  st.flags = fields[5];
  st.threads = static_cast<long>(fields[16]);
  st.start = fields[18];
  return st;
}

// Calls `visit` with each number a folder of /proc lists (a pid, a thread's id) while it returns
// true, and only until `until` passes (processes started as fast as they are listed would keep
// the listing going). False when the folder cannot be read.
template <class Visit>
bool for_each_listed(const char* path, Clock::time_point until, Visit visit) {
  DIR* dir = ::opendir(path);
  if (!dir) return false;
  while (const struct dirent* d = ::readdir(dir)) {
    if (Clock::now() >= until) break;
    char* end = nullptr;
    const long id = std::strtol(d->d_name, &end, 10);
    if (id > 0 && !*end && !visit(id)) break;
  }
  ::closedir(dir);
  return true;
}

// Every process's parent, state and start, from /proc; those read by `until` when it passes
// first.
std::map<pid_t, ProcStat> process_table(Clock::time_point until) {
  std::map<pid_t, ProcStat> table;
  for_each_listed("/proc", until, [&](long pid) {
    if (auto st = read_stat(pid)) table[static_cast<pid_t>(pid)] = *st;
    return true;
  });
  return table;
}

// The environment `pid` was started with, as /proc shows it, opened; -1 when it cannot be (gone,
// a zombie, another user's). A process whose first thread has ended while others run on shows it
// only through those (its own entry refuses with ESRCH, or EACCES to all but root).
int open_environ(long pid) {
  char path[96];
  std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 || (errno != ESRCH && errno != EACCES)) return fd;
  auto st = read_stat(pid);
  if (!st || st->state != 'Z' || st->zombie()) return -1;
  char task[64];
  std::snprintf(task, sizeof task, "/proc/%ld/task", pid);
  for_each_listed(task, Clock::time_point::max(), [&](long tid) {
    if (tid == pid) return true;
    std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/environ", pid, tid);
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd < 0;
  });
  return fd;
}

enum class Environ { Holds, Lacks, Blank };

// Whether the environment `pid` was started with holds `entry`, wherever it stands in it (shells
// reorder what they pass on); Blank when it shows none at all. `buf` is the caller's, reused.
Environ look_for(long pid, std::string_view entry, std::vector<char>& buf) {
  constexpr std::size_t kMaxEnviron = 8u << 20;  // far above what exec lets through by default
  int fd = open_environ(pid);
  if (fd < 0) return Environ::Lacks;
  std::size_t used = 0;
  while (used < kMaxEnviron) {
    if (buf.size() < used + 65536) buf.resize(used + 65536);
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (used == 0) return Environ::Blank;
  std::string_view all(buf.data(), used);
  for (std::size_t pos = 0; pos < all.size();) {
    std::size_t end = all.find('\0', pos);
    if (end == std::string_view::npos) end = all.size();
    if (all.substr(pos, end - pos) == entry) return Environ::Holds;
    pos = end + 1;
  }
  return Environ::Lacks;
}

// What a process whose environment showed none is: a kernel thread, a zombie or gone (Settled);
// a program in the middle of exec, which shows its arguments and its environment only once its
// new image is set up (Starting); or one that shows its arguments (Started), whose environment,
// if it has one, shows now.
enum class Blank { Settled, Starting, Started };
Blank why_blank(long pid) {
  const auto st = read_stat(pid);
  if (!st || st->state == 'Z' || st->state == 'X' || st->kernel_thread()) return Blank::Settled;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  char first;
  if (!fd.valid()) return Blank::Settled;
  return ::read(fd.get(), &first, 1) == 0 ? Blank::Starting : Blank::Started;
}

// Kills `pid` only while it is a process that carries `entry`: a pidfd taken before the
// environment is read again pins the process, so that a pid freed and handed to another process
// since the scan read it is never signalled. Without pidfds (before Linux 5.3, or refused by a
// sandbox) the pid is signalled as the scan found it. Records what it signalled (or had no right
// to), by the start read while the pidfd held it: as long as the signal reached that process,
// the start is its own.
void kill_carrier(long pid, std::string_view entry, std::vector<char>& buf, Signalled& signalled) {
  std::optional<ProcStat> st;
  auto sent = [&](long rc) {
    if ((rc == 0 || errno != ESRCH) && st) signalled.add(static_cast<pid_t>(pid), st->start);
  };
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const long pidfd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (pidfd >= 0) {
    const UniqueFd closer(static_cast<int>(pidfd));
    if (look_for(pid, entry, buf) != Environ::Holds) return;
    st = read_stat(pid);
    sent(::syscall(SYS_pidfd_send_signal, closer.get(), SIGKILL, nullptr, 0));
    return;
  }
  if (errno == ESRCH) return;  // gone already
#endif
  st = read_stat(pid);
  sent(::kill(static_cast<pid_t>(pid), SIGKILL));
}

}  // namespace

std::vector<Descendant> descendants(pid_t root, Clock::time_point until) {
  auto table = process_table(until);
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, info] : table) children.emplace(info.ppid, pid);
  std::vector<Descendant> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto [lo, hi] = children.equal_range(p);
    for (auto it = lo; it != hi; ++it) {
      todo.push_back(it->second);
      const ProcStat& st = table[it->second];
      out.push_back(Descendant{it->second, st.start, st.zombie()});
    }
  }
  return out;
}

bool Signalled::has(pid_t pid, unsigned long long start) const {
  auto it = seen_.find(pid);
  return it != seen_.end() && it->second == start;
}

bool Signalled::has(pid_t pid) const {
  if (!seen_.count(pid)) return false;
  auto st = read_stat(pid);
  return st && has(pid, st->start);
}

void kill_marked(const std::string& mark, Clock::time_point until) {
  if (mark.empty()) return;
  std::vector<char> buf;
  Signalled signalled;
  std::vector<long> blank;  // showed no environment in this round
  while (true) {
    bool fresh = false;
    blank.clear();
    const bool listed = for_each_listed("/proc", until, [&](long pid) {
      if (pid == ::getpid() || signalled.has(static_cast<pid_t>(pid))) return true;
      const Environ env = look_for(pid, mark, buf);
      if (env == Environ::Blank) blank.push_back(pid);
      if (env != Environ::Holds) return true;
      fresh = true;
      kill_carrier(pid, mark, buf, signalled);
      return true;
    });
    if (!listed || Clock::now() >= until) return;
    if (fresh) continue;
    // A process in the middle of exec shows no environment for that moment: one that carries the
    // mark is looked for again a moment later, and one that has shown its arguments since shows
    // its environment now.
    bool waiting = false;
    for (long pid : blank) {
      const Blank why = why_blank(pid);
      waiting = waiting || why == Blank::Starting;
      if (why == Blank::Started && look_for(pid, mark, buf) == Environ::Holds) {
        fresh = true;
        kill_carrier(pid, mark, buf, signalled);
      }
    }
    if (!fresh && !waiting) return;
    struct timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace tolvo::base::detail

#endif
