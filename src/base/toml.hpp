#pragma once
// TOML documents from outside input (persona settings, project manifests). Every reader parses
// through here: the library's parser and its tables recurse once per level of nesting, so about
// 100 KB of `a.a.a…a = 1`, of a header `[a.a.….a]` or of inline tables inside inline tables
// overflows a thread's stack and takes the host down. The nesting is measured first, by one
// linear scan of the text, and a document deeper than kMaxTomlDepth is refused before the
// library sees it.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace tolvo::base {

// Far beyond any real settings file or manifest, and shallow enough for the smallest thread
// stack we run on (512 KiB).
inline constexpr std::size_t kMaxTomlDepth = 128;

// A document that could not be read: the library's description of the fault, or "nesting
// deeper than 128 levels", and where it is (1-based; the column counts bytes).
class TomlError : public std::runtime_error {
 public:
  TomlError(std::string description, std::size_t line, std::size_t column);
  const std::string& description() const noexcept { return description_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  std::string description_;
  std::size_t line_;
  std::size_t column_;
};

// The byte offset at which the text's nesting first goes beyond max_depth levels, or none. A
// level is a key part (the parts of a dotted key, of a table header, of a key inside an inline
// table), an array or an inline table; strings and comments are skipped. Text that is not valid
// TOML may be measured loosely; valid TOML never measures shallower than the tree it gives.
std::optional<std::size_t> find_toml_too_deep(std::string_view text, std::size_t max_depth = kMaxTomlDepth);

// One TOML document. `origin` names the text in the library's messages. Throws TomlError.
toml::table parse_toml(std::string_view text, std::string_view origin);

}  // namespace tolvo::base
