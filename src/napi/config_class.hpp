#pragma once
// The JavaScript class TolvoConfig: a native configuration record behind setters and getters.

#include "core/config.hpp"

#include <napi.h>

namespace tolvo::napi {

struct JsConfig {
  core::TolvoConfig inner;
  core::TolvoConfig clone_inner() const { return inner; }
};

Napi::Function define_config_class(Napi::Env env);

// The record attached to a TolvoConfig object, by reference; throws failure_message otherwise.
JsConfig& unwrap_config(Napi::Env env, Napi::Value value, const std::string& failure_message);

}  // namespace tolvo::napi
