#include "base/cancellation.hpp"

#include <vector>

namespace tolvo::base {

void CancellationToken::cancel() const {
  std::vector<detail::ParkedHandler<asio::error_code>> waiting;
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    while (!state_->waiters.empty()) waiting.push_back(state_->waiters.pop_front().handler);
    callbacks.swap(state_->callbacks);
  }
  for (auto& h : waiting) h.complete(asio::error_code{});
  for (auto& [id, fn] : callbacks) {
    try {
      fn();
    } catch (...) {
    }
  }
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
  std::lock_guard lock(state_->mutex);
  state_->callbacks.erase(id);
}

}  // namespace tolvo::base
