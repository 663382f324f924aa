#pragma once
// Lenient readers for a tool call's arguments: the model's input is taken as it comes, and
// anything of the wrong shape falls back to the default instead of failing the call.

#include "tools/tool.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools {

// The member `key` of an object, or null when args is not an object or lacks it.
inline const Json* arg_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A required text: missing or not a JSON string throws InvalidParameters "<key> is required".
inline std::string required_string(const Json& args, std::string_view key) {
  const Json* v = arg_member(args, key);
  if (!v || !v->is_string()) throw ToolError::invalid_parameters(std::string(key) + " is required");
  return v->get<std::string>();
}

// An optional text: only a JSON string counts.
inline std::optional<std::string> optional_string(const Json& args, std::string_view key) {
  const Json* v = arg_member(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An optional count: only a non-negative JSON integer that fits in 64 bits counts; a
// negative number, a fraction (even 5.0) or a string does not.
inline std::optional<std::uint64_t> optional_u64(const Json& args, std::string_view key) {
  const Json* v = arg_member(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// An optional switch: on only for JSON true.
inline bool optional_true(const Json& args, std::string_view key) {
  const Json* v = arg_member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace tolvo::tools
