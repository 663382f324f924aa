#include "base/process_tree.hpp"

#include "base/process.hpp"
#include "base/process_scan.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstring>

namespace tolvo::base::detail {
namespace {

std::atomic<bool> g_portable{false};

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
#define TOLVO_SPAWN_CHDIR 1
#if __GLIBC__ > 2 || __GLIBC_MINOR__ >= 34
#define TOLVO_SPAWN_CLOSEFROM 1
#endif
#elif defined(__APPLE__)
#define TOLVO_SPAWN_CHDIR 1
#endif

std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

#if defined(POSIX_SPAWN_SETSID) && defined(TOLVO_SPAWN_CHDIR)
#define TOLVO_SPAWN_SESSION 1
#endif

#if defined(__linux__) || !defined(TOLVO_SPAWN_SESSION)
// For the starts that fork by hand (the supervisor's, and the portable one where posix_spawn
// falls short).

// Default dispositions and an empty mask, as a freshly started program expects: the host may
// ignore or block signals its children should not.
void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void report(int fd, char tag, int value) {
  char msg[5];
  msg[0] = tag;
  std::memcpy(msg + 1, &value, sizeof value);
  [[maybe_unused]] auto n = ::write(fd, msg, sizeof msg);
}

void close_from(int first) {
#if defined(SYS_close_range)
  if (::syscall(SYS_close_range, first, ~0u, 0) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = first; fd < max; ++fd) ::close(fd);
}

// In a child just forked: /dev/null, the two output pipes and `status_w` put at 0, 1, 2 and 3
// (3 closed on exec), and every other descriptor closed. Only system calls. False when one could
// not be placed.
bool place_descriptors(int out_w, int err_w, int status_w) {
  // Lifted clear of 0..3 before they are put there: any of them may be one of 0..3 now.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int lifted[] = {::fcntl(null_fd, F_DUPFD_CLOEXEC, 64), ::fcntl(out_w, F_DUPFD_CLOEXEC, 64),
                        ::fcntl(err_w, F_DUPFD_CLOEXEC, 64), ::fcntl(status_w, F_DUPFD_CLOEXEC, 64)};
  for (int fd = 0; fd < 4; ++fd) {
    if (lifted[fd] < 0 || ::dup2(lifted[fd], fd) < 0) return false;
  }
  close_from(4);
  return ::fcntl(3, F_SETFD, FD_CLOEXEC) == 0;
}
#endif

#if !defined(TOLVO_SPAWN_SESSION)
// Where posix_spawn can start no session or enter no folder: the same start by hand, its failure
// told over a pipe as the supervisor tells it. After the fork only system calls run.
Spawned fork_in_session(const SpawnPlan& plan, char* const* argv, char* const* envp) {
  int fds[2];
  if (::pipe(fds) != 0) throw ProcessError(errno);
  UniqueFd fail_r(fds[0]), fail_w(fds[1]);
  ::fcntl(fail_r.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(fail_w.get(), F_SETFD, FD_CLOEXEC);
  const char* path = plan.path.c_str();
  const char* cwd = plan.cwd.empty() ? nullptr : plan.cwd.c_str();
  const int out_w = plan.out_w, err_w = plan.err_w, fail = fail_w.get();

  const pid_t pid = ::fork();
  if (pid == 0) {
    reset_signals();
    if (::setsid() < 0 || !place_descriptors(out_w, err_w, fail)) {
      report(fail, 'E', errno);
      ::_exit(127);
    }
    if (cwd && ::chdir(cwd) != 0) {
      report(3, 'C', errno);
      ::_exit(127);
    }
    ::execve(path, argv, envp);
    report(3, 'E', errno);
    ::_exit(127);
  }
  if (pid < 0) throw ProcessError(errno);
  fail_w.reset();
  std::string pending;
  bool ended = false;
  if (auto msg = read_status_message(fail_r.get(), pending, ended)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw ProcessError(msg->value, msg->tag == 'C' ? plan.cwd : std::string());
  }
  Spawned s;
  s.pid = pid;
  return s;
}
#endif

// The portable start: the command itself in a session, and so a process group, of its own,
// with no controlling terminal.
Spawned spawn_in_session(const SpawnPlan& plan) {
  auto argv = c_strings(plan.argv);
  auto envp = c_strings(plan.envp);
  if (!plan.cwd.empty()) {
    // Checked here too, so that a folder that cannot be entered is named as the cause.
    struct stat st;
    if (::stat(plan.cwd.c_str(), &st) != 0) throw ProcessError(errno, plan.cwd);
    if (!S_ISDIR(st.st_mode)) throw ProcessError(ENOTDIR, plan.cwd);
  }
#if !defined(TOLVO_SPAWN_SESSION)
  return fork_in_session(plan, argv.data(), envp.data());
#else
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawn_file_actions_init(&fa)) throw ProcessError(rc);
  if (int rc = ::posix_spawnattr_init(&attr)) {
    ::posix_spawn_file_actions_destroy(&fa);
    throw ProcessError(rc);
  }
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      ::posix_spawn_file_actions_destroy(fa);
      ::posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  int rc = ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!rc) rc = ::posix_spawn_file_actions_adddup2(&fa, plan.out_w, 1);
  if (!rc) rc = ::posix_spawn_file_actions_adddup2(&fa, plan.err_w, 2);
#if defined(TOLVO_SPAWN_CLOSEFROM)
  if (!rc) rc = ::posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  if (!rc && !plan.cwd.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&fa, plan.cwd.c_str());
  if (rc) throw ProcessError(rc);

