#pragma once
// The JavaScript class TolvoSdk: a copied configuration and a slot for the facade that init
// fills. Every method returns a promise and runs its body as a task on the shared runtime.

#include <napi.h>

namespace tolvo::napi {

Napi::Function define_sdk_class(Napi::Env env);

}  // namespace tolvo::napi
