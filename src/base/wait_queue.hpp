#pragma once
// Parked completion handlers for the runtime's own primitives (stream, token, lock).
// Each primitive guards its queue with its own mutex; a handler is always invoked outside
// that mutex, posted to the handler's associated executor, and supports per-operation
// cancellation (so `op || timer` works).

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/relationship.hpp>
#include <asio/prefer.hpp>
#include <asio/post.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

namespace tolvo::base::detail {

// A move-only, type-erased, one-shot completion handler.
template <class... Args>
class ParkedHandler {
 public:
  ParkedHandler() = default;
  template <class H>
  explicit ParkedHandler(H&& h) : impl_(std::make_unique<Impl<std::decay_t<H>>>(std::forward<H>(h))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  // Posts the handler with the given arguments to its own executor.
  void complete(Args... args) {
    auto impl = std::move(impl_);
    impl->post(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(Args... args) = 0;
  };
  template <class H>
  struct Impl final : Base {
    H handler;
    explicit Impl(H&& h) : handler(std::move(h)) {}
    void post(Args... args) override {
      // A continuation of the task that completes it: on a thread of the same pool it runs on
      // that thread once the current step yields, instead of waking another thread (a hand-over
      // through a stream then costs no wake-up and finds its data in the same cache).
      auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::relationship.continuation);
      asio::post(ex, [h = std::move(handler), ... a = std::move(args)]() mutable {
        std::move(h)(std::move(a)...);
      });
    }
  };
  std::unique_ptr<Base> impl_;
};

// A FIFO of parked handlers, each with a small payload. Not thread-safe by itself: the owner
// locks its mutex around every call except those documented otherwise.
template <class Payload, class... Args>
class WaitQueue {
 public:
  struct Entry {
    uint64_t id;
    Payload payload;
    ParkedHandler<Args...> handler;
  };

  // Called (without the owner's mutex) after a parked entry was removed by cancellation, so
  // the owner can hand on what that entry was holding back.
  std::function<void()> on_cancelled;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  Entry& front() { return entries_.front(); }
  std::list<Entry>& entries() { return entries_; }

  Entry pop_front() {
    Entry e = std::move(entries_.front());
    entries_.pop_front();
    return e;
  }

  // Parks the handler. If it has a connected cancellation slot, cancelling it removes the
  // entry and completes it with cancelled_args (mutex is locked for the removal).
  template <class H, class Owner>
  void park(H&& handler, Payload payload, std::shared_ptr<Owner> owner, std::mutex& mutex,
            std::tuple<Args...> cancelled_args) {
    uint64_t id = ++next_id_;
    auto slot = asio::get_associated_cancellation_slot(handler);
    entries_.push_back(Entry{id, std::move(payload), ParkedHandler<Args...>(std::forward<H>(handler))});
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Owner>(owner), queue = this, mutex = &mutex, id,
                   cancelled_args = std::move(cancelled_args)](asio::cancellation_type) mutable {
        // This handler lives in the slot's memory, which its owner frees once the waiting task
        // goes on, possibly on another thread and as soon as the entry is completed (here or by
        // the owner): copy the captures first and read none of them afterwards.
        auto keep = weak.lock();
        if (!keep) return;
        WaitQueue* const q = queue;
        std::mutex* const m = mutex;
        const uint64_t wanted = id;
        auto args = std::move(cancelled_args);
        ParkedHandler<Args...> h;
        {
          std::lock_guard lock(*m);
          auto& list = q->entries_;
          for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->id == wanted) {
              h = std::move(it->handler);
              list.erase(it);
              break;
            }
          }
        }
        if (!h) return;
        std::apply([&](auto&&... a) { h.complete(std::move(a)...); }, std::move(args));
        if (q->on_cancelled) q->on_cancelled();
      });
    }
  }

 private:
  std::list<Entry> entries_;
  uint64_t next_id_ = 0;
};

}  // namespace tolvo::base::detail