  // A session leads its own process group: the two flags together would fail.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  sigset_t all, none;
  ::sigfillset(&all);
  ::sigdelset(&all, SIGKILL);
  ::sigdelset(&all, SIGSTOP);
  ::sigemptyset(&none);
  rc = ::posix_spawnattr_setflags(&attr, flags);
  if (!rc) rc = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (!rc) rc = ::posix_spawnattr_setsigmask(&attr, &none);
  if (rc) throw ProcessError(rc);

  Spawned s;
  rc = ::posix_spawn(&s.pid, plan.path.c_str(), &fa, &attr, argv.data(), envp.data());
  if (rc) throw ProcessError(rc);
  return s;
#endif
}

#if defined(__linux__)

// Landlock, spelt out here so that no particular kernel header is needed.
constexpr std::uint64_t kLlWriteFile = 1ull << 1, kLlRemoveDir = 1ull << 4, kLlRemoveFile = 1ull << 5,
                        kLlMakeChar = 1ull << 6, kLlMakeDir = 1ull << 7, kLlMakeReg = 1ull << 8,
                        kLlMakeSock = 1ull << 9, kLlMakeFifo = 1ull << 10, kLlMakeBlock = 1ull << 11,
                        kLlMakeSym = 1ull << 12, kLlRefer = 1ull << 13, kLlTruncate = 1ull << 14;
// Signals to processes outside the domain are refused (ABI 6 and later).
constexpr std::uint64_t kLlScopeSignal = 1ull << 1;
constexpr int kLlScopeAbi = 6;
constexpr int kLlRulePathBeneath = 1;
constexpr unsigned kLlCreateVersion = 1;
#if defined(SYS_landlock_create_ruleset)
constexpr long kSysLlCreate = SYS_landlock_create_ruleset, kSysLlAdd = SYS_landlock_add_rule,
               kSysLlRestrict = SYS_landlock_restrict_self;
#else
constexpr long kSysLlCreate = 444, kSysLlAdd = 445, kSysLlRestrict = 446;  // the same on every architecture
#endif
// Older kernels take only the first field: the size passed tells them which fields there are.
struct LlRulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // ABI 4
  std::uint64_t scoped;              // ABI 6
};
struct __attribute__((packed)) LlPathBeneath {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

int landlock_abi() {
  static const int abi = [] {
    long v = ::syscall(kSysLlCreate, nullptr, 0, kLlCreateVersion);
    return v > 0 ? static_cast<int>(v) : 0;
  }();
  return abi;
}

// Everything the forked processes need, made before the fork: after it only system calls run.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: ours
  int abi = 0;      // > 0: confine writes
  const char* writable_dir = nullptr;
  const char* const* devices = nullptr;  // null-terminated
};

const char* const kWritableDevices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty",
                                        "/dev/random", "/dev/urandom", nullptr};

// Only system calls from here on: the fork copied one thread of a many-threaded process.
bool confine_writes(const ChildPlan& p) {
  std::uint64_t handled = kLlWriteFile | kLlRemoveDir | kLlRemoveFile | kLlMakeChar | kLlMakeDir | kLlMakeReg |
                          kLlMakeSock | kLlMakeFifo | kLlMakeBlock | kLlMakeSym;
  if (p.abi >= 2) handled |= kLlRefer;
  if (p.abi >= 3) handled |= kLlTruncate;
  LlRulesetAttr attr{handled, 0, 0};
  std::size_t attr_size = sizeof attr.handled_access_fs;
  if (p.abi >= kLlScopeAbi) {
    // Nor may it signal the user's other processes (the engine, an editor): only its own.
    attr.scoped = kLlScopeSignal;
    attr_size = sizeof attr;
  }
  int rs = static_cast<int>(::syscall(kSysLlCreate, &attr, attr_size, 0));
  if (rs < 0) return false;
  int dir = ::open(p.writable_dir, O_PATH | O_CLOEXEC | O_DIRECTORY);
  if (dir < 0) return false;
  LlPathBeneath rule{handled, dir};
  if (::syscall(kSysLlAdd, rs, kLlRulePathBeneath, &rule, 0) != 0) return false;
  ::close(dir);
  const std::uint64_t file_rights = kLlWriteFile | (p.abi >= 3 ? kLlTruncate : 0);
  for (const char* const* dev = p.devices; *dev; ++dev) {
    int fd = ::open(*dev, O_PATH | O_CLOEXEC);
    if (fd < 0) continue;  // not on this system
    LlPathBeneath dev_rule{file_rights, fd};
    ::syscall(kSysLlAdd, rs, kLlRulePathBeneath, &dev_rule, 0);
    ::close(fd);
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::syscall(kSysLlRestrict, rs, 0) != 0) return false;
  ::close(rs);
  return true;
}

