/*
 * Backs the JavaScript class TolvoConfig with a JsConfig record attached to each object. construct
 * attaches a record of defaults; fromEnv goes through that same constructor and then replaces the
 * record. The other methods find their record through self and work on it in place, so a change
 * made by a setter is seen by the next native call that unwraps the object.
 */
#include "napi/config_class.hpp"

#include "napi/js_env.hpp"

#include "base/utf8.hpp"
#include "napi/addon.hpp"
#include "napi/js_args.hpp"
#include "napi/native_class.hpp"

#include <memory>

namespace tolvo::napi {
namespace {

// attach and unwrap must be given the same tag: it tells objects of this class from objects that
// wrap another native type.
constexpr napi_type_tag kConfigTag = {0x7f1c3a9be2d84c55ULL, 0x9a61d0e4c3b27f18ULL};
const char* const kUnwrapFailed = "Failed to unwrap exclusive reference of `TolvoConfig` type from napi value";

JsConfig& self(const Napi::CallbackInfo& info) {
  return unwrap<JsConfig>(info.Env(), info.This(), kConfigTag, kUnwrapFailed);
}

Napi::Value construct(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.NewTarget().IsEmpty() || info.NewTarget().IsUndefined()) {
    throw Napi::TypeError::New(env, "Class constructor TolvoConfig cannot be invoked without 'new'");
  }
  auto native = std::make_unique<JsConfig>();
  native->inner = core::TolvoConfig::defaults();
  // release gives up ownership with this call, so the unique_ptr no longer frees the record.
  attach(env, info.This().As<Napi::Object>(), native.release(), kConfigTag,
         "Failed to initialize class `constructor`");
  return info.This();
}

Napi::Value from_env(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // The environment is read before any object is made, so a failure here leaves no half-filled
  // instance.
  core::TolvoConfig record = core::TolvoConfig::from_env(js_env(env));
  Napi::FunctionReference& cls = addon_data(env).config_class;
  if (cls.IsEmpty()) {
    throw_error(env, napi_generic_failure, "Failed to get constructor reference of class `TolvoConfig`");
  }
  Napi::Object instance;
  try {
    // Runs construct, which attaches the defaults that the assignment below overwrites. An error
    // thrown in there is replaced by the fixed message.
    instance = cls.Value().New({});
  } catch (const Napi::Error&) {
    throw_error(env, napi_generic_failure, "Failed to construct class `TolvoConfig`");
  }
  unwrap<JsConfig>(env, instance, kConfigTag, kUnwrapFailed).inner = std::move(record);
  return instance;
}

// Worked out at each call from the record and the environment, so the result need not be the text
// last given to setModel.
Napi::Value get_model(const Napi::CallbackInfo& info) {
  // The environment as every other call reads it, so getModel and currentModel agree.
  return Napi::String::New(info.Env(), self(info).inner.llm.effective_model(js_env(info.Env(), {"TOLVO_LLM_MODEL"})));
}

Napi::Value get_working_dir(const Napi::CallbackInfo& info) {
  // A path's native bytes need not be valid UTF-8, so the returned text can differ from the stored
  // path.
  return Napi::String::New(info.Env(), base::utf8_lossy(self(info).inner.working_dir.native()));
}

Napi::Value set_api_key(const Napi::CallbackInfo& info) {
  // The receiver is resolved before the argument is read, and the field is assigned last: if
  // reading the argument throws, the old value stays. The other setters keep this order.
  JsConfig& config = self(info);
  config.inner.llm.api_key = arg_secret_string(info, 0);
  return info.Env().Undefined();
}

Napi::Value set_base_url(const Napi::CallbackInfo& info) {
  JsConfig& config = self(info);
  config.inner.llm.base_url = arg_string(info, 0);
  return info.Env().Undefined();
}

Napi::Value set_bash_timeout(const Napi::CallbackInfo& info) {
  JsConfig& config = self(info);
  config.inner.tools.bash_timeout = arg_uint32(info, 0);
  return info.Env().Undefined();
}

Napi::Value set_max_tokens(const Napi::CallbackInfo& info) {
  JsConfig& config = self(info);
  config.inner.llm.max_tokens = arg_uint32(info, 0);
  return info.Env().Undefined();
}

Napi::Value set_model(const Napi::CallbackInfo& info) {
  JsConfig& config = self(info);
  config.inner.llm.model = arg_string(info, 0);
  return info.Env().Undefined();
}

Napi::Value set_provider(const Napi::CallbackInfo& info) {
  JsConfig& config = self(info);
  config.inner.llm.provider = arg_string(info, 0);
  return info.Env().Undefined();
}

Napi::Value set_temperature(const Napi::CallbackInfo& info) {
  JsConfig& config = self(info);
  config.inner.llm.temperature = arg_double(info, 0);
  return info.Env().Undefined();
}

Napi::Value set_working_dir(const Napi::CallbackInfo& info) {
  JsConfig& config = self(info);
  // Stored as given; whether the directory exists is not checked here.
  config.inner.working_dir = std::filesystem::path(arg_string(info, 0));
  return info.Env().Undefined();
}

}  // namespace

// Only returns the class: fromEnv fails until the function is also held in
// addon_data(env).config_class.
Napi::Function define_config_class(Napi::Env env) {
  // Registered sorted by name, byte by byte.
  return define_class(env, "TolvoConfig", &js_callback<construct>,
                      {
                          static_method<from_env>("fromEnv"),
                          method<get_model>("getModel"),
                          method<get_working_dir>("getWorkingDir"),
                          method<set_api_key>("setApiKey"),
                          method<set_base_url>("setBaseUrl"),
                          method<set_bash_timeout>("setBashTimeout"),
                          method<set_max_tokens>("setMaxTokens"),
                          method<set_model>("setModel"),
                          method<set_provider>("setProvider"),
                          method<set_temperature>("setTemperature"),
                          method<set_working_dir>("setWorkingDir"),
                      });
}

// Gives the live record, so later setter calls show through the reference; clone_inner takes a
// copy that stays fixed.
JsConfig& unwrap_config(Napi::Env env, Napi::Value value, const std::string& failure_message) {
  return unwrap<JsConfig>(env, value, kConfigTag, failure_message);
}

}  // namespace tolvo::napi
