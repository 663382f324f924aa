#include "napi/native_class.hpp"

namespace tolvo::napi {

Napi::Function define_class(Napi::Env env, const char* name, napi_callback constructor,
                            const std::vector<napi_property_descriptor>& properties) {
  // Prototype methods are defined as plain functions rather than through the class template:
  // the template would give them a receiver signature, and V8 would then refuse a wrong
  // receiver with its own "Illegal invocation" before our check could name the class.
  std::vector<napi_property_descriptor> statics, instance;
  for (const auto& p : properties) ((p.attributes & napi_static) ? statics : instance).push_back(p);
  napi_value cls = nullptr;
  napi_status status = napi_define_class(env, name, NAPI_AUTO_LENGTH, constructor, nullptr,
                                         statics.size(), statics.data(), &cls);
  if (status != napi_ok) throw_error(env, status, std::string("Failed to define class ") + name);
  Napi::Function fn(env, cls);
  Napi::Object prototype = fn.Get("prototype").As<Napi::Object>();
  status = napi_define_properties(env, prototype, instance.size(), instance.data());
  if (status != napi_ok) throw_error(env, status, std::string("Failed to define class ") + name);
  return fn;
}

void* unwrap_tagged(Napi::Env env, napi_value value, const napi_type_tag& tag,
                    const std::string& failure_message) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) throw_error(env, status, failure_message);
  if (type != napi_object && type != napi_function) throw_error(env, napi_invalid_arg, failure_message);
  bool tagged = false;
  status = napi_check_object_type_tag(env, value, &tag, &tagged);
  if (status != napi_ok) throw_error(env, status, failure_message);
  if (!tagged) throw_error(env, napi_invalid_arg, failure_message);
  void* native = nullptr;
  status = napi_unwrap(env, value, &native);
  if (status != napi_ok || native == nullptr) {
    throw_error(env, status == napi_ok ? napi_invalid_arg : status, failure_message);
  }
  return native;
}

}  // namespace tolvo::napi