[[noreturn]] void command_main(const ChildPlan& p) {
  if (p.abi > 0 && !confine_writes(p)) {
    report(3, 'E', errno ? errno : EPERM);
    ::_exit(127);
  }
  ::execve(p.path, p.argv, p.envp);
  report(3, 'E', errno);
  ::_exit(127);
}

// The supervisor: 0, 1, 2 and 3 (the status pipe) are in place. Starts the command, reports
// its wait status, then stays while anything it left behind lives, reaping what is passed to it.
[[noreturn]] void supervisor_main(const ChildPlan& p) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  if (p.cwd && ::chdir(p.cwd) != 0) {
    report(3, 'C', errno);
    ::_exit(127);
  }
  pid_t cmd = ::fork();
  if (cmd == 0) command_main(p);
  if (cmd < 0) {
    report(3, 'E', errno);
    ::_exit(127);
  }
  // Our copies of the output pipes would keep them open.
  ::dup2(0, 1);
  ::dup2(0, 2);
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(-1, &status, 0);
    if (r == cmd) break;
    if (r < 0 && errno != EINTR) _exit(0);
  }
  report(3, 'X', status);
  // Tell whether anything was left behind, so that the caller knows at once whether to wait.
  while (true) {
    pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r > 0) continue;  // a leftover that has ended meanwhile
    if (r < 0 && errno == EINTR) continue;
    report(3, r == 0 ? 'L' : 'D', 0);
    break;
  }
  ::close(3);
  while (true) {
    pid_t r = ::waitpid(-1, &status, 0);
    if (r < 0 && errno == ECHILD) ::_exit(0);
  }
}

// A variable no other command carries: its name holds 128 random bits, so that a command run
// by a command (an engine's own tests) keeps the marks of both.
std::string new_mark() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string mark = "TOLVO_COMMAND_";
  const Uuid id = Uuid::new_v4();
  for (std::uint8_t b : id.bytes()) {
    mark += kHex[b >> 4];
    mark += kHex[b & 15];
  }
  return mark + "=1";
}

Spawned spawn_supervised(const SpawnPlan& plan) {
  int status_fds[2];
  if (::pipe2(status_fds, O_CLOEXEC) != 0) throw ProcessError(errno);
  UniqueFd status_r(status_fds[0]), status_w(status_fds[1]);
  auto argv = c_strings(plan.argv);
  std::string mark = new_mark();
  std::vector<std::string> env = plan.envp;
  env.push_back(mark);
  auto envp = c_strings(env);
  ChildPlan cp{plan.path.c_str(), argv.data(), envp.data(), plan.cwd.empty() ? nullptr : plan.cwd.c_str()};
  if (plan.writable_dir) {
    cp.abi = landlock_abi();
    if (cp.abi <= 0) throw ProcessError(ENOSYS);
    cp.writable_dir = plan.writable_dir->c_str();
    cp.devices = kWritableDevices;
  }
  const int out_w = plan.out_w, err_w = plan.err_w;

  pid_t pid = ::fork();
  if (pid == 0) {
    reset_signals();
    // A session of its own, which leads its process group too: no controlling terminal for the
    // command, which is never a session leader itself and so never gains one by opening a terminal.
    ::setsid();
    if (!place_descriptors(out_w, err_w, status_w.get())) ::_exit(127);
    supervisor_main(cp);
  }
  int err = errno;
  status_w.reset();
  if (pid < 0) throw ProcessError(err);
  ::fcntl(status_r.get(), F_SETFL, O_NONBLOCK);
  Spawned s;
  s.pid = pid;
  s.supervised = true;
  s.status_fd = status_r.release();
  s.mark = std::move(mark);
  return s;
}

