#pragma once
// The process-wide asynchronous runtime: one pool for tasks, one for blocking work, and a few
// lanes (a thread each) for chains of tasks that hand work to each other at a high rate.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tolvo::base {

class Runtime {
 public:
  // 0 threads means one per processor (tasks) and four per processor, at least 8 (blocking).
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return tasks_->get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_->get_executor(); }
  // One of the lanes, in turn: everything given to it runs on one thread, in order. For a chain
  // of tasks that pass items to each other thousands of times a second (a run streaming a
  // reply and the loop delivering its events), where on the pool each hand-over would wake
  // another thread and move the chain there. Nothing on a lane may block.
  asio::any_io_executor lane_executor();

  // Stops the pools and joins their threads; idempotent. Blocking jobs that wait on something
  // poll stopping(); one stuck in a system call is waited for at most `grace`, then abandoned
  // with its pool (and the pools it could complete into), which are never freed: a stuck job
  // never holds the process's exit.
  static constexpr std::chrono::milliseconds kDefaultGrace{2000};
  void shutdown(std::chrono::milliseconds grace = kDefaultGrace);
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  // Whether a shutdown had to leave a blocking job behind.
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  // The runtime whose pool (task pool, blocking pool or lane) runs `executor`, a strand on one
  // included. Null for an executor of another context, or once the runtime is gone.
  static Runtime* of(const asio::any_io_executor& executor);
  // The runtime one of whose pools runs the calling thread (synchronous code in a blocking job,
  // a libcurl callback); null on any other thread.
  static Runtime* of_this_thread();
  // For a host's thread, which belongs to no runtime: the most recently created runtime still
  // alive. Null when none exists.
  static Runtime* current();
  // The runtime of `executor`, else the one running this thread, else (a caller on an executor
  // and a thread of its own, such as a host's or a test's) current().
  static Runtime* find(const asio::any_io_executor& executor = {});

 private:
  bool runs_this_thread() const;

  // A pool whose pending work can be destroyed before the pool itself (see ~Runtime).
  class Pool : public asio::thread_pool {
   public:
    using asio::thread_pool::thread_pool;
    void destroy_pending() { shutdown(); }
  };

  std::unique_ptr<Pool> tasks_;
  std::unique_ptr<Pool> blocking_;
  std::vector<std::unique_ptr<Pool>> lanes_;
  std::atomic<std::size_t> next_lane_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> joined_{false};
  std::atomic<bool> abandoned_{false};
};

// Text of an escaped exception, for error items and rejected promises.
std::string exception_text(std::exception_ptr ep);

// Runs fn on the blocking pool of the caller's runtime (the current one for a caller on an
// executor of its own) and resumes the caller on its own executor with fn's result (or its
// exception).
template <class F>
auto blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto caller = co_await asio::this_coro::executor;
  Runtime* rt = Runtime::find(caller);
  if (!rt) throw std::runtime_error("no runtime is running");
  // Named, never a temporary inside the co_await expression (g++ 12 destroys those twice).
  auto job = [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); };
  co_return co_await asio::co_spawn(rt->blocking_executor(), std::move(job), asio::use_awaitable);
}

// Starts a detached task. An exception that escapes it is passed to on_error (or logged when
// none is given); it never reaches std::terminate.
void spawn_detached(asio::any_io_executor ex, std::function<asio::awaitable<void>()> task,
                    std::function<void(std::exception_ptr)> on_error = {});

}  // namespace tolvo::base
