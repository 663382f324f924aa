#include "base/json.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvo::base {

namespace {

struct Position {
  std::size_t line;
  std::size_t column;
};

// `consumed` bytes have been read; the position is that of the last byte read (column 0 right
// after a line feed), which is how the underlying reader reports its own errors.
Position position_after(std::string_view text, std::size_t consumed) {
  if (consumed > text.size()) consumed = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, consumed - line_start};
}

[[noreturn]] void fail(std::string_view text, std::string reason, std::size_t consumed) {
  Position p = position_after(text, consumed);
  throw JsonError(std::move(reason), consumed, p.line, p.column);
}

// The reader's own message minus its "[json.exception...] parse error at ...: " preamble.
std::string reason_of(const std::string& what) {
  std::string_view w = what;
  if (auto close = w.find("] "); !w.empty() && w.front() == '[' && close != std::string_view::npos) {
    w.remove_prefix(close + 2);
  }
  if (w.starts_with("parse error")) {
    if (auto colon = w.find(": "); colon != std::string_view::npos) w.remove_prefix(colon + 2);
  }
  return std::string(w);
}

// Offset just past the first array/object opener that would exhaust the nesting budget, or
// nullopt. Strings are skipped so brackets inside them do not count. Malformed text may give a
// wrong answer here; the careful path below settles which error comes first.
std::optional<std::size_t> find_too_deep(std::string_view text, std::size_t max_depth) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < n) {
    switch (p[i]) {
      case '[':
      case '{':
        if (++depth >= max_depth) return i + 1;
        ++i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        ++i;
        break;
      case '"':
        ++i;
        while (i < n && p[i] != '"') i += (p[i] == '\\') ? 2 : 1;
        ++i;
        break;
      default:
        ++i;
    }
  }
  return std::nullopt;
}

// Input iterator that publishes how far the reader has got, so SAX callbacks can name positions.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char** cursor = nullptr;  // shared; null for the end iterator
  const char* fixed = nullptr;

  const char* at() const { return cursor ? *cursor : fixed; }
  const char& operator*() const { return *at(); }
  TrackingIterator& operator++() {
    ++*cursor;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*cursor;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at() == b.at(); }
};

// Builds the value the way the library's own reader does, through its public event interface
// only, and additionally enforces the nesting budget and, when asked, unique keys, recording the
// first problem with its position.
template <class BasicJson>
class CheckingSax {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  CheckingSax(BasicJson& result, const ParseOptions& options, const char* begin, const char* const* cursor)
      : root_(result), options_(options), begin_(begin), cursor_(cursor) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(number_integer_t v) { return place(v); }
  bool number_unsigned(number_unsigned_t v) { return place(v); }
  bool number_float(number_float_t v, const string_t&) { return place(v); }
  bool string(string_t& v) { return place(std::move(v)); }
  bool binary(binary_t& v) { return place(BasicJson::binary(std::move(v))); }

  bool start_object(std::size_t) {
    if (!enter()) return false;
    keys_.emplace_back();
    open_.push_back(slot(BasicJson::value_t::object));
    return true;
  }
  bool key(string_t& k) {
    if (options_.reject_duplicate_keys && !keys_.back().insert(k).second) {
      error_ = "duplicate key `" + k + "`";
      error_offset_ = consumed();
      return false;
    }
    // As with the library's reader, a repeated key keeps its first place and its last value.
    member_ = &(*open_.back())[std::move(k)];
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    open_.push_back(slot(BasicJson::value_t::array));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const typename BasicJson::exception& ex) {
    error_ = reason_of(ex.what());
    error_offset_ = position;
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  // Where the next value goes: the root, the end of the open array, or the member just named.
  template <class V>
  BasicJson* slot(V&& value) {
    if (open_.empty()) {
      root_ = BasicJson(std::forward<V>(value));
      return &root_;
    }
    BasicJson* parent = open_.back();
    if (parent->is_array()) {
      parent->emplace_back(std::forward<V>(value));
      return &parent->back();
    }
    *member_ = BasicJson(std::forward<V>(value));
    return member_;
  }
  template <class V>
  bool place(V&& value) {
    slot(std::forward<V>(value));
    return true;
  }
  bool enter() {
    if (open_.size() + 1 >= options_.max_depth) {
      error_ = "recursion limit exceeded";
      error_offset_ = consumed();
      return false;
    }
    return true;
  }
  std::size_t consumed() const { return static_cast<std::size_t>(*cursor_ - begin_); }

  BasicJson& root_;
  std::vector<BasicJson*> open_;  // the arrays and objects being filled, innermost last
  BasicJson* member_ = nullptr;   // the member of the innermost object named by the last key
  const ParseOptions& options_;
  const char* begin_;
  const char* const* cursor_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::optional<std::string> error_;
  std::size_t error_offset_ = 0;
};

template <class BasicJson>
BasicJson parse_checked(std::string_view text, const ParseOptions& options) {
  BasicJson result;
  const char* cursor = text.data();
  TrackingIterator first{&cursor, nullptr};
  TrackingIterator last{nullptr, text.data() + text.size()};
  CheckingSax<BasicJson> sax(result, options, text.data(), &cursor);
  bool ok = BasicJson::sax_parse(first, last, &sax);
  if (!ok || sax.error()) {
    if (sax.error()) fail(text, *sax.error(), sax.error_offset());
    fail(text, "invalid JSON", cursor - text.data());
  }
  return result;
}

template <class BasicJson>
BasicJson parse_any(std::string_view text, const ParseOptions& options) {
  // Common case: one cheap scan for depth, then the reader's own fast path.
  if (!options.reject_duplicate_keys) {
    std::optional<std::size_t> too_deep = find_too_deep(text, options.max_depth);
    if (!too_deep) {
      try {
        return BasicJson::parse(text.begin(), text.end());
      } catch (const nlohmann::json::parse_error& e) {
        fail(text, reason_of(e.what()), e.byte);
      } catch (const nlohmann::json::exception& e) {
        // A number out of range carries no position: the checking reader finds it.
        (void)parse_checked<BasicJson>(text, options);
        fail(text, reason_of(e.what()), 0);
      }
    }
    // An earlier syntax error must win over the depth problem: let the careful path decide.
    (void)parse_checked<BasicJson>(text, options);
    fail(text, "recursion limit exceeded", *too_deep);
  }
  return parse_checked<BasicJson>(text, options);
}

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

}  // namespace

JsonError::JsonError(std::string reason, std::size_t offset, std::size_t line, std::size_t column)
    : std::runtime_error(reason + " at line " + std::to_string(line) + " column " + std::to_string(column)),
      reason_(std::move(reason)),
      offset_(offset),
      line_(line),
      column_(column) {}

Json parse_json(std::string_view text, ParseOptions options) { return parse_any<Json>(text, options); }

OrderedJson parse_ordered_json(std::string_view text, ParseOptions options) {
  return parse_any<OrderedJson>(text, options);
}

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, kReplace); }
std::string dump_compact(const OrderedJson& value) { return value.dump(-1, ' ', false, kReplace); }
std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, kReplace); }
std::string dump_pretty(const OrderedJson& value) { return value.dump(2, ' ', false, kReplace); }

}  // namespace tolvo::base
