#pragma once
// A bounded single-consumer stream: make_stream<T>(capacity) yields a Sender and a Stream.
// - Sender::send waits while the buffer is full and yields false once the Stream is gone.
// - Sender::send_blocking is for plain threads (libcurl callbacks, child readers) that may block.
// - The stream ends after every buffered item once the last Sender copy is closed or dropped,
//   so no item sent before the end is ever lost.
// - Dropping the Stream wakes and fails every waiting sender.
//
// Why not the library's channel: it has no send for plain threads that may block (libcurl
// callbacks and child-process readers feed streams), it ends for every sender when one closes it
// instead of when the last copy goes, its close() drops buffered items a receiver has not taken
// yet, a dropped receiver does not fail parked senders with a plain "not delivered", and it is
// experimental API that changes between releases. What is here is small: one mutex, a buffer and
// two queues of parked handlers that support per-operation cancellation, so `next() || timer`
// works.

#include "base/runtime.hpp"
#include "base/wait_queue.hpp"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvo::base {

namespace detail {

inline constexpr std::size_t kReceiverGone = static_cast<std::size_t>(-1);

// The stream's buffer: a ring that grows to what the stream holds at most and then allocates
// nothing more, where a deque would allocate a block every few items.
template <class T>
class Ring {
 public:
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  T& front() noexcept { return *slots_[head_]; }
  void push_back(T&& value) {
    if (size_ == slots_.size()) grow();
    std::size_t at = head_ + size_;
    if (at >= slots_.size()) at -= slots_.size();
    slots_[at].emplace(std::move(value));
    ++size_;
  }
  void pop_front() noexcept {
    slots_[head_].reset();
    if (++head_ == slots_.size()) head_ = 0;
    --size_;
  }
  void clear() noexcept {
    while (size_ > 0) pop_front();
    head_ = 0;
  }

 private:
  void grow() {
    std::vector<std::optional<T>> bigger(std::max<std::size_t>(4, slots_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i) bigger[i].emplace(std::move(*slots_[(head_ + i) % slots_.size()]));
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

template <class T>
struct StreamState : std::enable_shared_from_this<StreamState<T>> {
  explicit StreamState(std::size_t cap) : capacity(cap ? cap : 1) {}

  std::mutex mutex;
  std::condition_variable space;  // for blocking senders
  std::size_t capacity;
  Ring<T> buffer;
  bool closed = false;         // no sender left
  bool receiver_gone = false;
  // The one receiver waiting for an item (nullopt item: end of stream).
  WaitQueue<int, asio::error_code, std::optional<T>> receivers;
  // Senders waiting for space, each with its item.
  WaitQueue<std::optional<T>, asio::error_code, bool> senders;

  // With the mutex held: move waiting senders' items into free buffer space.
  void admit_waiting_senders(std::vector<ParkedHandler<asio::error_code, bool>>& done) {
    while (!senders.empty() && buffer.size() < capacity) {
      auto e = senders.pop_front();
      buffer.push_back(std::move(*e.payload));
      done.push_back(std::move(e.handler));
    }
  }

  // With the mutex held: hand the front item (or the end) to a parked receiver.
  void feed_receiver(std::optional<ParkedHandler<asio::error_code, std::optional<T>>>& out,
                     std::optional<T>& item) {
    if (receivers.empty()) return;
    if (!buffer.empty()) {
      item = std::move(buffer.front());
      buffer.pop_front();
    } else if (!closed) {
      return;
    }
    out = receivers.pop_front().handler;
  }

  // Tries to place an item without waiting. Returns false when the buffer is full.
  // `accepted` is false when the receiver is gone.
  bool try_place(T& value, bool& accepted) {
    std::optional<ParkedHandler<asio::error_code, std::optional<T>>> recv;
    std::optional<T> item;
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) {
        accepted = false;
        return true;
      }
      if (buffer.size() >= capacity) return false;
      buffer.push_back(std::move(value));
      feed_receiver(recv, item);
    }
    accepted = true;
    if (recv) recv->complete(asio::error_code{}, std::move(item));
    return true;
  }

  // Places items of `values` from `from` on while there is space and no sender waits before
  // them; returns how many, or kReceiverGone.
  std::size_t try_place_all(std::vector<T>& values, std::size_t from) {
    std::optional<ParkedHandler<asio::error_code, std::optional<T>>> recv;
    std::optional<T> item;
    std::size_t placed = 0;
    {
      std::lock_guard lock(mutex);
      if (receiver_gone) return kReceiverGone;
      if (!senders.empty()) return 0;
      while (from + placed < values.size() && buffer.size() < capacity) {
        buffer.push_back(std::move(values[from + placed]));
        ++placed;
      }
      feed_receiver(recv, item);
    }
    if (recv) recv->complete(asio::error_code{}, std::move(item));
    return placed;
  }

  void close() {
    std::optional<ParkedHandler<asio::error_code, std::optional<T>>> recv;
    std::optional<T> item;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      feed_receiver(recv, item);
    }
    if (recv) recv->complete(asio::error_code{}, std::move(item));
  }

