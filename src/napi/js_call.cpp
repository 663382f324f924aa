#include "napi/js_call.hpp"

#include "napi/addon.hpp"
#include "napi/events.hpp"
#include "napi/js_args.hpp"
#include "napi/js_error.hpp"

#include <deque>
#include <new>
#include <optional>

namespace tolvo::napi {

struct JsCall::Queue {
  std::mutex mutex;
  std::deque<EventBatch> batches;
  std::optional<Outcome> outcome;  // after every batch
  bool scheduled = false;  // a call of the thread-safe function is on its way
};

namespace {

// Owned by the thread-safe function; lives on the JavaScript side.
struct JsSide {
  std::shared_ptr<JsCall::Queue> queue;
  napi_deferred deferred = nullptr;
  napi_ref receiver = nullptr;
  bool settled = false;
};

void release_receiver(napi_env env, JsSide& side) {
  if (side.receiver) napi_delete_reference(env, side.receiver);
  side.receiver = nullptr;
}

void deliver_outcome(napi_env env, JsSide& side, Outcome& outcome) {
  if (side.settled) return;
  side.settled = true;
  release_receiver(env, side);
  Napi::Env e(env);
  if (outcome.error) {
    napi_reject_deferred(env, side.deferred, make_error(e, "GenericFailure", *outcome.error).Value());
    return;
  }
  try {
    napi_value value = outcome.value ? outcome.value(e) : e.Undefined();
    if (napi_resolve_deferred(env, side.deferred, value) == napi_ok) return;
  } catch (const Napi::Error&) {
  } catch (const std::exception&) {
  }
  if (e.IsExceptionPending()) e.GetAndClearPendingException();
  // The deferred is spent only on success; reject it with our own text otherwise.
  napi_reject_deferred(env, side.deferred, make_error(e, "GenericFailure", "Resolve deferred value failed").Value());
}

void call_js(napi_env env, napi_value callback, void* context, void*) {
  if (env == nullptr) return;  // queue drained at teardown
  auto* side = static_cast<JsSide*>(context);
  std::deque<EventBatch> batches;
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(side->queue->mutex);
    batches.swap(side->queue->batches);
    outcome.swap(side->queue->outcome);
    side->queue->scheduled = false;
  }
  // Nothing may escape into Node.
  for (const EventBatch& batch : batches) {
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) scope = nullptr;
    try {
      deliver_events(env, callback, batch);
    } catch (...) {
    }
    if (scope) napi_close_handle_scope(env, scope);
  }
  if (outcome) {
    try {
      deliver_outcome(env, *side, *outcome);
    } catch (...) {
    }
  }
}

void finalize(napi_env env, void* data, void*) {
  auto* side = static_cast<JsSide*>(data);
  if (env != nullptr) release_receiver(env, *side);
  delete side;
}

}  // namespace

std::string panic_text(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::bad_alloc& e) {
    return e.what();  // a fixed text of its own
  } catch (...) {
    return "Panic in async function";
  }
}

void JsCall::adopt_receiver(napi_ref ref) { static_cast<JsSide*>(side_)->receiver = ref; }

std::shared_ptr<JsCall> JsCall::start(Napi::Env env, napi_value callback) {
  auto side = std::make_unique<JsSide>();
  side->queue = std::make_shared<Queue>();
  std::shared_ptr<JsCall> call(new JsCall());
  call->life_ = addon_data(env).life;
  call->queue_ = side->queue;

  napi_value name = Napi::String::New(env, callback ? "process" : "napi_resolve_deferred");
  napi_threadsafe_function tsfn = nullptr;
  napi_status status = napi_create_threadsafe_function(env, callback, nullptr, name, 0, 1, side.get(), finalize,
                                                       side.get(), call_js, &tsfn);
  if (status != napi_ok) {
    // The one way this fails for a host: an event callback that is not a function.
    throw_error(env, status,
                callback ? "Expected a function (the event callback), received " + describe_value(Napi::Value(env, callback))
                         : std::string("Failed to create a thread-safe function"));
  }
  JsSide* raw = side.release();  // owned by the thread-safe function from here on
  status = napi_create_promise(env, &raw->deferred, &call->promise_);
  if (status != napi_ok) {
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
    throw_error(env, status, "Failed to create promise");
  }
  call->tsfn_ = tsfn;
  call->side_ = raw;
  return call;
}

JsCall::~JsCall() {
  // A task that ended without settling (the runtime was stopped): let go all the same, so that
  // Node is not kept alive by a call that can no longer finish.
  if (settled_ || tsfn_ == nullptr) return;
  std::lock_guard lock(life_->mutex);
  if (!life_->closed) napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
}

void JsCall::post_batch(EventBatch batch) {
  if (settled_ || batch.events() == 0) return;
  std::lock_guard lock(queue_->mutex);
  queue_->batches.push_back(std::move(batch));
}

void JsCall::flush() {
  if (settled_) return;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->scheduled || queue_->batches.empty()) return;  // the call on its way takes them
    queue_->scheduled = true;
  }
  std::lock_guard lock(life_->mutex);
  if (!life_->closed) napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking);
}

void JsCall::settle(Outcome outcome) {
  if (settled_) return;
  settled_ = true;
  bool schedule = false;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->outcome = std::move(outcome);
    if (!queue_->scheduled) schedule = queue_->scheduled = true;
  }
  std::lock_guard lock(life_->mutex);
  if (life_->closed) return;
  if (schedule) napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking);
  napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
}

}  // namespace tolvo::napi
