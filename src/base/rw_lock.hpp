#pragma once
// A fair asynchronous reader-writer lock, first come first served: a waiting writer holds back
// readers that arrive after it. Guards release on destruction; the lock must outlive them.

#include "base/wait_queue.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvo::base {

class AsyncRwLock {
 public:
  class ReadGuard;
  class WriteGuard;

  AsyncRwLock() : state_(std::make_shared<State>()) {}

  asio::awaitable<ReadGuard> read();
  asio::awaitable<WriteGuard> write();

  // Non-waiting attempts: an empty guard when the lock is not free for that use right now.
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

  // How many read() and write() calls are parked: lets a test know a task has queued.
  std::size_t waiting() const;

  class ReadGuard {
   public:
    ReadGuard() = default;
    ReadGuard(ReadGuard&& o) noexcept : state_(std::move(o.state_)) {}
    ReadGuard& operator=(ReadGuard&& o) noexcept;
    ~ReadGuard() { release(); }
    void release();
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(std::shared_ptr<struct AsyncRwLockState> s) : state_(std::move(s)) {}
    std::shared_ptr<struct AsyncRwLockState> state_;
  };

  class WriteGuard {
   public:
    WriteGuard() = default;
    WriteGuard(WriteGuard&& o) noexcept : state_(std::move(o.state_)) {}
    WriteGuard& operator=(WriteGuard&& o) noexcept;
    ~WriteGuard() { release(); }
    void release();
    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(std::shared_ptr<struct AsyncRwLockState> s) : state_(std::move(s)) {}
    std::shared_ptr<struct AsyncRwLockState> state_;
  };

 private:
  using State = struct AsyncRwLockState;
  std::shared_ptr<State> state_;
};

struct AsyncRwLockState {
  AsyncRwLockState();
  std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  // Payload: true for a writer.
  detail::WaitQueue<bool, asio::error_code> waiters;

  void unlock_read();
  void unlock_write();
  // With the mutex held: grant the lock to waiters at the head of the queue.
  void grant(std::vector<detail::ParkedHandler<asio::error_code>>& granted);
};

}  // namespace tolvo::base
