#pragma once
// JSON values, reading and writing. `Json` keeps object keys sorted (request bodies, schemas);
// `OrderedJson` keeps insertion order (records written field by field).
//
// Which reader is for what (the one place this is decided):
// - parse_json / parse_ordered_json (here, over the JSON library) when the caller wants a value
//   tree: configuration, tool arguments, schemas, small replies, anything handed on as Json.
//   Depth is bounded and duplicate keys can be refused; only the library's public interface is
//   used (its value types and its event-driven parse), so upgrading it cannot break us.
// - JsonPull (base/json_pull.hpp) when the text is large or arrives on a hot path and the caller
//   turns it into its own records: streamed model events, stored session documents. It reads
//   token by token without building a tree, checks UTF-8 as it goes and reports the
//   "invalid type: ..., expected ..." messages those records need.
// - The writers below for all output: no other code calls dump() with its own options.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvo::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A document that could not be read. what() is "<reason> at line L column C"; line and column
// (1-based, column counted in bytes) name where reading stopped.
class JsonError : public std::runtime_error {
 public:
  JsonError(std::string reason, std::size_t offset, std::size_t line, std::size_t column);

  const std::string& reason() const noexcept { return reason_; }
  std::size_t offset() const noexcept { return offset_; }  // bytes consumed when reading stopped
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  std::string reason_;
  std::size_t offset_;
  std::size_t line_;
  std::size_t column_;
};

struct ParseOptions {
  // Nesting budget: an array or object that would use up the whole budget fails with
  // "recursion limit exceeded" (so 128 allows 127 levels).
  std::size_t max_depth = 128;
  // A key repeated within one object fails with "duplicate key `k`" instead of the last one winning.
  bool reject_duplicate_keys = false;
};

// Exactly one JSON value, optionally surrounded by white space. Throws JsonError.
Json parse_json(std::string_view text, ParseOptions options = {});
OrderedJson parse_ordered_json(std::string_view text, ParseOptions options = {});

// Writers never throw on strings that are not valid UTF-8: each bad sequence becomes U+FFFD.
// Non-ASCII text is written as is, not escaped.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
std::string dump_pretty(const Json& value);  // two-space indent
std::string dump_pretty(const OrderedJson& value);

}  // namespace tolvo::base
