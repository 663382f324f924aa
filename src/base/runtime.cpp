#include "base/runtime.hpp"

#include "base/log.hpp"

#include <asio/detached.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include <algorithm>
#include <mutex>
#include <future>
#include <thread>

namespace tolvo::base {
namespace {

// Every runtime alive, oldest first.
std::mutex g_runtimes_mutex;
std::vector<Runtime*> g_runtimes;

void unregister(Runtime* runtime) {
  std::lock_guard lock(g_runtimes_mutex);
  std::erase(g_runtimes, runtime);
}

// Registered in each pool of a runtime, so an executor leads back to its runtime.
class RuntimeLink : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit RuntimeLink(asio::execution_context& context, Runtime* runtime = nullptr)
      : asio::execution_context::service(context), runtime(runtime) {}

  std::atomic<Runtime*> runtime;

 private:
  void shutdown() override {}
};

asio::execution_context::id RuntimeLink::id;

void link_pool(asio::execution_context& pool, Runtime* runtime) { asio::make_service<RuntimeLink>(pool, runtime); }

void unlink_pool(asio::execution_context& pool) {
  asio::use_service<RuntimeLink>(pool).runtime.store(nullptr, std::memory_order_release);
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Lanes beyond this buy little: each serves whole runs, and runs mostly wait for the network.
constexpr unsigned kMaxLanes = 4;

}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(std::make_unique<Pool>(task_threads ? task_threads : cores())),
      blocking_(std::make_unique<Pool>(blocking_threads ? blocking_threads : std::max(8u, 4 * cores()))) {
  const unsigned lanes = std::min(task_threads ? task_threads : cores(), kMaxLanes);
  for (unsigned i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Pool>(1));
  link_pool(*tasks_, this);
  link_pool(*blocking_, this);
  for (auto& lane : lanes_) link_pool(*lane, this);
  std::lock_guard lock(g_runtimes_mutex);
  g_runtimes.push_back(this);
}

Runtime::~Runtime() {
  shutdown();
  if (abandoned_.load(std::memory_order_acquire)) {
    // A job still runs on the blocking pool and may complete into any pool: none may be freed.
    // They are kept for the rest of the process.
    unregister(this);
    unlink_pool(*tasks_);
    unlink_pool(*blocking_);
    for (auto& lane : lanes_) unlink_pool(*lane);
    std::lock_guard lock(g_runtimes_mutex);
    static auto* kept = new std::vector<std::unique_ptr<Pool>>();
    kept->push_back(std::move(tasks_));
    kept->push_back(std::move(blocking_));
    for (auto& lane : lanes_) kept->push_back(std::move(lane));
    return;
  }
  // Owners cancel and await their work before the runtime goes (a run's scope holds its reply
  // reader and tool attempts, and a facade awaits its runs' scopes), so what is left here is
  // work nobody owned to its end, such as a task a host's call was still waiting in. Destroying
  // it can complete a wait that belongs to another pool: every pool stays alive until the work
  // of all of them is gone.
  unregister(this);
  for (auto& lane : lanes_) lane->destroy_pending();
  tasks_->destroy_pending();
  blocking_->destroy_pending();
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
  stopping_.store(true, std::memory_order_release);
  if (joined_.exchange(true)) return;
  tasks_->stop();
  for (auto& lane : lanes_) lane->stop();
  // Blocking jobs see stopping() and give up; one stuck in a system call does not, so the join
  // runs on a thread of its own that is left behind once the grace has passed.
  auto joined = std::make_shared<std::promise<void>>();
  std::future<void> done = joined->get_future();
  std::thread joiner([pool = blocking_.get(), joined] {
    pool->join();
    joined->set_value();
  });
  if (done.wait_for(grace) == std::future_status::ready) {
    joiner.join();
  } else {
    blocking_->stop();  // nothing queued starts any more
    joiner.detach();
    abandoned_.store(true, std::memory_order_release);
    log(LogLevel::Warn, "tolvo_base::runtime", "a blocking job did not stop; leaving it behind");
  }
  tasks_->join();
  for (auto& lane : lanes_) lane->join();
}

asio::any_io_executor Runtime::lane_executor() {
  return lanes_[next_lane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size()]->get_executor();
}

Runtime* Runtime::of(const asio::any_io_executor& executor) {
  if (!executor) return nullptr;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<RuntimeLink>(context)) return nullptr;
  return asio::use_service<RuntimeLink>(context).runtime.load(std::memory_order_acquire);
}

bool Runtime::runs_this_thread() const {
  if (tasks_->get_executor().running_in_this_thread() || blocking_->get_executor().running_in_this_thread()) {
    return true;
  }
  return std::any_of(lanes_.begin(), lanes_.end(),
                     [](const auto& lane) { return lane->get_executor().running_in_this_thread(); });
}

Runtime* Runtime::of_this_thread() {
  std::lock_guard lock(g_runtimes_mutex);
  for (Runtime* rt : g_runtimes) {
    if (rt->runs_this_thread()) return rt;
  }
  return nullptr;
}

Runtime* Runtime::current() {
  std::lock_guard lock(g_runtimes_mutex);
  return g_runtimes.empty() ? nullptr : g_runtimes.back();
}

Runtime* Runtime::find(const asio::any_io_executor& executor) {
  if (Runtime* rt = of(executor)) return rt;
  if (Runtime* rt = of_this_thread()) return rt;
  return current();
}

std::string exception_text(std::exception_ptr ep) {
  if (!ep) return {};
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void spawn_detached(asio::any_io_executor ex, std::function<asio::awaitable<void>()> task,
                    std::function<void(std::exception_ptr)> on_error) {
  asio::co_spawn(
      ex, [task = std::move(task)]() -> asio::awaitable<void> { co_await task(); },
      [on_error = std::move(on_error)](std::exception_ptr ep) {
        if (!ep) return;
        try {
          if (on_error) {
            on_error(ep);
          } else {
            log(LogLevel::Warn, "tolvo_base::runtime", "detached task failed",
                {{"error", exception_text(ep)}});
          }
        } catch (...) {
        }
      });
}

}  // namespace tolvo::base
