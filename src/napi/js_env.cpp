#include "napi/js_env.hpp"

#include "base/locales.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

// libuv is part of Node; only its default loop is needed, to tell the main thread apart.
extern "C" struct uv_loop_s* uv_default_loop(void);

namespace tolvo::napi {
namespace {

// On the main thread process.env is the process's environment itself, and Node changes it only
// from this thread, so it can be read here raw: a value that is not valid UTF-8 keeps its bytes
// (children get them as they are; the engine's settings count such a value as unset) instead of
// arriving as U+FFFD text. A worker has a copy of its own that only JavaScript can read, as text.
bool on_main_thread(Napi::Env env) {
  struct uv_loop_s* loop = nullptr;
  return napi_get_uv_event_loop(env, &loop) == napi_ok && loop != nullptr && loop == uv_default_loop();
}

Napi::Object process_env(Napi::Env env) {
  Napi::Value process = env.Global().Get("process");
  if (!process.IsObject()) return Napi::Object::New(env);
  Napi::Value vars = process.As<Napi::Object>().Get("env");
  return vars.IsObject() ? vars.As<Napi::Object>() : Napi::Object::New(env);
}

// The process's own environment, byte for byte: the only place the engine reads it.
core::EnvSnapshot capture_process_env() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || eq == *e) continue;
    vars.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
  }
  return core::EnvSnapshot(std::move(vars));
}

core::EnvSnapshot capture_process_env(std::initializer_list<const char*> names) {
  std::map<std::string, std::string> vars;
  for (const char* name : names) {
    if (const char* value = std::getenv(name)) vars.emplace(name, value);
  }
  return core::EnvSnapshot(std::move(vars));
}

// Today's local date as the host's own Date tells it. The C library's local time would read TZ
// from the environment on whatever thread converts (glibc in tzset(), musl at every conversion),
// and a worker's TZ is not even in the process's environment. A Date the host has broken gives
// none, and the run reads the clock itself.
void take_local_date(Napi::Env env, core::EnvSnapshot& snapshot) {
  try {
    Napi::Value ctor = env.Global().Get("Date");
    if (!ctor.IsFunction()) return;
    Napi::Object now = ctor.As<Napi::Function>().New({});
    long long parts[3] = {0, 0, 0};
    const char* const getters[3] = {"getFullYear", "getMonth", "getDate"};
    for (int i = 0; i < 3; ++i) {
      Napi::Value getter = now.Get(getters[i]);
      if (!getter.IsFunction()) return;
      Napi::Value value = getter.As<Napi::Function>().Call(now, {});
      if (!value.IsNumber()) return;
      double d = value.As<Napi::Number>().DoubleValue();
      if (!(d >= -999999.0 && d <= 999999.0)) return;  // NaN (an invalid date) included
      parts[i] = static_cast<long long>(d);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", parts[0], parts[1] + 1, parts[2]);
    snapshot.set_local_date(text);
  } catch (const Napi::Error&) {
  }
}

core::EnvSnapshot js_env_all(Napi::Env env) {
  if (on_main_thread(env)) return capture_process_env();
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

// The locales a shell started with this environment loads, loaded here, on the thread that may
// read the environment: the C library reads LOCPATH from it for each one (see base/locales.hpp).
// A worker's environment is not the process's, so a worker loads none.
void load_shell_locales(Napi::Env env, const core::EnvSnapshot& snapshot) {
  if (!on_main_thread(env)) return;
  for (const auto& [name, value] : snapshot.vars()) {
    if (name == "LANG" || name.rfind("LC_", 0) == 0) base::load_locale(value);
  }
}

}  // namespace

core::EnvSnapshot js_env(Napi::Env env) {
  core::EnvSnapshot snapshot = js_env_all(env);
  take_local_date(env, snapshot);
  load_shell_locales(env, snapshot);
  return snapshot;
}

core::EnvSnapshot js_env(Napi::Env env, std::initializer_list<const char*> names) {
  if (on_main_thread(env)) return capture_process_env(names);
  std::map<std::string, std::string> vars;
  Napi::Object object = process_env(env);
  for (const char* name : names) {
    Napi::Value value = object.Get(name);
    if (value.IsString()) vars.emplace(name, value.As<Napi::String>().Utf8Value());
  }
  return core::EnvSnapshot(std::move(vars));
}

}  // namespace tolvo::napi
