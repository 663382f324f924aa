// Writes the session document straight from the structs into one string: no JSON tree is
// built, which keeps saving a long conversation cheap.

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "session/session_document.hpp"

#include <charconv>

namespace tolvo::session {

namespace {

using base::append_json_float;
using base::append_json_string;

class DocumentWriter {
 public:
  explicit DocumentWriter(std::string& out) : out_(out) {}

  void session(const Session& s) {
    out_ += "{";
    key(1, "id");
    str(s.id.to_string());
    next_key(1, "config");
    config(s.config);
    next_key(1, "messages");
    list(s.messages, 2, [&](const Message& m) { message(m); });
    next_key(1, "metadata");
    metadata(s.metadata);
    close(0, '}');
  }

 private:
  void newline(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }
  // The first member of an object; next_key writes the comma before every later one.
  void key(int level, std::string_view name) {
    newline(level);
    out_ += '"';
    out_ += name;  // our own keys need no escaping
    out_ += "\": ";
  }
  void next_key(int level, std::string_view name) {
    out_ += ',';
    key(level, name);
  }
  // The closing bracket on its own line, indented to `level`.
  void close(int level, char bracket) {
    newline(level);
    out_ += bracket;
  }
  // "[]", or one item per line at `level` with the closing bracket a level out.
  template <class Items, class Item>
  void list(const Items& items, int level, Item&& item) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& x : items) {
      if (!first) out_ += ',';
      first = false;
      newline(level);
      item(x);
    }
    close(level - 1, ']');
  }
  void str(std::string_view s) { append_json_string(out_, s); }
  void number(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void time(UtcTime t) {
    out_ += '"';
    out_ += base::format_rfc3339(t);
    out_ += '"';
  }
  void optional_str(const std::optional<std::string>& s) {
    if (s) {
      str(*s);
    } else {
      out_ += "null";
    }
  }

  void config(const SessionConfig& c) {
    out_ += '{';
    key(2, "max_context_tokens");
    number(c.max_context_tokens);
    next_key(2, "model");
    str(c.model);
    next_key(2, "system_prompt");
    optional_str(c.system_prompt);
    next_key(2, "working_dir");
    str(c.working_dir.native());
    close(1, '}');
  }

  void metadata(const SessionMetadata& m) {
    out_ += '{';
    key(2, "created_at");
    time(m.created_at);
    next_key(2, "updated_at");
    time(m.updated_at);
    next_key(2, "total_tokens");
    number(m.total_tokens);
    next_key(2, "turn_count");
    number(m.turn_count);
    next_key(2, "title");
    optional_str(m.title);
    next_key(2, "tags");
    list(m.tags, 3, [&](const std::string& tag) { str(tag); });
    close(1, '}');
  }

  void message(const Message& m) {
    out_ += '{';
    key(3, "role");
    out_ += '"';
    out_ += role_name(m.role);
    out_ += '"';
    next_key(3, "content");
    if (const auto* text = m.content.as_text()) {
      str(*text);
    } else {
      list(*m.content.as_blocks(), 4, [&](const ContentBlock& b) { block(b); });
    }
    next_key(3, "timestamp");
    time(m.timestamp);
    close(2, '}');
  }

  void block(const ContentBlock& b) {
    out_ += '{';
    key(5, "type");
    if (const auto* t = std::get_if<ContentBlock::Text>(&b.value)) {
      out_ += "\"text\"";
      next_key(5, "text");
      str(t->text);
    } else if (const auto* u = std::get_if<ContentBlock::ToolUse>(&b.value)) {
      out_ += "\"tool_use\"";
      next_key(5, "id");
      str(u->id);
      next_key(5, "name");
      str(u->name);
      next_key(5, "input");
      json(u->input, 5);
    } else {
      const auto& r = std::get<ContentBlock::ToolResult>(b.value);
      out_ += "\"tool_result\"";
      next_key(5, "tool_use_id");
      str(r.tool_use_id);
      next_key(5, "content");
      str(r.content);
      next_key(5, "is_error");
      out_ += r.is_error ? "true" : "false";
    }
    close(4, '}');
  }

  // Any JSON value, laid out like the rest of the document; `level` is the indentation of the
  // line the value starts on.
  void json(const base::Json& v, int level) {
    using T = base::Json::value_t;
    switch (v.type()) {
      case T::null:
      case T::discarded:
        out_ += "null";
        return;
      case T::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case T::number_unsigned:
        number(v.get<std::uint64_t>());
        return;
      case T::number_integer: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out_.append(buf, r.ptr);
        return;
      }
      case T::number_float:
        append_json_float(out_, v.get<double>());
        return;
      case T::string:
        str(v.get_ref<const std::string&>());
        return;
      case T::binary:
        // Not produced by any reader; written as the array of its bytes like the JSON library does.
        json(base::Json(v.get_binary()), level);
        return;
      case T::array:
        list(v, level + 1, [&](const base::Json& item) { json(item, level + 1); });
        return;
      case T::object: {
        if (v.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          newline(level + 1);
          str(it.key());
          out_ += ": ";
          json(it.value(), level + 1);
        }
        close(level, '}');
        return;
      }
    }
  }

  std::string& out_;
};

// A rough size of the document, so the buffer grows once or twice rather than twenty times.
std::size_t estimate_size(const Session& s) {
  std::size_t n = 1024;
  for (const Message& m : s.messages) {
    n += 160;
    if (const auto* t = m.content.as_text()) {
      n += t->size();
    } else {
      for (const ContentBlock& b : *m.content.as_blocks()) {
        n += 128;
        if (const auto* tb = std::get_if<ContentBlock::Text>(&b.value)) n += tb->text.size();
        if (const auto* rb = std::get_if<ContentBlock::ToolResult>(&b.value)) n += rb->content.size();
        if (std::holds_alternative<ContentBlock::ToolUse>(b.value)) n += 256;
      }
    }
  }
  return n + n / 16;
}

}  // namespace

std::string write_session_document(const Session& session) {
  if (!base::is_valid_utf8(session.config.working_dir.native())) {
    throw DocumentWriteError("path contains invalid UTF-8 characters");
  }
  std::string out;
  out.reserve(estimate_size(session));
  DocumentWriter(out).session(session);
  return out;
}

}  // namespace tolvo::session
