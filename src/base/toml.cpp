/*
 * Bounds how deeply a TOML text nests before the library parses it, and turns failures of either
 * step into one exception type. The scan goes through the bytes with a small state: the level
 * being read, a stack of open brackets, and whether dots separate key parts. Parsing starts only
 * when the scan finds nothing; otherwise the returned offset is converted to a line and column.
 */
#include "base/toml.hpp"

#include <vector>

namespace tolvo::base {

// The base is initialised before the members, so the message is built before description is moved
// from.
TomlError::TomlError(std::string description, std::size_t line, std::size_t column)
    : std::runtime_error(description + " at line " + std::to_string(line) + ", column " + std::to_string(column)),
      description_(std::move(description)),
      line_(line),
      column_(column) {}

namespace {

// Index just past the string that opens at i (its quote character), or the text's end.
std::size_t skip_string(std::string_view s, std::size_t i) {
  const char quote = s[i];
  const bool basic = quote == '"';
  if (s.substr(i, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) {
    // Multi-line: up to two quotes right before the closing three belong to the text.
    for (i += 3; i < s.size();) {
      if (basic && s[i] == '\\') {
        i += 2;
      } else if (s[i] == quote && s.substr(i, 3).size() == 3 && s[i + 1] == quote && s[i + 2] == quote) {
        i += 3;
        // In a run of four quotes the fourth is taken here; left behind, it would open a new
        // string and hide the brackets after it.
        for (int extra = 0; extra < 2 && i < s.size() && s[i] == quote; ++extra) ++i;
        return i;
      } else {
        ++i;
      }
    }
    return s.size();
  }
  for (++i; i < s.size() && s[i] != '\n'; ++i) {
    if (s[i] == quote) return i + 1;
    if (basic && s[i] == '\\') ++i;
  }
  return i;
}

}  // namespace

std::optional<std::size_t> find_toml_too_deep(std::string_view s, std::size_t max_depth) {
  // An open array or inline table, and the level of the value it is.
  struct Frame {
    bool table;
    std::size_t level;
  };
  std::vector<Frame> frames;
  std::size_t header = 0;  // levels of the last [table] or [[array]] header
  std::size_t level = 0;   // where the key part or value being read sits
  bool in_key = false;     // dots separate key parts
  bool line_start = true;  // a top-level statement may begin here
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (line_start) {
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      line_start = false;
      in_key = true;
      level = header + 1;
      if (c == '[') {
        const bool array = s.substr(i, 2) == "[[";
        std::size_t parts = 1;
        std::size_t j = i + (array ? 2 : 1);
        while (j < s.size() && s[j] != ']' && s[j] != '\n') {
          if (s[j] == '"' || s[j] == '\'') {
            j = skip_string(s, j);
            continue;
          }
          if (s[j] == '.') ++parts;
          ++j;
        }
        // [[a.b]] counts 3: two key parts plus the array itself.
        header = parts + (array ? 1 : 0);
        if (header > max_depth) return i;
        in_key = false;
        i = j;
        continue;
      }
    }
    switch (c) {
      case '#':
        while (i < s.size() && s[i] != '\n') ++i;
        continue;
      case '"':
      case '\'':
        i = skip_string(s, i);
        continue;
      case '\n':
        // Inside an open bracket a newline only continues the value.
        if (frames.empty()) line_start = true;
        break;
      case '.':
        if (in_key && ++level > max_depth) return i;
        break;
      case '=':
        // Catches an undotted key below a header already at the limit: with max_depth 3, x = 1
        // under [a.b.c] sits at level 4.
        if (level > max_depth) return i;
        in_key = false;
        break;
      case '[':
      case '{':
        // In a.b = [[1]] the value sits at level 2; the first bracket saves 2 and moves to 3, the
        // second saves 3 and moves to 4.
        frames.push_back(Frame{c == '{', level});
        if (++level > max_depth) return i;
        in_key = c == '{';
        break;
      case ',':
        if (!frames.empty()) {
          // Drops the levels added by the previous entry's dots: in {a.b = 1, c = 2} opened at
          // level 1, b is at 3 and c is back at 2.
          level = frames.back().level + 1;
          in_key = frames.back().table;
        }
        break;
      case ']':
      case '}':
        if (!frames.empty()) {
          level = frames.back().level;
          frames.pop_back();
        }
        in_key = false;
        break;
      default:
        break;
    }
    ++i;
  }
  return std::nullopt;
}

toml::table parse_toml(std::string_view text, std::string_view origin) {
  if (auto at = find_toml_too_deep(text)) {
    std::size_t line = 1;
    std::size_t line_begin = 0;
    for (std::size_t k = 0; k < *at; ++k) {
      if (text[k] == '\n') {
        ++line;
        line_begin = k + 1;
      }
    }
    // With a newline at offset 3 and the excess at offset 5, line_begin is 4 and the column is 2.
    throw TomlError("nesting deeper than " + std::to_string(kMaxTomlDepth) + " levels", line, *at - line_begin + 1);
  }
  try {
    return toml::parse(text, origin);
  } catch (const toml::parse_error& e) {
    throw TomlError(std::string(e.description()), e.source().begin.line, e.source().begin.column);
  }
}

}  // namespace tolvo::base
