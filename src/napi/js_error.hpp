#pragma once
// Errors crossing into JavaScript: an Error whose message is our text and whose `code` is the
// name of the Node-API status that describes the failure.

#include <napi.h>

#include <string>

namespace tolvo::napi {

const char* status_name(napi_status status);

Napi::Error make_error(Napi::Env env, const std::string& code, const std::string& message);

[[noreturn]] void throw_error(Napi::Env env, const std::string& code, const std::string& message);
[[noreturn]] void throw_error(Napi::Env env, napi_status status, const std::string& message);

}  // namespace tolvo::napi
