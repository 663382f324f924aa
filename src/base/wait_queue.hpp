#pragma once
// Parked completion handlers for the runtime's own primitives (stream, token, lock).
// Each primitive guards its queue with its own mutex; a handler is always invoked outside
// that mutex, posted to the handler's associated executor, and supports per-operation
// cancellation (so `op || timer` works).

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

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
      auto ex = asio::get_associated_executor(handler);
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
        auto keep = weak.lock();
        if (!keep) return;
        ParkedHandler<Args...> h;
        {
          std::lock_guard lock(*mutex);
          auto& list = queue->entries_;
          for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->id == id) {
              h = std::move(it->handler);
              list.erase(it);
              break;
            }
          }
        }
        if (!h) return;
        // This lambda lives in the operation's cancellation slot, which the completed handler
        // may free on another thread at once: copy out what is still needed before completing.
        WaitQueue* self = queue;
        std::tuple<Args...> args = std::move(cancelled_args);
        std::apply([&](auto&&... a) { h.complete(std::move(a)...); }, std::move(args));
        if (self->on_cancelled) self->on_cancelled();
      });
    }
  }

 private:
  std::list<Entry> entries_;
  uint64_t next_id_ = 0;
};

}  // namespace tolvo::base::detail
