/*
 * Grants shared or exclusive access to coroutines in arrival order, suspending those that cannot
 * have it yet. Callers get a guard once the counters under the mutex record their hold, and
 * releasing the guard undoes it and passes the lock to the front of the queue. Handlers are
 * completed only after the mutex is released, so resumed code never runs under it.
 */
#include "base/rw_lock.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <vector>

namespace tolvo::base {

using Granted = std::vector<detail::ParkedHandler<asio::error_code>>;

// Call with the mutex held; the caller completes the collected handlers after unlocking. With the
// lock free and read, read, write, read queued, two readers are granted, then the writer stops the
// loop at readers == 2 and the last read stays behind it.
void AsyncRwLockState::grant(Granted& granted) {
  while (!waiters.empty()) {
    bool wants_write = waiters.front().payload;
    if (wants_write) {
      if (writer || readers > 0) return;
      writer = true;
      granted.push_back(waiters.pop_front().handler);
      return;
    }
    if (writer) return;
    ++readers;
    granted.push_back(waiters.pop_front().handler);
  }
}

AsyncRwLockState::AsyncRwLockState() {
  // A writer that gave up waiting may have been holding back readers behind it.
  waiters.on_cancelled = [this] {
    Granted granted;
    {
      std::lock_guard lock(mutex);
      grant(granted);
    }
    for (auto& h : granted) h.complete(asio::error_code{});
  };
}

void AsyncRwLockState::unlock_read() {
  Granted granted;
  {
    std::lock_guard lock(mutex);
    --readers;
    grant(granted);
  }
  for (auto& h : granted) h.complete(asio::error_code{});
}

void AsyncRwLockState::unlock_write() {
  Granted granted;
  {
    std::lock_guard lock(mutex);
    writer = false;
    grant(granted);
  }
  for (auto& h : granted) h.complete(asio::error_code{});
}

namespace {

asio::awaitable<void> acquire(std::shared_ptr<AsyncRwLockState> state, bool write) {
  auto initiation = [state, write](auto handler) {
        std::unique_lock lock(state->mutex);
        // A newcomer queues behind anyone waiting, even a reader while only readers hold the lock,
        // so a steady flow of readers cannot starve a writer.
        bool free_now = state->waiters.empty() &&
                        (write ? (!state->writer && state->readers == 0) : !state->writer);
        if (free_now) {
          if (write) {
            state->writer = true;
          } else {
            ++state->readers;
          }
          lock.unlock();
          detail::ParkedHandler<asio::error_code>(std::move(handler)).complete(asio::error_code{});
          return;
        }
        // The write flag is the payload grant() reads. An error code makes the co_await in
        // acquire() throw, so no guard is built for a lock that was not obtained.
        state->waiters.park(std::move(handler), write, state, state->mutex,
                            std::tuple<asio::error_code>(asio::error::operation_aborted));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(asio::error_code)>(
      initiation, asio::use_awaitable);
}

}  // namespace

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  co_await acquire(state_, false);
  co_return ReadGuard(state_);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  co_await acquire(state_, true);
  co_return WriteGuard(state_);
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(state_->mutex);
  if (state_->writer || !state_->waiters.empty()) return std::nullopt;
  ++state_->readers;
  return ReadGuard(state_);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(state_->mutex);
  if (state_->writer || state_->readers > 0 || !state_->waiters.empty()) return std::nullopt;
  state_->writer = true;
  return WriteGuard(state_);
}

std::size_t AsyncRwLock::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}

void AsyncRwLock::ReadGuard::release() {
  // Moving the pointer out first makes a second release do nothing, and the local copy keeps the
  // state alive through the unlock.
  if (auto s = std::move(state_)) s->unlock_read();
}

AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
  }
  return *this;
}

void AsyncRwLock::WriteGuard::release() {
  if (auto s = std::move(state_)) s->unlock_write();
}

}  // namespace tolvo::base
