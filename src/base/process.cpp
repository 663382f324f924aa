#include "base/process.hpp"

#include "base/process_tree.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <tuple>
#include <memory>
#include <system_error>

namespace tolvo::base {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__linux__) || defined(__FreeBSD__)
#define TOLVO_HAVE_PIPE2 1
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

struct Pipe {
  UniqueFd r, w;
};

Pipe open_pipe() {
  int fds[2];
  if (!make_pipe(fds)) throw ProcessError(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Shared between the waiting coroutine, its cancellation hooks and the blocking job.
struct Control {
  Pipe wake;  // a byte written here wakes the poll loop
  std::atomic<bool> cancelled{false};

  Control() : wake(open_pipe()) {
    ::fcntl(wake.r.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(wake.w.get(), F_SETFL, O_NONBLOCK);
  }
  void cancel() {
    if (cancelled.exchange(true)) return;
    char c = 1;
    [[maybe_unused]] auto n = ::write(wake.w.get(), &c, 1);
  }
};

void make_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<std::string> child_environment(const ProcessOptions& opt, const std::optional<std::string>& tmp) {
  std::vector<std::string> env;
  env.reserve(opt.env.size() + 1);
  for (const auto& [name, value] : opt.env) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      continue;  // cannot be passed on
    }
    if (tmp && name == "TMPDIR") continue;
    env.push_back(name + "=" + value);
  }
  if (tmp) env.push_back("TMPDIR=" + *tmp);
  return env;
}

std::optional<std::string> env_value(const ProcessOptions& opt, const char* name) {
  auto it = opt.env.find(name);
  if (it == opt.env.end()) return std::nullopt;
  return it->second;
}

// A private temporary folder for a confined child, under the system's.
std::string make_private_tmp(const ProcessOptions& opt) {
  auto base = env_value(opt, "TMPDIR");
  std::string tmpl = (base && !base->empty() && base->front() == '/' ? *base : std::string("/tmp")) + "/tolvo-cmd-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw ProcessError(errno);
  return tmpl;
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

// The whole life of one child, on a blocking-pool thread. `deliver` is called once with the
// result (or throws before it is); the child's leftovers are then watched here until they are
// gone, or killed at the time-out, on cancellation or at shutdown.
void run_blocking(const ProcessOptions& opt, Control& ctl, Runtime* rt,
                  const std::function<void(ProcessResult)>& deliver) {
  auto path = opt.program.find('/') != std::string::npos ? std::optional<std::string>(opt.program)
                                                         : find_program(opt.program, env_value(opt, "PATH"));
  if (!path) throw ProcessError(ENOENT);

  Pipe out = open_pipe();
  Pipe err = open_pipe();

  std::optional<std::string> tmp;
  if (opt.confine_writes) {
    if (!detail::write_confinement_available()) throw ProcessError(ENOSYS);
    tmp = make_private_tmp(opt);
  }
  struct TmpRemover {
    std::optional<std::string>& dir;
    void remove() {
      if (!dir) return;
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
      dir.reset();
    }
    ~TmpRemover() { remove(); }
  } tmp_remover{tmp};

  detail::SpawnPlan plan;
  plan.path = *path;
  plan.argv.push_back(opt.program);
  plan.argv.insert(plan.argv.end(), opt.args.begin(), opt.args.end());
  plan.envp = child_environment(opt, tmp);
  plan.cwd = opt.cwd;
  plan.out_w = out.w.get();
  plan.err_w = err.w.get();
  plan.writable_dir = tmp;

  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (opt.timeout) deadline = start + *opt.timeout;

  detail::Spawned child = detail::spawn_contained(plan);
  UniqueFd status_fd(child.status_fd);
  // Whatever happens from here on (an output callback that throws), everything is killed and
  // the child reaped before this function is left.
  struct Reaper {
    detail::Spawned child;
    bool done = false;
    ~Reaper() {
      if (done) return;
      detail::kill_contained(child);
      if (!child.reaped) reap(child.pid);
    }
  } reaper{child};
  out.w.reset();
  err.w.reset();
  make_nonblocking(out.r.get());
  make_nonblocking(err.r.get());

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
  // A time-out, cancellation or shutdown ends the call: everything the command started dies.
  auto end_forced = [&] {
    reaper.done = true;
    detail::kill_contained(reaper.child);
    reap(child.pid);
    ProcessResult r;
    r.end = *forced;
    deliver(r);
  };

  std::vector<char> buf(64 * 1024);
  // Reads what one poll found ready; false when nothing was read.
  auto read_ready = [&](pollfd* pfds, int idx_out, int idx_err, bool deliver_output) {
    bool any = false;
    for (auto [idx, pipe, which] : {std::tuple{idx_out, &out, OutputStream::Stdout},
                                    std::tuple{idx_err, &err, OutputStream::Stderr}}) {
      if (idx < 0 || !(pfds[idx].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      ssize_t got = ::read(pipe->r.get(), buf.data(), buf.size());
      if (got > 0) {
        any = true;
        if (deliver_output && opt.on_output) {
          opt.on_output(which, std::string_view(buf.data(), static_cast<std::size_t>(got)));
        }
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        pipe->r.reset();
        any = true;
      }
    }
    return any;
  };

  // Until the program itself has exited: its output, its status.
  std::optional<int> status;
  std::string pending;
  bool status_ended = false;
  int pause = 1;
  while (!status && !check_stop()) {
    pollfd pfds[4];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_status = -1;
    if (out.r.valid()) idx_out = n, pfds[n++] = pollfd{out.r.get(), POLLIN, 0};
    if (err.r.valid()) idx_err = n, pfds[n++] = pollfd{err.r.get(), POLLIN, 0};
    if (status_fd.valid()) idx_status = n, pfds[n++] = pollfd{status_fd.get(), POLLIN, 0};
    pfds[n++] = pollfd{ctl.wake.r.get(), POLLIN, 0};
    // Without a status pipe the exit is only seen by asking: soon at first, then less often.
    int cap = child.supervised ? 100 : pause;
    int rc = ::poll(pfds, static_cast<nfds_t>(n), wait_ms(cap));
    if (rc < 0 && errno != EINTR) {
      forced = ProcessEnd::Cancelled;
      break;
    }
    if (rc > 0) read_ready(pfds, idx_out, idx_err, true);
    if (child.supervised) {
      if (idx_status >= 0 && rc > 0 && pfds[idx_status].revents) {
        auto msg = detail::read_status_message(status_fd.get(), pending, status_ended);
        if (msg && msg->failed) throw ProcessError(msg->value, msg->tag == 'C' ? opt.cwd : std::string());
        if (msg) status = msg->value;
        // The supervisor was killed (the command can signal its parent): what is left of the
        // group, and all that carries the command's mark, goes too, and the command counts as
        // killed.
        else if (status_ended) {
          detail::kill_contained(reaper.child);
          status = SIGKILL;
        }
      }
    } else {
      int st = 0;
      pid_t w = ::waitpid(child.pid, &st, WNOHANG);
      if (w == child.pid) {
        status = st;
        reaper.child.reaped = true;  // never signal that pid again
      } else if (w < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored by the host)
        status = 0;
        reaper.child.reaped = true;
      }
      if (rc <= 0) pause = std::min(pause * 2, 50);
      else pause = 1;
    }
  }

  if (forced) {
    end_forced();
    return;
  }

  // The program has exited: take what is ready now, and no more.
  while (out.r.valid() || err.r.valid()) {
    pollfd pfds[2];
    int n = 0;
    int idx_out = -1, idx_err = -1;
    if (out.r.valid()) idx_out = n, pfds[n++] = pollfd{out.r.get(), POLLIN, 0};
    if (err.r.valid()) idx_err = n, pfds[n++] = pollfd{err.r.get(), POLLIN, 0};
    if (::poll(pfds, static_cast<nfds_t>(n), 0) <= 0) break;
    if (!read_ready(pfds, idx_out, idx_err, true)) break;
  }
  // The supervisor says next whether anything was left behind; when nothing was, it is reaped
  // and its folder removed before the caller has the result.
  bool leftovers = !child.supervised;
  while (child.supervised && !status_ended && !check_stop()) {
    auto msg = detail::read_status_message(status_fd.get(), pending, status_ended);
    if (msg) {
      leftovers = msg->tag != 'D';
      break;
    }
    if (status_ended) {
      leftovers = true;  // killed before it could tell: what it held is looked for below
      break;
    }
    pollfd pfds[2] = {{status_fd.get(), POLLIN, 0}, {ctl.wake.r.get(), POLLIN, 0}};
    ::poll(pfds, 2, wait_ms(100));
  }
  if (forced) {
    end_forced();
    return;
  }
  if (!leftovers) {
    const int supervisor_status = reap(child.pid);
    // Ended before it told anything, it was killed, and what it held with it, above.
    if (!status_ended) detail::after_supervisor(child, supervisor_status);
    reaper.done = true;
    tmp_remover.remove();
  }
  ProcessResult result = from_status(*status);
  deliver(result);
  if (!leftovers) return;

  // Whatever it left behind lives on until it ends, or until the time-out, a cancellation or
  // shutdown; its output is read and dropped so that it never blocks on a full pipe.
  auto gone = [&] {
    if (child.supervised) {
      int st = 0;
      if (::waitpid(child.pid, &st, WNOHANG) != child.pid) return false;
      reaper.child.reaped = true;
      detail::after_supervisor(reaper.child, st);
      return true;
    }
    return !out.r.valid() && !err.r.valid() && !detail::has_live_descendants(reaper.child);
  };
  while (!gone()) {
    if (check_stop()) break;  // the reaper kills them all
    pollfd pfds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1;
    if (out.r.valid()) idx_out = n, pfds[n++] = pollfd{out.r.get(), POLLIN, 0};
    if (err.r.valid()) idx_err = n, pfds[n++] = pollfd{err.r.get(), POLLIN, 0};
    pfds[n++] = pollfd{ctl.wake.r.get(), POLLIN, 0};
    if (::poll(pfds, static_cast<nfds_t>(n), wait_ms(100)) > 0) read_ready(pfds, idx_out, idx_err, false);
  }
  if (!forced) reaper.done = true;
}

// Tells whoever waits for the blocking job that it is over, when the job ends or is dropped
// unrun.
struct JobDone {
  CancellationToken token;
  ~JobDone() { token.cancel(); }
};

struct Initiation {
  std::shared_ptr<Control> control;
  std::shared_ptr<ProcessOptions> options;
  Runtime* runtime;
  std::shared_ptr<JobDone> done;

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
    auto job_done = std::move(done);
    asio::post(runtime->blocking_executor(), [ctl, opts, rt, job_done, handler = std::move(handler)]() mutable {
      std::optional<Handler> pending(std::move(handler));
      // A start failure travels as its code and becomes an exception on the waiting side: an
      // exception object shared between threads is freed by whichever lets go last, inside the
      // C++ runtime, where ThreadSanitizer cannot see the ordering.
      auto complete = [&](std::exception_ptr ep, std::optional<int> code, std::string folder, ProcessResult result) {
        if (!pending) return;
        auto ex = asio::get_associated_executor(*pending);
        asio::post(ex, [handler = std::move(*pending), ep, code, folder = std::move(folder), result]() mutable {
          asio::get_associated_cancellation_slot(handler).clear();
          if (code) ep = std::make_exception_ptr(ProcessError(*code, std::move(folder)));
          std::move(handler)(ep, result);
        });
        pending.reset();
      };
      // The token keeps reaching the child's leftovers after the caller has its result.
      std::optional<CancelRegistration> registration;
      if (opts->cancel) registration.emplace(*opts->cancel, [ctl] { ctl->cancel(); });
      try {
        run_blocking(*opts, *ctl, rt, [&](ProcessResult r) { complete(nullptr, std::nullopt, {}, r); });
      } catch (const ProcessError& e) {
        complete(nullptr, e.code(), e.folder(), ProcessResult{});
      } catch (...) {
        complete(std::current_exception(), std::nullopt, {}, ProcessResult{});
      }
    });
  }
};

}  // namespace

ProcessError::ProcessError(int code, std::string folder)
    : std::runtime_error(std::system_category().message(code) +
                         (folder.empty() ? std::string() : " (entering the working folder " + folder + ")")),
      code_(code),
      folder_(std::move(folder)) {}

std::pair<ProcessResult, std::string> run_process_blocking(ProcessOptions options, std::size_t max_output) {
  std::string output;
  options.cancel.reset();
  options.scope.reset();
  options.on_output = [&output, max_output](OutputStream which, std::string_view data) {
    if (which == OutputStream::Stdout) output.append(data.substr(0, max_output - std::min(max_output, output.size())));
  };
  Control ctl;
  ProcessResult result;
  run_blocking(options, ctl, nullptr, [&](ProcessResult r) { result = r; });
  return {result, std::move(output)};
}

bool write_confinement_available() { return detail::write_confinement_available(); }

bool confinement_scopes_signals() { return detail::confinement_scopes_signals(); }

std::optional<std::string> find_program(std::string_view name, std::optional<std::string> given) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string path_var;
  if (given) {
    path_var = std::move(*given);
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
  auto caller = co_await asio::this_coro::executor;
  Runtime* rt = Runtime::find(caller);
  if (!rt) throw ProcessError(ECHILD);
  auto control = std::make_shared<Control>();
  auto done = std::make_shared<JobDone>();
  if (options.scope) {
    auto wait_for_job = [finished = done->token]() -> asio::awaitable<void> { co_await finished.wait(); };
    options.scope->spawn(rt->executor(), std::move(wait_for_job));
  }
  Initiation init{control, std::make_shared<ProcessOptions>(std::move(options)), rt, std::move(done)};
  auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, ProcessResult)>(
      std::move(init), asio::use_awaitable);
  co_return result;
}

}  // namespace tolvo::base
