#pragma once
// Argument conversion without coercion: a string parameter takes only a string, a number
// parameter only a number, a boolean parameter only a boolean.

#include <napi.h>

#include <cstdint>
#include <string>

namespace tolvo::napi {

// "number 5", "string \"x\"", "object {\"a\":1}", "function foo", "undefined", ...
std::string describe_value(const Napi::Value& value);

std::string arg_string(const Napi::CallbackInfo& info, std::size_t index);
// For a parameter that may hold a secret: a value of the wrong kind is named by its kind only
// ("number", "object", ...), never shown.
std::string arg_secret_string(const Napi::CallbackInfo& info, std::size_t index);
double arg_double(const Napi::CallbackInfo& info, std::size_t index);
// ECMAScript ToUint32 of a number argument.
std::uint32_t arg_uint32(const Napi::CallbackInfo& info, std::size_t index);
bool arg_bool(const Napi::CallbackInfo& info, std::size_t index);

std::uint32_t to_uint32(double value);

}  // namespace tolvo::napi
