#include "llm/openai_chunk.hpp"

#include "base/json.hpp"
#include "base/json_pull.hpp"
#include "llm/payload_count.hpp"

#include <utility>

namespace tolvo::llm::openai {

namespace {

using base::JsonPull;

// Reads the value that is next, which is not what the member needs, and fails the chunk.
[[noreturn]] void wrong_type(JsonPull& r, std::string_view expected) {
  const std::string found = r.skip_and_describe();
  r.fail_here(base::invalid_type(found, expected));
}

// Marks a listed member as seen; a second occurrence fails the chunk.
void first_time(JsonPull& r, unsigned& seen, unsigned bit, std::string_view key) {
  if (seen & (1u << bit)) r.fail_here("duplicate field `" + std::string(key) + "`");
  seen |= 1u << bit;
}

// Reads a null that is next (false when something else is).
bool read_null(JsonPull& r) {
  if (r.peek_ws() != 'n') return false;
  r.expect_ident("ull");
  return true;
}

void read_optional_text(JsonPull& r, std::optional<std::string>& out) {
  if (r.peek_ws() == '"') {
    out.emplace();
    r.read_string(*out);
    return;
  }
  if (!read_null(r)) wrong_type(r, "a string");
  out.reset();
}

std::uint64_t read_count(JsonPull& r) {
  std::string problem;
  if (auto v = read_payload_count(r, problem)) return *v;
  r.fail_here(std::move(problem));
}

// Calls member(key) for each member of an object; false when the value is null.
template <class Member>
bool read_object(JsonPull& r, std::string_view expected, bool nullable, Member&& member) {
  if (r.peek_ws() != '{') {
    if (nullable && read_null(r)) return false;
    wrong_type(r, expected);
  }
  r.read_members(member);
  return true;
}

template <class Element>
bool read_array(JsonPull& r, bool nullable, Element&& element) {
  if (r.peek_ws() != '[') {
    if (nullable && read_null(r)) return false;
    wrong_type(r, "a sequence");
  }
  r.read_elements(element);
  return true;
}

std::optional<FunctionDelta> read_function(JsonPull& r) {
  FunctionDelta f;
  unsigned seen = 0;
  if (!read_object(r, "struct FunctionDelta", true, [&](std::string_view key) {
        if (key == "name") {
          first_time(r, seen, 0, key);
          read_optional_text(r, f.name);
        } else if (key == "arguments") {
          first_time(r, seen, 1, key);
          read_optional_text(r, f.arguments);
        } else {
          r.skip_value();
        }
      })) {
    return std::nullopt;
  }
  return f;
}

ToolCallDelta read_tool_call(JsonPull& r) {
  ToolCallDelta t;
  unsigned seen = 0;
  read_object(r, "struct ToolCallDelta", false, [&](std::string_view key) {
    if (key == "index") {
      first_time(r, seen, 0, key);
      t.index = read_count(r);
    } else if (key == "id") {
      first_time(r, seen, 1, key);
      read_optional_text(r, t.id);
    } else if (key == "function") {
      first_time(r, seen, 2, key);
      t.function = read_function(r);
    } else {
      r.skip_value();
    }
  });
  if (!(seen & 1u)) r.fail_here("missing field `index`");
  return t;
}

DeltaContent read_delta(JsonPull& r) {
  DeltaContent d;
  unsigned seen = 0;
  read_object(r, "struct DeltaContent", false, [&](std::string_view key) {
    if (key == "content") {
      first_time(r, seen, 0, key);
      read_optional_text(r, d.content);
    } else if (key == "tool_calls") {
      first_time(r, seen, 1, key);
      std::vector<ToolCallDelta> calls;
      if (read_array(r, true, [&] { calls.push_back(read_tool_call(r)); })) {
        d.tool_calls = std::move(calls);
      } else {
        d.tool_calls.reset();
      }
    } else {
      r.skip_value();
    }
  });
  return d;
}

StreamChoice read_choice(JsonPull& r) {
  StreamChoice c;
  unsigned seen = 0;
  read_object(r, "struct StreamChoice", false, [&](std::string_view key) {
    if (key == "delta") {
      first_time(r, seen, 0, key);
      c.delta = read_delta(r);
    } else if (key == "finish_reason") {
      first_time(r, seen, 1, key);
      read_optional_text(r, c.finish_reason);
    } else {
      r.skip_value();
    }
  });
  if (!(seen & 1u)) r.fail_here("missing field `delta`");
  return c;
}

std::optional<UsageInfo> read_usage(JsonPull& r) {
  UsageInfo u;
  unsigned seen = 0;
  if (!read_object(r, "struct UsageInfo", true, [&](std::string_view key) {
        if (key == "prompt_tokens") {
          first_time(r, seen, 0, key);
          u.prompt_tokens = read_count(r);
        } else if (key == "completion_tokens") {
          first_time(r, seen, 1, key);
          u.completion_tokens = read_count(r);
        } else {
          r.skip_value();
        }
      })) {
    return std::nullopt;
  }
  return u;
}

std::string quoted(const std::optional<std::string>& s) {
  return s ? base::dump_compact(base::Json(*s)) : std::string("none");
}

}  // namespace

StreamChunk read_stream_chunk(std::string_view data, base::TextUtf8 utf8) {
  JsonPull r(data, utf8);
  StreamChunk chunk;
  unsigned seen = 0;
  read_object(r, "struct StreamChunk", false, [&](std::string_view key) {
    if (key == "id") {
      first_time(r, seen, 0, key);
      read_optional_text(r, chunk.id);
    } else if (key == "choices") {
      first_time(r, seen, 1, key);
      read_array(r, false, [&] { chunk.choices.push_back(read_choice(r)); });
    } else if (key == "usage") {
      first_time(r, seen, 2, key);
      chunk.usage = read_usage(r);
    } else {
      r.skip_value();
    }
  });
  if (!(seen & 2u)) r.fail_here("missing field `choices`");
  r.expect_end();
  return chunk;
}

namespace {

// Opens an object that is next; false when something else is.
bool open_object(JsonPull& r) {
  if (r.peek_ws() != '{') return false;
  r.enter();
  r.eat();
  return true;
}

void close_object(JsonPull& r) {
  r.end_object();
  r.leave();
}

// A choice's delta: its "content" once, as a string; no "tool_calls".
bool read_content_delta(JsonPull& r, std::string& scratch, std::optional<std::string>& content) {
  if (!open_object(r)) return false;
  bool first = true;
  while (r.next_key(first)) {
    const std::string_view key = r.read_string_view(scratch);
    if (key == "tool_calls") return false;
    const bool is_content = key == "content";
    r.expect_colon();
    if (!is_content) {
      r.skip_value();
      continue;
    }
    if (content || r.peek_ws() != '"') return false;
    content.emplace();
    r.read_string(*content);
  }
  close_object(r);
  return content.has_value();
}

bool read_content_choice(JsonPull& r, std::string& scratch, std::optional<std::string>& content) {
  if (!open_object(r)) return false;
  bool first = true;
  bool have_delta = false;
  bool have_finish = false;
  while (r.next_key(first)) {
    const std::string_view key = r.read_string_view(scratch);
    const bool is_delta = key == "delta";
    const bool is_finish = key == "finish_reason";
    r.expect_colon();
    if (is_delta) {
      if (have_delta || !read_content_delta(r, scratch, content)) return false;
      have_delta = true;
    } else if (is_finish) {
      if (have_finish || !read_null(r)) return false;
      have_finish = true;
    } else {
      r.skip_value();
    }
  }
  close_object(r);
  return have_delta;
}

}  // namespace

std::optional<std::string> read_content_chunk(std::string_view data, base::TextUtf8 utf8) {
  try {
    JsonPull r(data, utf8);
    if (!open_object(r)) return std::nullopt;
    std::string scratch;
    std::optional<std::string> content;
    unsigned seen = 0;
    bool first = true;
    while (r.next_key(first)) {
      const std::string_view key = r.read_string_view(scratch);
      const unsigned bit = key == "id" ? 1u : key == "choices" ? 2u : key == "usage" ? 4u : 0u;
      r.expect_colon();
      if (bit == 0) {
        r.skip_value();
        continue;
      }
      if (seen & bit) return std::nullopt;
      seen |= bit;
      if (bit == 1) {
        if (r.peek_ws() == '"') {
          (void)r.read_string_view(scratch);
        } else if (!read_null(r)) {
          return std::nullopt;
        }
      } else if (bit == 4) {
        if (!read_null(r)) return std::nullopt;
      } else {
        // Exactly one choice.
        if (r.peek_ws() != '[') return std::nullopt;
        r.enter();
        r.eat();
        bool first_choice = true;
        if (!r.next_element(first_choice) || !read_content_choice(r, scratch, content)) return std::nullopt;
        if (r.next_element(first_choice)) return std::nullopt;
        r.end_array();
        r.leave();
      }
    }
    close_object(r);
    r.expect_end();
    if (!(seen & 2u)) return std::nullopt;
    return content;
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
}

std::string debug_listing(const std::vector<ToolCallDelta>& fragments) {
  std::string out = "[";
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const ToolCallDelta& t = fragments[i];
    if (i) out += ", ";
    out += "ToolCallDelta { index: " + std::to_string(t.index) + ", id: " + quoted(t.id) + ", function: ";
    if (t.function) {
      out += "FunctionDelta { name: " + quoted(t.function->name) + ", arguments: " + quoted(t.function->arguments) + " }";
    } else {
      out += "none";
    }
    out += " }";
  }
  out += "]";
  return out;
}

}  // namespace tolvo::llm::openai
