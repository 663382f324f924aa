#pragma once
// Token counts and block indexes in reply payloads: integers that are not negative and fit in
// 64 bits.

#include "base/json_pull.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvo::llm {

// Reads the value that is next as a count. A value that is none (a negative or fractional number,
// a string, ...) is consumed and gives nullopt, with the reader's description of the problem in
// `problem`. "-0" counts as 0.
std::optional<std::uint64_t> read_payload_count(base::JsonPull& r, std::string& problem);

}  // namespace tolvo::llm