  void drop_receiver() {
    std::vector<ParkedHandler<asio::error_code, bool>> waiting;
    {
      std::lock_guard lock(mutex);
      receiver_gone = true;
      buffer.clear();
      while (!senders.empty()) waiting.push_back(senders.pop_front().handler);
    }
    space.notify_all();
    for (auto& h : waiting) h.complete(asio::error_code{}, false);
  }
};

// Closes the stream when the last Sender copy goes away.
template <class T>
struct SenderToken {
  explicit SenderToken(std::shared_ptr<StreamState<T>> s) : state(std::move(s)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  std::shared_ptr<StreamState<T>> state;
  ~SenderToken() {
    if (state) state->close();
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::StreamState<T>> state)
      : token_(std::make_shared<detail::SenderToken<T>>(std::move(state))) {}

  // Waits for buffer space; yields false when the receiver is gone (the item is dropped).
  asio::awaitable<bool> send(T value) {
    auto state = token_->state;
    bool accepted = false;
    if (state->try_place(value, accepted)) co_return accepted;
    // Full: decide again under the lock and park, so a receiver that drained the buffer in
    // between cannot be missed. (Named initiation: see the note on temporaries in co_await.)
    auto initiation = [state, &value](auto handler) mutable {
      std::unique_lock lock(state->mutex);
      if (state->receiver_gone) {
        lock.unlock();
        detail::ParkedHandler<asio::error_code, bool>(std::move(handler))
            .complete(asio::error_code{}, false);
        return;
      }
      if (state->buffer.size() < state->capacity) {
        std::optional<detail::ParkedHandler<asio::error_code, std::optional<T>>> recv;
        std::optional<T> item;
        state->buffer.push_back(std::move(value));
        state->feed_receiver(recv, item);
        lock.unlock();
        if (recv) recv->complete(asio::error_code{}, std::move(item));
        detail::ParkedHandler<asio::error_code, bool>(std::move(handler))
            .complete(asio::error_code{}, true);
        return;
      }
      state->senders.park(std::move(handler), std::optional<T>(std::move(value)), state,
                          state->mutex,
                          std::tuple<asio::error_code, bool>(asio::error::operation_aborted, false));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(asio::error_code, bool)>(initiation,
                                                                          asio::use_awaitable);
  }

  // Sends `values` in order, as many as the buffer takes under one lock and with one wake of
  // the receiver; waits for space like send() for the rest. Yields false when the receiver is
  // gone (the items not yet placed are dropped).
  asio::awaitable<bool> send_all(std::vector<T> values) {
    auto state = token_->state;
    std::size_t placed = 0;
    for (;;) {
      const std::size_t more = state->try_place_all(values, placed);
      if (more == detail::kReceiverGone) co_return false;
      placed += more;
      if (placed == values.size()) co_return true;
      // Full: one item waits for space, then the buffer takes what it can again.
      if (!co_await send(std::move(values[placed++]))) co_return false;
      if (placed == values.size()) co_return true;
    }
  }

  // Blocks the calling thread (a plain one, or a blocking job's) until there is space. Gives
  // up, yielding false, when the receiver is gone or the runtime (Runtime::find) is stopping.
  bool send_blocking(T value) {
    auto& state = *token_->state;
    bool accepted = false;
    Runtime* rt = nullptr;
    bool looked = false;
    while (!state.try_place(value, accepted)) {
      if (!looked) rt = Runtime::find();
      looked = true;
      if (rt && rt->stopping()) return false;
      std::unique_lock lock(state.mutex);
      if (state.receiver_gone) return false;
      if (state.buffer.size() < state.capacity) continue;
      state.space.wait_for(lock, std::chrono::milliseconds(50));
    }
    return accepted;
  }

  // How many send() calls are parked on a full buffer, and whether the receiver is parked in
  // next(): lets a test know a task has gone to sleep.
  std::size_t parked_senders() const {
    std::lock_guard lock(token_->state->mutex);
    return token_->state->senders.size();
  }
  bool receiver_parked() const {
    std::lock_guard lock(token_->state->mutex);
    return !token_->state->receivers.empty();
  }

  // True once the receiving side has been dropped.
  bool receiver_gone() const {
    std::lock_guard lock(token_->state->mutex);
    return token_->state->receiver_gone;
  }

  // Ends the stream for every copy of this sender (buffered items are still delivered).
  void close() {
    if (token_) token_->state->close();
  }

  explicit operator bool() const { return token_ != nullptr; }

 private:
  std::shared_ptr<detail::SenderToken<T>> token_;
};

template <class T>
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
  Stream(Stream&&) noexcept = default;
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Stream() { reset(); }

  // The next item, or nullopt once the stream has ended. A next() that loses a race in `||`
  // (a timer firing just as an item arrives) takes that item with it: after such a time-out,
  // treat the stream as finished rather than reading on.
  asio::awaitable<std::optional<T>> next() {
    if (std::optional<T> item = try_next()) co_return item;
    auto state = state_;
    bool ended = false;
    {
      std::lock_guard lock(state->mutex);
      ended = state->closed && state->buffer.empty();
    }
    if (ended) co_return std::nullopt;
    auto initiation = [state](auto handler) {
          std::unique_lock lock(state->mutex);
          if (!state->buffer.empty() || state->closed) {
            std::optional<T> item;
            std::vector<detail::ParkedHandler<asio::error_code, bool>> admitted;
            if (!state->buffer.empty()) {
              item = std::move(state->buffer.front());
              state->buffer.pop_front();
              state->admit_waiting_senders(admitted);
            }
            lock.unlock();
            state->space.notify_all();
            for (auto& h : admitted) h.complete(asio::error_code{}, true);
            detail::ParkedHandler<asio::error_code, std::optional<T>>(std::move(handler))
                .complete(asio::error_code{}, std::move(item));
            return;
          }
          state->receivers.park(std::move(handler), 0, state, state->mutex,
                                std::tuple<asio::error_code, std::optional<T>>(
                                    asio::error::operation_aborted, std::nullopt));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(asio::error_code, std::optional<T>)>(
        initiation, asio::use_awaitable);
  }

  // An item buffered now, taken without waiting; none when there is none (whether the stream
  // has ended, next() tells). Lets a consumer that hands items on in bulk notice when it is
  // about to wait.
  std::optional<T> try_next() {
    auto& state = *state_;
    std::vector<detail::ParkedHandler<asio::error_code, bool>> admitted;
    std::optional<T> item;
    {
      std::lock_guard lock(state.mutex);
      if (state.buffer.empty()) return std::nullopt;
      item = std::move(state.buffer.front());
      state.buffer.pop_front();
      state.admit_waiting_senders(admitted);
    }
    state.space.notify_all();
    for (auto& h : admitted) h.complete(asio::error_code{}, true);
    return item;
  }

  // Appends every item buffered now to `out`, under one lock, without waiting; false when
  // there was none (whether the stream has ended, next() tells).
  bool try_take_all(std::vector<T>& out) {
    auto& state = *state_;
    std::vector<detail::ParkedHandler<asio::error_code, bool>> admitted;
    {
      std::lock_guard lock(state.mutex);
      if (state.buffer.empty()) return false;
      while (!state.buffer.empty()) {
        out.push_back(std::move(state.buffer.front()));
        state.buffer.pop_front();
        state.admit_waiting_senders(admitted);
      }
    }
    state.space.notify_all();
    for (auto& h : admitted) h.complete(asio::error_code{}, true);
    return true;
  }

  explicit operator bool() const { return state_ != nullptr; }

  // A thread-safe way to end the stream early, usable from any thread while this Stream lives
  // or after: a pending next() wakes with what is buffered, then the end. Lets a consumer make
  // one wait abortable without racing every next() against its cancellation.
  std::function<void()> closer() const {
    return [weak = std::weak_ptr<detail::StreamState<T>>(state_)] {
      if (auto state = weak.lock()) state->close();
    };
  }

  // A thread-safe way to give the stream up from outside, as dropping it would: what is
  // buffered is discarded and every send, a parked one included, fails; next() then yields the
  // end once the senders have closed. Lets the owner of a producer stop it while a consumer
  // holds the stream without reading.
  std::function<void()> dropper() const {
    return [weak = std::weak_ptr<detail::StreamState<T>>(state_)] {
      if (auto state = weak.lock()) state->drop_receiver();
    };
  }

 private:
  void reset() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }
  std::shared_ptr<detail::StreamState<T>> state_;
};

template <class T>
struct StreamPair {
  Sender<T> sender;
  Stream<T> stream;
};

template <class T>
StreamPair<T> make_stream(std::size_t capacity) {
  auto state = std::make_shared<detail::StreamState<T>>(capacity);
  return StreamPair<T>{Sender<T>(state), Stream<T>(state)};
}

}  // namespace tolvo::base
