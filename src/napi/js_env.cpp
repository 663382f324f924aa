#include "napi/js_env.hpp"

namespace tolvo::napi {
namespace {

Napi::Object process_env(Napi::Env env) {
  Napi::Value process = env.Global().Get("process");
  if (!process.IsObject()) return Napi::Object::New(env);
  Napi::Value vars = process.As<Napi::Object>().Get("env");
  return vars.IsObject() ? vars.As<Napi::Object>() : Napi::Object::New(env);
}

}  // namespace

core::EnvSnapshot js_env(Napi::Env env) {
  std::map<std::string, std::string> vars;
  Napi::Object object = process_env(env);
  Napi::Array names = object.GetPropertyNames();
  for (std::uint32_t i = 0; i < names.Length(); ++i) {
    Napi::Value name = names.Get(i);
    if (!name.IsString()) continue;
    Napi::Value value = object.Get(name);
    if (value.IsString()) vars.emplace(name.As<Napi::String>().Utf8Value(), value.As<Napi::String>().Utf8Value());
  }
  return core::EnvSnapshot(std::move(vars));
}

core::EnvSnapshot js_env(Napi::Env env, std::initializer_list<const char*> names) {
  std::map<std::string, std::string> vars;
  Napi::Object object = process_env(env);
  for (const char* name : names) {
    Napi::Value value = object.Get(name);
    if (value.IsString()) vars.emplace(name, value.As<Napi::String>().Utf8Value());
  }
  return core::EnvSnapshot(std::move(vars));
}

}  // namespace tolvo::napi
