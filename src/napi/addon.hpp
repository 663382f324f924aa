#pragma once
// Per-environment state of the add-on and access to the shared runtime.

#include "napi/env_life.hpp"

#include <napi.h>

#include <memory>

namespace tolvo::base {
class Runtime;
}

namespace tolvo::napi {

struct EventDelivery;  // see events.cpp

struct AddonData {
  Napi::FunctionReference config_class;
  std::shared_ptr<EventDelivery> event_delivery;  // made on the first event
  std::shared_ptr<EnvLife> life = std::make_shared<EnvLife>();
};

Napi::Object init(Napi::Env env, Napi::Object exports);

AddonData& addon_data(Napi::Env env);

// The process-wide runtime, created by the first environment that loads the add-on.
base::Runtime& runtime();

}  // namespace tolvo::napi
