#include "base/process.hpp"

#include "base/runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

extern char** environ;

namespace tolvo::base {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
#define TOLVO_SPAWN_CHDIR 1
#define TOLVO_HAVE_PIPE2 1
#if __GLIBC__ > 2 || __GLIBC_MINOR__ >= 34
#define TOLVO_SPAWN_CLOSEFROM 1
#endif
#elif defined(__APPLE__)
#define TOLVO_SPAWN_CHDIR 1
#endif

// A pipe whose two ends are closed on exec. Where pipe2 is missing the flag is set right
// after; the spawn below then closes every other descriptor itself (Apple's
// POSIX_SPAWN_CLOEXEC_DEFAULT), so the short window cannot leak into our children.
bool make_pipe(int fds[2]) {
#if defined(TOLVO_HAVE_PIPE2)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    close_fd(r);
    close_fd(w);
  }
};

// Shared between the waiting coroutine, its cancellation hooks and the blocking job.
struct Control {
  Pipe wake;  // a byte written here wakes the poll loop
  std::atomic<bool> cancelled{false};

  Control() {
    int fds[2];
    if (!make_pipe(fds)) throw ProcessError(errno);
    wake.r = fds[0];
    wake.w = fds[1];
    ::fcntl(wake.r, F_SETFL, O_NONBLOCK);
    ::fcntl(wake.w, F_SETFL, O_NONBLOCK);
  }
  void cancel() {
    if (cancelled.exchange(true)) return;
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake.w, &c, 1);
  }
};

pid_t spawn_child(const std::string& path, const ProcessOptions& opt, int out_w, int err_w) {
  std::vector<std::string> args_storage;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(opt.program.c_str()));
  for (const auto& a : opt.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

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
  if (!rc) rc = ::posix_spawn_file_actions_adddup2(&fa, out_w, 1);
  if (!rc) rc = ::posix_spawn_file_actions_adddup2(&fa, err_w, 2);
#if defined(TOLVO_SPAWN_CLOSEFROM)
  if (!rc) rc = ::posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  if (!rc && !opt.cwd.empty()) {
#if defined(TOLVO_SPAWN_CHDIR)
    rc = ::posix_spawn_file_actions_addchdir_np(&fa, opt.cwd.c_str());
#else
    // Without a spawn-time chdir, check the folder here so a bad one still fails the start.
    struct stat st;
    if (::stat(opt.cwd.c_str(), &st) != 0) rc = errno;
    else if (!S_ISDIR(st.st_mode)) rc = ENOTDIR;
#endif
  }
  if (rc) throw ProcessError(rc);

  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  sigset_t all, none;
  ::sigfillset(&all);
  ::sigdelset(&all, SIGKILL);
  ::sigdelset(&all, SIGSTOP);
  ::sigemptyset(&none);
  rc = ::posix_spawnattr_setflags(&attr, flags);
  if (!rc) rc = ::posix_spawnattr_setpgroup(&attr, 0);
  if (!rc) rc = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (!rc) rc = ::posix_spawnattr_setsigmask(&attr, &none);
  if (rc) throw ProcessError(rc);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  if (rc) throw ProcessError(rc);
  return pid;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left the group
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

ProcessResult from_status(int status) {
  ProcessResult r;
  if (WIFEXITED(status)) {
    r.end = ProcessEnd::Exited;
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.end = ProcessEnd::Signaled;
    r.signal = WTERMSIG(status);
  }
  return r;
}

// The whole life of one child, on a blocking-pool thread.
ProcessResult run_blocking(const ProcessOptions& opt, Control& ctl, Runtime* rt) {
  auto path = opt.program.find('/') != std::string::npos ? std::optional<std::string>(opt.program)
                                                         : find_program(opt.program);
  if (!path) throw ProcessError(ENOENT);

  Pipe out, err;
  int fds[2];
  if (!make_pipe(fds)) throw ProcessError(errno);
  out.r = fds[0], out.w = fds[1];
  if (!make_pipe(fds)) throw ProcessError(errno);
  err.r = fds[0], err.w = fds[1];

  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (opt.timeout) deadline = start + *opt.timeout;

  pid_t pid = spawn_child(*path, opt, out.w, err.w);
  // Whatever happens from here on (an output callback that throws), the group is killed and
  // the child reaped before this function is left.
  struct Reaper {
    pid_t pid;
    bool done = false;
    ~Reaper() {
      if (done) return;
      kill_group(pid);
      reap(pid);
    }
  } reaper{pid};
  close_fd(out.w);
  close_fd(err.w);
  ::fcntl(out.r, F_SETFL, O_NONBLOCK);
  ::fcntl(err.r, F_SETFL, O_NONBLOCK);

  std::optional<ProcessEnd> forced;
  auto check_stop = [&]() -> bool {
    if (ctl.cancelled.load() || (rt && rt->stopping())) forced = ProcessEnd::Cancelled;
    else if (deadline && Clock::now() >= *deadline) forced = ProcessEnd::TimedOut;
    return forced.has_value();
  };
  auto wait_ms = [&](int cap) {
    if (!deadline) return cap;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, cap)));
  };

  // Read both pipes to their end.
  std::vector<char> buf(64 * 1024);
  while ((out.r >= 0 || err.r >= 0) && !check_stop()) {
    pollfd pfds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1;
    if (out.r >= 0) idx_out = n, pfds[n++] = pollfd{out.r, POLLIN, 0};
    if (err.r >= 0) idx_err = n, pfds[n++] = pollfd{err.r, POLLIN, 0};
    pfds[n++] = pollfd{ctl.wake.r, POLLIN, 0};
    int rc = ::poll(pfds, static_cast<nfds_t>(n), wait_ms(100));
    if (rc < 0) {
      if (errno == EINTR) continue;
      forced = ProcessEnd::Cancelled;
      break;
    }
    for (auto [idx, pipe, which] : {std::tuple{idx_out, &out, OutputStream::Stdout},
                                    std::tuple{idx_err, &err, OutputStream::Stderr}}) {
      if (idx < 0 || !(pfds[idx].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      ssize_t got = ::read(pipe->r, buf.data(), buf.size());
      if (got > 0) {
        if (opt.on_output) opt.on_output(which, std::string_view(buf.data(), static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close_fd(pipe->r);
      }
    }
  }

  // Wait for the exit, still under the time-out and cancellation.
  int status = 0;
  if (!forced) {
    int pause = 1;
    while (true) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaper.done = true;
        return from_status(status);
      }
      if (w < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored by the host): status unknown
        reaper.done = true;
        return ProcessResult{};
      }
      if (check_stop()) break;
      pollfd p{ctl.wake.r, POLLIN, 0};
      ::poll(&p, 1, wait_ms(pause));
      pause = std::min(pause * 2, 50);
    }
  }
  reaper.done = true;
  kill_group(pid);
  reap(pid);
  ProcessResult r;
  r.end = *forced;
  return r;
}

