/*
 * Holds the parts of a promise-returning call that need no template: taking and checking the
 * receiver, getting the read lock, and packing a C++ result into a closure that builds the
 * JavaScript value later.
 */
#include "napi/sdk_call.hpp"

#include "napi/js_error.hpp"
#include "napi/native_class.hpp"
#include "napi/values.hpp"

namespace tolvo::napi {
namespace {

const char* const kUnwrapFailed = "Failed to unwrap exclusive reference of `TolvoSDK` type from napi value";

}  // namespace

ReceiverRef::ReceiverRef(Napi::Env env, napi_value receiver) : env_(env) {
  napi_status status = napi_create_reference(env, receiver, 1, &ref_);
  if (status != napi_ok) throw_error(env, status, "failed to create napi ref");
}

ReceiverRef::~ReceiverRef() {
  if (ref_) napi_delete_reference(env_, ref_);
}

// Members are built in declaration order, so when unwrap refuses the receiver, `ref` already
// exists and its destructor deletes the reference.
Call::Call(const Napi::CallbackInfo& info)
    : env(info.Env()), ref(info.Env(), info.This()),
      self(unwrap<JsSdk>(info.Env(), info.This(), kSdkTag, kUnwrapFailed)) {}

asio::awaitable<base::AsyncRwLock::ReadGuard> read_turn(std::shared_ptr<SdkSlot> slot, EarlyRead early) {
  // A guard taken at call time is handed on without suspending; an empty `early` means the lock
  // was not free then.
  if (early) co_return std::move(*early);
  co_return co_await slot->lock.read();
}

Outcome text_outcome(std::string text) {
  return Outcome::of([text = std::move(text)](Napi::Env env) -> Napi::Value { return Napi::String::New(env, text); });
}
Outcome bool_outcome(bool v) {
  return Outcome::of([v](Napi::Env env) -> Napi::Value { return Napi::Boolean::New(env, v); });
}
Outcome optional_text_outcome(std::optional<std::string> text) {
  return Outcome::of([text = std::move(text)](Napi::Env env) -> Napi::Value { return optional_text(env, text); });
}
Outcome strings_outcome(std::vector<std::string> list) {
  return Outcome::of([list = std::move(list)](Napi::Env env) -> Napi::Value { return string_array(env, list); });
}

}  // namespace tolvo::napi
