#pragma once
// The environment as the host's JavaScript sees it (process.env), read on the JavaScript thread:
// the only environment the engine reads below the binding. A worker thread has its own copy of
// process.env; reading it here gives each environment the variables its own code set.

#include "core/env.hpp"

#include <napi.h>

#include <initializer_list>

namespace tolvo::napi {

core::EnvSnapshot js_env(Napi::Env env);
core::EnvSnapshot js_env(Napi::Env env, std::initializer_list<const char*> names);

}  // namespace tolvo::napi