struct Initiation {
  std::shared_ptr<Control> control;
  std::shared_ptr<ProcessOptions> options;
  Runtime* runtime;

  template <class Handler>
  void operator()(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      auto ctl = control;
      slot.assign([ctl](asio::cancellation_type) { ctl->cancel(); });
    }
    auto ctl = control;
    auto opts = options;
    auto* rt = runtime;
    asio::post(runtime->blocking_executor(), [ctl, opts, rt, handler = std::move(handler)]() mutable {
      std::exception_ptr ep;
      ProcessResult result;
      try {
        result = run_blocking(*opts, *ctl, rt);
      } catch (...) {
        ep = std::current_exception();
      }
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [handler = std::move(handler), ep, result]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(ep, result);
      });
    });
  }
};

}  // namespace

ProcessError::ProcessError(int code) : std::runtime_error(std::system_category().message(code)), code_(code) {}

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string path_var;
  if (const char* p = std::getenv("PATH")) {
    path_var = p;
  } else {
    std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      path_var.resize(n);
      ::confstr(_CS_PATH, path_var.data(), n);
      path_var.resize(n - 1);
    }
  }
  std::size_t pos = 0;
  while (pos <= path_var.size()) {
    std::size_t end = path_var.find(':', pos);
    if (end == std::string::npos) end = path_var.size();
    std::string_view dir = std::string_view(path_var).substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty() || dir.front() != '/') continue;  // never the current or a relative folder
    std::string candidate(dir);
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

asio::awaitable<ProcessResult> run_process(ProcessOptions options) {
  Runtime* rt = Runtime::current();
  if (!rt) throw ProcessError(ECHILD);
  auto control = std::make_shared<Control>();
  std::optional<CancelRegistration> registration;
  if (options.cancel) {
    auto ctl = control;
    std::function<void()> fn = [ctl] { ctl->cancel(); };
    registration.emplace(*options.cancel, std::move(fn));
  }
  Initiation init{control, std::make_shared<ProcessOptions>(std::move(options)), rt};
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, ProcessResult)>(
      std::move(init), asio::use_awaitable);
  co_return result;
}

}  // namespace tolvo::base
