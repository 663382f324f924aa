/*
 * Reads arguments of a native call by index and checks their JavaScript type before converting.
 * The arg_ functions share one path: arg fetches the value, a type test follows, and a mismatch
 * goes to throw_error with a text that may describe what came instead. The conversions after the
 * test rely on throw_error not returning.
 */
#include "napi/js_args.hpp"

#include "napi/js_error.hpp"

#include <cmath>

namespace tolvo::napi {
namespace {

// Runs the host's JSON.stringify, so a toJSON method may execute here. A result that is not a
// string, as when toJSON returns undefined, also ends as "[object]".
std::string json_text(const Napi::Value& value) {
  try {
    Napi::Env env = value.Env();
    Napi::Object json = env.Global().Get("JSON").As<Napi::Object>();
    Napi::Value text = json.Get("stringify").As<Napi::Function>().Call(json, {value});
    if (text.IsString()) return text.As<Napi::String>().Utf8Value();
  } catch (const Napi::Error&) {
    // Cycles or throwing toJSON: fall back to the bare kind.
  }
  return "[object]";
}

// A missing argument reads as undefined, so it fails the type test like a wrong one: "Expected a
// string, received undefined".
Napi::Value arg(const Napi::CallbackInfo& info, std::size_t index) {
  return index < info.Length() ? info[index] : info.Env().Undefined();
}

// The kind of a value without any of its content.
std::string describe_kind(const Napi::Value& value) {
  switch (value.Type()) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "boolean";
    case napi_number: return "number";
    case napi_string: return "string";
    case napi_symbol: return "symbol";
    case napi_bigint: return "bigint";
    case napi_external: return "external";
    case napi_function: return "function";
    // Arrays get their own word here, while describe_value shows them as "object [1,2]".
    case napi_object: return value.IsArray() ? "array" : "object";
  }
  return "unknown value";
}

}  // namespace

std::string describe_value(const Napi::Value& value) {
  switch (value.Type()) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return std::string("boolean ") + (value.As<Napi::Boolean>().Value() ? "true" : "false");
    case napi_number: return "number " + value.ToString().Utf8Value();
    // Going through JSON adds the quotes and escapes, so an empty string shows as "" and a line
    // break as \n.
    case napi_string: return "string " + json_text(value);
    case napi_symbol: return "symbol";
    case napi_bigint: return "bigint";
    case napi_external: return "external";
    case napi_function: {
      std::string name = value.As<Napi::Object>().Get("name").ToString().Utf8Value();
      return name.empty() ? "function (anonymous)" : "function " + name;
    }
    case napi_object: return "object " + json_text(value);
  }
  return "unknown value";
}

std::string arg_string(const Napi::CallbackInfo& info, std::size_t index) {
  Napi::Value value = arg(info, index);
  if (!value.IsString()) {
    throw_error(info.Env(), "StringExpected", "Expected a string, received " + describe_value(value));
  }
  return value.As<Napi::String>().Utf8Value();
}

// Differs from arg_string only in the message: describe_value would print the content of, say, an
// object wrapped around the secret.
std::string arg_secret_string(const Napi::CallbackInfo& info, std::size_t index) {
  Napi::Value value = arg(info, index);
  if (!value.IsString()) {
    throw_error(info.Env(), "StringExpected", "Expected a string, received " + describe_kind(value));
  }
  return value.As<Napi::String>().Utf8Value();
}

// NaN and the infinities are numbers to JavaScript and pass through unchanged.
double arg_double(const Napi::CallbackInfo& info, std::size_t index) {
  Napi::Value value = arg(info, index);
  if (!value.IsNumber()) {
    throw_error(info.Env(), "NumberExpected", "Expected a number (double), received " + describe_value(value));
  }
  return value.As<Napi::Number>().DoubleValue();
}

// Reduces the value modulo 2^32 before the cast, because casting a double outside the target's
// range is undefined in C++. 4294967301.7 truncates to 4294967301 and gives 5; NaN and the
// infinities give 0.
std::uint32_t to_uint32(double value) {
  if (!std::isfinite(value)) return 0;
  double t = std::trunc(value);
  double m = std::fmod(t, 4294967296.0);
  // fmod keeps the sign of its first operand, so -1 stays -1 until this brings it to 4294967295.
  if (m < 0) m += 4294967296.0;
  return static_cast<std::uint32_t>(m);
}

// Out-of-range and fractional numbers wrap or truncate without an error: 2.9 becomes 2.
std::uint32_t arg_uint32(const Napi::CallbackInfo& info, std::size_t index) {
  Napi::Value value = arg(info, index);
  if (!value.IsNumber()) {
    throw_error(info.Env(), "NumberExpected",
                "Expected a number (unsigned 32-bit), received " + describe_value(value));
  }
  return to_uint32(value.As<Napi::Number>().DoubleValue());
}

bool arg_bool(const Napi::CallbackInfo& info, std::size_t index) {
  Napi::Value value = arg(info, index);
  if (!value.IsBoolean()) {
    throw_error(info.Env(), "BooleanExpected", "Expected a boolean");
  }
  return value.As<Napi::Boolean>().Value();
}

}  // namespace tolvo::napi
