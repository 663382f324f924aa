#pragma once
// A shared cancellation flag: cancel() from anywhere, is_cancelled() to poll, co_await wait()
// to sleep until cancelled, on_cancel() for plain callbacks (for example waking a transfer).

#include "base/wait_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvo::base {

class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  // A new token that is also cancelled whenever this one is, for as long as any copy of it
  // lives: work that outlasts its caller (a command's background jobs) stays within reach.
  CancellationToken child() const;

  void cancel() const;
  bool is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

  // Completes when the token is cancelled (at once if it already is).
  asio::awaitable<void> wait() const;

  // Runs fn once on cancellation (at once, on this thread, when already cancelled).
  // The returned id removes the callback again.
  uint64_t on_cancel(std::function<void()> fn) const;
  // Once this returns the callback is not running and never will, so what it uses may be freed
  // (when another thread is running it just then, this waits for it to finish).
  void remove_callback(uint64_t id) const;

  // How many wait() calls are parked: lets a test know a waiter has gone to sleep.
  std::size_t waiters() const;

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    detail::WaitQueue<int, asio::error_code> waiters;
    std::map<uint64_t, std::function<void()>> callbacks;
    uint64_t next_callback = 0;
    uint64_t running = 0;  // the callback cancel() is running now, 0 for none
    std::thread::id running_on;
    std::condition_variable finished;
    // A child's link to its parent, removed when the child goes.
    std::shared_ptr<State> parent;
    uint64_t parent_callback = 0;
    State() = default;
    ~State();
  };
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Removes a cancellation callback when it goes out of scope.
class CancelRegistration {
 public:
  CancelRegistration(const CancellationToken& token, std::function<void()> fn)
      : token_(token), id_(token.on_cancel(std::move(fn))) {}
  ~CancelRegistration() { token_.remove_callback(id_); }
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

 private:
  CancellationToken token_;
  uint64_t id_;
};

}  // namespace tolvo::base
