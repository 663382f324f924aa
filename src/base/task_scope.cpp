#include "base/task_scope.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"

#include <asio/co_spawn.hpp>

#include <utility>

namespace tolvo::base {

// One child, counted from the moment it exists until its task's closure is gone: destroyed when
// the task has ended, or when its executor drops it unrun, never earlier. A child made for a
// closed scope is not counted.
struct TaskScope::Child {
  std::shared_ptr<State> state;
  bool counted = false;
  explicit Child(std::shared_ptr<State> s) : state(std::move(s)) {
    std::lock_guard lock(state->mutex);
    if (state->closed) return;
    ++state->children;
    counted = true;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!counted) return;
    std::vector<CancellationToken> wake;
    {
      std::lock_guard lock(state->mutex);
      if (--state->children != 0) return;
      wake.swap(state->waiting);
    }
    state->empty.notify_all();
    for (auto& t : wake) t.cancel();
  }
};

TaskScope::TaskScope() : state_(std::make_shared<State>()) {}

TaskScope::TaskScope(const CancellationToken& parent) : TaskScope() {
  parent_link_.emplace(parent, [token = token_] { token.cancel(); });
}

TaskScope::~TaskScope() = default;

bool TaskScope::spawn(asio::any_io_executor ex, std::function<asio::awaitable<void>()> task) {
  // Made before it is counted: a child that cannot be made leaves the count as it was, and
  // one that cannot be started uncounts itself as it goes.
  auto child = std::make_shared<Child>(state_);
  if (!child->counted) return false;
  spawn_detached(ex, [child, task = std::move(task)]() -> asio::awaitable<void> { co_await task(); });
  return true;
}

void TaskScope::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
}

bool TaskScope::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t TaskScope::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->children;
}

asio::awaitable<void> TaskScope::wait() const {
  CancellationToken emptied;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->children == 0) co_return;
    state_->waiting.push_back(emptied);
  }
  co_await emptied.wait();
}

bool TaskScope::wait_for(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->empty.wait_for(lock, limit, [this] { return state_->children == 0; });
}

}  // namespace tolvo::base
