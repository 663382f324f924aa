#pragma once
// The JavaScript form of an agent event: a plain object whose keys are set in a fixed order,
// only for the fields the event carries.

#include "core/event.hpp"

#include <napi.h>

namespace tolvo::napi {

Napi::Object event_object(Napi::Env env, const core::JsAgentEventRecord& record);

}  // namespace tolvo::napi
