#pragma once
// One asynchronous JavaScript call: its promise, a strong reference to its receiver, and the
// thread-safe function through which a task on the runtime hands back events (for process) and
// finally the outcome. Events and the outcome travel through one queue, so the promise never
// settles before the last event has reached the callback.

#include "core/event.hpp"
#include "napi/env_life.hpp"
#include "napi/event_batch.hpp"

#include <napi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvo::napi {

// The result of a method's body: an error text (rejected with code "GenericFailure") or a
// maker of the JavaScript value, run on the JavaScript thread.
struct Outcome {
  std::optional<std::string> error;
  std::function<Napi::Value(Napi::Env)> value;

  static Outcome fail(std::string message) { return Outcome{std::move(message), {}}; }
  static Outcome undefined() {
    return Outcome{std::nullopt, [](Napi::Env env) -> Napi::Value { return env.Undefined(); }};
  }
  template <class F>
  static Outcome of(F make) {
    return Outcome{std::nullopt, std::function<Napi::Value(Napi::Env)>(std::move(make))};
  }
};

// The text an escaped exception rejects with.
std::string panic_text(std::exception_ptr ep);

class JsCall {
 public:
  // On the JavaScript thread. `callback` is the event callback of process (or null). Throws a
  // JavaScript error when the thread-safe function or the promise cannot be made.
  static std::shared_ptr<JsCall> start(Napi::Env env, napi_value callback);
  // On the JavaScript thread, right after start: the strong reference to the receiver, deleted
  // when the call settles.
  void adopt_receiver(napi_ref ref);

  ~JsCall();
  JsCall(const JsCall&) = delete;
  JsCall& operator=(const JsCall&) = delete;

  napi_value promise() const { return promise_; }
  const std::shared_ptr<EnvLife>& life() const { return life_; }

  // Any thread. Queues a batch of events for the callback without waiting; it reaches
  // JavaScript with the next flush: events ready together cross in one call.
  void post_batch(EventBatch batch);
  // Any thread. Hands the queued events to the JavaScript thread.
  void flush();
  // Any thread, once: queues the outcome after every event and lets go of the call.
  void settle(Outcome outcome);

  struct Queue;  // shared with the JavaScript side

 private:
  JsCall() = default;

  std::shared_ptr<EnvLife> life_;
  std::shared_ptr<Queue> queue_;
  napi_threadsafe_function tsfn_ = nullptr;
  void* side_ = nullptr;  // the JavaScript side, reached only on the JavaScript thread
  napi_value promise_ = nullptr;
  bool settled_ = false;
};

}  // namespace tolvo::napi
