#pragma once
// A task scope: the owner of a group of tasks (an agent run's model request, reply reader and
// tool attempts). Children share the scope's token; cancel() tells them all to stop, and wait()
// completes once the last child has finished and its frame (with everything it captured) is
// gone, so nothing a scope started outlives it. A closed scope starts nothing more.

#include "base/cancellation.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvo::base {

class TaskScope {
 public:
  TaskScope();
  // Also cancelled whenever `parent` is (a run's abort token), for as long as the scope lives.
  explicit TaskScope(const CancellationToken& parent);
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  // The token every child is given; cancelled by cancel() and by the parent.
  const CancellationToken& token() const { return token_; }

  // Starts `task` on `ex` as a child. An exception that escapes it is logged. Returns false,
  // starting nothing, once the scope is closed. A child is counted only once it exists: when it
  // cannot be made or started (out of memory) this throws and the count is as it was.
  bool spawn(asio::any_io_executor ex, std::function<asio::awaitable<void>()> task);

  void cancel() const { token_.cancel(); }
  // No child starts after this.
  void close();
  bool closed() const;
  // Children started and not yet gone.
  std::size_t size() const;

  // Completes once no child is left (at once when none is).
  asio::awaitable<void> wait() const;
  // The same from a thread outside the runtime, for at most `limit`: true when none is left.
  bool wait_for(std::chrono::steady_clock::duration limit) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable empty;
    std::size_t children = 0;
    bool closed = false;
    std::vector<CancellationToken> waiting;  // each completed when the scope empties
  };
  struct Child;

  std::shared_ptr<State> state_;
  CancellationToken token_;
  std::optional<CancelRegistration> parent_link_;
};

}  // namespace tolvo::base
