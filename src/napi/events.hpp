#pragma once
// Hands a batch of events to the host's event callback on the JavaScript thread.

#include "napi/event_batch.hpp"

#include <napi.h>

namespace tolvo::napi {

struct EventDelivery;  // per environment: the function that builds the objects

// Calls `callback` (null, event) for each event of the batch, in order, with undefined as the
// receiver; each object's keys are set in the order of event_fields(), after "eventType", only
// for the fields the event carries. A callback that throws raises an uncaught exception and the
// next event follows. When the batch cannot be brought into JavaScript, the callback is called
// once per event with the error alone. Within a handle scope.
void deliver_events(napi_env env, napi_value callback, const EventBatch& batch);

}  // namespace tolvo::napi
