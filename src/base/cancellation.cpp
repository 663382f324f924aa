#include "base/cancellation.hpp"

#include <vector>

namespace tolvo::base {

CancellationToken::State::~State() {
  if (parent) CancellationToken(std::move(parent)).remove_callback(parent_callback);
}

CancellationToken CancellationToken::child() const {
  CancellationToken c;
  // Weak: the parent's list must not keep the child alive. A callback running when the child's
  // last copy goes holds it, so the removal below never waits for a callback on another thread.
  std::weak_ptr<State> weak = c.state_;
  uint64_t id = on_cancel([weak] {
    if (auto state = weak.lock()) CancellationToken(std::move(state)).cancel();
  });
  c.state_->parent = state_;
  c.state_->parent_callback = id;
  return c;
}

void CancellationToken::cancel() const {
  std::vector<detail::ParkedHandler<asio::error_code>> waiting;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    while (!state_->waiters.empty()) waiting.push_back(state_->waiters.pop_front().handler);
  }
  for (auto& h : waiting) h.complete(asio::error_code{});
  // One callback at a time, taken out under the lock: a callback removed meanwhile is never run,
  // and remove_callback can wait for the one running now.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->callbacks.empty()) {
        state_->running = 0;
        break;
      }
      auto first = state_->callbacks.begin();
      state_->running = first->first;
      state_->running_on = std::this_thread::get_id();
      fn = std::move(first->second);
      state_->callbacks.erase(first);
    }
    state_->finished.notify_all();
    try {
      fn();
    } catch (...) {
    }
  }
  state_->finished.notify_all();
}

asio::awaitable<void> CancellationToken::wait() const {
  if (is_cancelled()) co_return;
  auto state = state_;
  auto initiation = [state](auto handler) {
        std::unique_lock lock(state->mutex);
        if (state->cancelled.load(std::memory_order_acquire)) {
          lock.unlock();
          detail::ParkedHandler<asio::error_code>(std::move(handler)).complete(asio::error_code{});
          return;
        }
        state->waiters.park(std::move(handler), 0, state, state->mutex,
                            std::tuple<asio::error_code>(asio::error::operation_aborted));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(asio::error_code)>(
      initiation, asio::use_awaitable);
}

uint64_t CancellationToken::on_cancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load(std::memory_order_acquire)) {
      uint64_t id = ++state_->next_callback;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void CancellationToken::remove_callback(uint64_t id) const {
  if (id == 0) return;
  std::unique_lock lock(state_->mutex);
  state_->callbacks.erase(id);
  // A callback that removes itself (or is removed from code it calls) must not wait for itself.
  state_->finished.wait(lock, [&] {
    return state_->running != id || state_->running_on == std::this_thread::get_id();
  });
}

std::size_t CancellationToken::waiters() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace tolvo::base
