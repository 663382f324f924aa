#pragma once
// Plain Node-API classes with type-tagged native objects: a receiver is accepted only when it
// carries this class's tag, so objects of other native classes (or plain objects) are refused
// with a clear error instead of being misread.

#include "napi/js_error.hpp"

#include <napi.h>

#include <string>
#include <vector>

namespace tolvo::napi {

using JsMethod = Napi::Value (*)(const Napi::CallbackInfo&);

// Turns a C++ callback into a Node-API callback; any exception becomes a JavaScript throw.
template <JsMethod Fn>
napi_value js_callback(napi_env env, napi_callback_info cbinfo) {
  try {
    Napi::CallbackInfo info(env, cbinfo);
    return Fn(info);
  } catch (const Napi::Error& e) {
    e.ThrowAsJavaScriptException();
  } catch (const std::exception& e) {
    make_error(Napi::Env(env), "GenericFailure", e.what()).ThrowAsJavaScriptException();
  } catch (...) {
    make_error(Napi::Env(env), "GenericFailure", "unknown error").ThrowAsJavaScriptException();
  }
  return nullptr;
}

// An instance method: writable, enumerable and configurable.
template <JsMethod Fn>
napi_property_descriptor method(const char* name) {
  return {name, nullptr, &js_callback<Fn>, nullptr, nullptr, nullptr,
          static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
          nullptr};
}

// A static method: none of writable, enumerable, configurable.
template <JsMethod Fn>
napi_property_descriptor static_method(const char* name) {
  return {name, nullptr, &js_callback<Fn>, nullptr, nullptr, nullptr, napi_static, nullptr};
}

Napi::Function define_class(Napi::Env env, const char* name, napi_callback constructor,
                            const std::vector<napi_property_descriptor>& properties);

// Attaches a native object to a JavaScript object and tags it; ownership passes to the
// JavaScript object (deleted when it is collected). Throws with failure_message on failure.
template <class T>
void attach(Napi::Env env, Napi::Object object, T* native, const napi_type_tag& tag,
            const std::string& failure_message) {
  napi_status status = napi_wrap(
      env, object, native,
      [](napi_env, void* data, void*) { delete static_cast<T*>(data); }, nullptr, nullptr);
  if (status != napi_ok) {
    delete native;
    throw_error(env, status, failure_message);
  }
  status = napi_type_tag_object(env, object, &tag);
  if (status != napi_ok) throw_error(env, status, failure_message);
}

// The native object of a tagged JavaScript object, or a throw with failure_message.
void* unwrap_tagged(Napi::Env env, napi_value value, const napi_type_tag& tag,
                    const std::string& failure_message);

template <class T>
T& unwrap(Napi::Env env, napi_value value, const napi_type_tag& tag, const std::string& failure_message) {
  return *static_cast<T*>(unwrap_tagged(env, value, tag, failure_message));
}

}  // namespace tolvo::napi
