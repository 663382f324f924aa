#pragma once
// How a TolvoSdk method becomes a promise: the receiver is held and checked on the JavaScript
// thread, the body runs as a task on the runtime against the facade in the object's slot, and its
// outcome (or a TolvoError's text behind the method's prefix) settles the promise.

#include "base/rw_lock.hpp"
#include "core/error.hpp"
#include "core/sdk.hpp"
#include "napi/addon.hpp"
#include "napi/js_call.hpp"

#include <napi.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::napi {

using SdkPtr = std::shared_ptr<core::TolvoSDK>;

inline constexpr napi_type_tag kSdkTag = {0x3e5b0c7d91a24f60ULL, 0xb4d2786a1c9e0f35ULL};
inline constexpr const char* kNotInit = "SDK not initialized";

// The facade slot. Every method but init holds `lock` for reading while it runs; init takes it
// for writing to install a new facade. `quick` holds the same facade for the calls that answer,
// poll or stop a run, and for reserving a run's token when process is called: they must reach it
// even while an init waits for the write lock (a run waiting for a confirmation and that init
// would wait for each other, and a host polling before it answers would stall).
struct SdkSlot {
  base::AsyncRwLock lock;
  SdkPtr sdk;  // guarded by lock
  std::mutex quick_mutex;
  SdkPtr quick;  // guarded by quick_mutex
};

struct JsSdk {
  core::TolvoConfig config;
  std::shared_ptr<SdkSlot> slot = std::make_shared<SdkSlot>();
};

// The strong reference to the receiver a call holds until it settles; deleted again when the
// call fails before its task starts.
class ReceiverRef {
 public:
  ReceiverRef(Napi::Env env, napi_value receiver);
  ~ReceiverRef();
  ReceiverRef(const ReceiverRef&) = delete;
  ReceiverRef& operator=(const ReceiverRef&) = delete;
  napi_ref take() { return std::exchange(ref_, nullptr); }

 private:
  napi_env env_;
  napi_ref ref_ = nullptr;
};

// Steps common to every method: hold the receiver, then check that it is a TolvoSdk.
struct Call {
  explicit Call(const Napi::CallbackInfo& info);
  Napi::Env env;
  ReceiverRef ref;
  JsSdk& self;
};

// Starts the task and returns the promise. `task` takes the call and yields the outcome.
template <class Task>
Napi::Value launch(Call& c, napi_value callback, Task task, asio::any_io_executor executor = {}) {
  if (!executor) executor = runtime().executor();
  std::shared_ptr<JsCall> call = JsCall::start(c.env, callback);
  // From here the reference belongs to the call: released when it settles.
  call->adopt_receiver(c.ref.take());
  asio::co_spawn(
      executor,
      [task = std::move(task), call]() mutable -> asio::awaitable<Outcome> { co_return co_await task(call); },
      [call](std::exception_ptr ep, Outcome outcome) {
        call->settle(ep ? Outcome::fail(panic_text(ep)) : std::move(outcome));
      });
  return Napi::Value(c.env, call->promise());
}

// The read side is taken at call time when it is free, so calls the host makes one after another
// are served in that order: an init called later cannot overtake a call made before it just
// because that call's task started late. When it is not free, the task queues for it.
using EarlyRead = std::optional<base::AsyncRwLock::ReadGuard>;
asio::awaitable<base::AsyncRwLock::ReadGuard> read_turn(std::shared_ptr<SdkSlot> slot, EarlyRead early);

// The body's outcome on `sdk`; a TolvoError rejects with the prefix and its text.
template <class Body>
asio::awaitable<Outcome> outcome_of(SdkPtr sdk, std::string prefix, Body body) {
  try {
    co_return co_await body(std::move(sdk));
  } catch (const core::TolvoError& e) {
    co_return Outcome::fail(prefix + e.what());
  }
}

// A body run under the slot's read lock; an empty slot rejects with `not_init`, a TolvoError
// with the prefix and its text.
template <class Body>
auto under_sdk(std::shared_ptr<SdkSlot> slot, const char* not_init, std::string prefix, Body body) {
  EarlyRead early = slot->lock.try_read();
  return [slot = std::move(slot), early = std::move(early), not_init, prefix = std::move(prefix),
          body = std::move(body)](std::shared_ptr<JsCall>) mutable -> asio::awaitable<Outcome> {
    auto lock = co_await read_turn(slot, std::move(early));
    SdkPtr sdk = slot->sdk;
    if (!sdk) co_return Outcome::fail(not_init);
    co_return co_await outcome_of(std::move(sdk), std::move(prefix), std::move(body));
  };
}

// A body that reaches the current facade without queueing behind an init.
template <class Body>
auto on_current_sdk(std::shared_ptr<SdkSlot> slot, std::string prefix, Body body) {
  return [slot = std::move(slot), prefix = std::move(prefix),
          body = std::move(body)](std::shared_ptr<JsCall>) mutable -> asio::awaitable<Outcome> {
    SdkPtr sdk;
    {
      std::lock_guard lock(slot->quick_mutex);
      sdk = slot->quick;
    }
    if (!sdk) co_return Outcome::fail(kNotInit);
    co_return co_await outcome_of(std::move(sdk), std::move(prefix), std::move(body));
  };
}

// A method without arguments whose body runs under the read lock.
template <class Body>
Napi::Value simple(const Napi::CallbackInfo& info, std::string prefix, Body body) {
  Call c(info);
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, std::move(prefix), std::move(body)));
}

Outcome text_outcome(std::string text);
Outcome bool_outcome(bool v);
Outcome optional_text_outcome(std::optional<std::string> text);
Outcome strings_outcome(std::vector<std::string> list);

}  // namespace tolvo::napi