// A forced end (a time-out, a cancellation, the runtime's shutdown) is over well within the two
// seconds for which a run's end, the host's teardown and the runtime's shutdown wait for what a
// run started: the killed are waited for at most kReapWait, for the supervisor to reap them
// (one in uninterruptible sleep may never end), and the scan for the mark goes on at most
// kScanLimit longer, and only while each of its rounds finds a process it has not signalled yet
// (or one in the middle of exec).
constexpr std::chrono::milliseconds kReapWait{1000};
constexpr std::chrono::milliseconds kScanLimit{500};

// The live (not zombie) descendants of root.
std::vector<pid_t> live_descendants(pid_t root) {
  std::vector<pid_t> out;
  for (const auto& d : descendants(root)) {
    if (!d.zombie) out.push_back(d.pid);
  }
  return out;
}

#endif  // __linux__

}  // namespace

void use_portable_containment(bool on) { g_portable.store(on); }

Spawned spawn_contained(const SpawnPlan& plan) {
#if defined(__linux__)
  if (!g_portable.load()) return spawn_supervised(plan);
#endif
  if (plan.writable_dir) throw ProcessError(ENOSYS);
  return spawn_in_session(plan);
}

std::optional<StatusMessage> read_status_message(int fd, std::string& pending, bool& ended) {
  char buf[64];
  while (pending.size() < 5) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      pending.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      ended = true;
      break;
    } else {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) ended = true;
      break;
    }
  }
  if (pending.size() < 5) return std::nullopt;
  StatusMessage m;
  m.tag = pending[0];
  m.failed = pending[0] == 'E' || pending[0] == 'C';
  std::memcpy(&m.value, pending.data() + 1, sizeof m.value);
  pending.erase(0, 5);
  return m;
}

void kill_contained(const Spawned& child) {
#if defined(__linux__)
  if (child.supervised) {
    // The supervisor is the subreaper of everything below it: kill what lives there, and what
    // turns up there later (a process killed between two rounds hands its children up to it),
    // and let the supervisor reap them all before it goes too, while they end within kReapWait.
    // Ended first, it would hand its zombies to init, which in a container may be a process that
    // never reaps.
    // Once reaped, its pid, and so its descendants, may be another's: only the mark is followed.
    if (!child.reaped) {
      Signalled signalled;
      const auto give_up = Clock::now() + kReapWait;
      // The command's group stops starting others while it is walked (and dies stopped); the
      // supervisor, which leads it, is woken after each round.
      ::kill(-child.pid, SIGSTOP);
      long pause_us = 1000;
      for (int round = 0;; ++round) {
        auto all = descendants(child.pid, give_up);
        if (all.empty()) break;
        bool fresh = false;
        for (const auto& d : all) {
          if (d.zombie || signalled.has(d.pid, d.start)) continue;
          ::kill(d.pid, SIGKILL);
          signalled.add(d.pid, d.start);
          fresh = true;
        }
        ::kill(child.pid, SIGCONT);  // a stopped supervisor reaps nothing
        if (Clock::now() >= give_up) break;
        if (round == 0) continue;  // at once: what the first kill missed may be starting others
        // Soon while new ones turn up, then less and less often while what was killed ends and
        // is reaped.
        pause_us = fresh ? 1000 : std::min(pause_us * 2, 32000L);
        struct timespec pause{0, pause_us * 1000};
        ::nanosleep(&pause, nullptr);
      }
      ::kill(child.pid, SIGKILL);
      ::kill(-child.pid, SIGKILL);  // the group it leads, should the supervisor be gone already
    }
    // What a supervisor killed before its time (by the command itself) held went to init.
    kill_marked(child.mark, Clock::now() + kScanLimit);
    return;
  }
#endif
  ::kill(-child.pid, SIGKILL);
  if (!child.reaped) ::kill(child.pid, SIGKILL);  // in case it left the group
}

void after_supervisor([[maybe_unused]] const Spawned& child, [[maybe_unused]] int status) {
#if defined(__linux__)
  // It ends by itself only once nothing it held is left; killed, it left them to init.
  if (child.supervised && WIFSIGNALED(status)) kill_marked(child.mark, Clock::now() + kScanLimit);
#endif
}

bool has_live_descendants(const Spawned& child) {
#if defined(__linux__)
  if (child.supervised) return !live_descendants(child.pid).empty();
#endif
  return ::kill(-child.pid, 0) == 0;
}

bool write_confinement_available() {
#if defined(__linux__)
  return !g_portable.load() && landlock_abi() > 0;
#else
  return false;
#endif
}

bool confinement_scopes_signals() {
#if defined(__linux__)
  return write_confinement_available() && landlock_abi() >= kLlScopeAbi;
#else
  return false;
#endif
}

}  // namespace tolvo::base::detail
