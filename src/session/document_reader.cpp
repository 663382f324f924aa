// Reads the session document token by token straight into the structs. Every message names the
// cause and the line and column where reading stopped, so a damaged file can be found and
// mended by hand.

#include "base/json_pull.hpp"
#include "session/session_document.hpp"

#include <array>
#include <cstdint>

namespace tolvo::session {

namespace {

using base::JsonNumber;
using base::JsonPull;

// A problem with a value whose position is settled by the record that encloses it.
struct DeferredError {
  std::string reason;
};

// A message content that is neither a string nor a list of readable blocks.
struct BlockMismatch {};

constexpr std::string_view kUntaggedContent = "data did not match any variant of untagged enum MessageContent";

struct RecordShape {
  std::string_view expected;     // "struct Session"
  std::string_view length_text;  // "struct Session with 4 elements"
  const std::string_view* keys;
  std::size_t key_count;
  std::size_t min_elements;     // array form: the elements that must be there
  std::uint32_t required_mask;  // object form: the keys that must be there
};

constexpr std::array<std::string_view, 4> kSessionKeys = {"id", "config", "messages", "metadata"};
constexpr std::array<std::string_view, 4> kConfigKeys = {"max_context_tokens", "model", "system_prompt",
                                                         "working_dir"};
constexpr std::array<std::string_view, 6> kMetadataKeys = {"created_at", "updated_at", "total_tokens",
                                                           "turn_count", "title",      "tags"};
constexpr std::array<std::string_view, 3> kMessageKeys = {"role", "content", "timestamp"};

constexpr RecordShape kSessionShape{"struct Session", "struct Session with 4 elements", kSessionKeys.data(), 4, 4,
                                    0b1111};
constexpr RecordShape kConfigShape{"struct SessionConfig", "struct SessionConfig with 4 elements",
                                   kConfigKeys.data(), 4, 4, 0b1011};
constexpr RecordShape kMetadataShape{"struct SessionMetadata", "struct SessionMetadata with 6 elements",
                                     kMetadataKeys.data(), 6, 4, 0b001111};
constexpr RecordShape kMessageShape{"struct Message", "struct Message with 3 elements", kMessageKeys.data(), 3, 3,
                                    0b111};

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view text) : c_(text) {}

  Session document() {
    Session s;
    read_record(kSessionShape, [&](std::size_t i) {
      switch (i) {
        case 0: s.id = read_id(); break;
        case 1: read_config(s.config); break;
        case 2: read_messages(s.messages); break;
        case 3: read_metadata(s.metadata); break;
      }
    });
    c_.expect_end();
    return s;
  }

 private:
  // One record in object or array form; field(i) reads the value of declared field i.
  template <class Field>
  void read_record(const RecordShape& shape, Field&& field) {
    const int ch = c_.peek_ws();
    if (ch == '{') {
      c_.enter();
      c_.eat();
      std::uint32_t seen = 0;
      bool first = true;
      try {
        while (c_.next_key(first)) {
          c_.read_string(key_);
          std::size_t i = 0;
          while (i < shape.key_count && shape.keys[i] != key_) ++i;
          if (i == shape.key_count) {
            c_.expect_colon();
            c_.skip_value();
            continue;
          }
          if (seen & (1u << i)) throw DeferredError{"duplicate field `" + key_ + "`"};
          seen |= 1u << i;
          c_.expect_colon();
          field(i);
        }
      } catch (DeferredError& e) {
        c_.settle_after_error_in_object();
        c_.fail_here(std::move(e.reason));
      }
      c_.end_object();
      c_.leave();
      for (std::size_t i = 0; i < shape.key_count; ++i) {
        if ((shape.required_mask & (1u << i)) && !(seen & (1u << i))) {
          c_.fail_here("missing field `" + std::string(shape.keys[i]) + "`");
        }
      }
      return;
    }
    if (ch == '[') {
      c_.enter();
      c_.eat();
      std::size_t count = 0;
      bool first = true;
      try {
        while (count < shape.key_count && c_.next_element(first)) field(count++);
        if (count < shape.min_elements) {
          throw DeferredError{"invalid length " + std::to_string(count) + ", expected " +
                              std::string(shape.length_text)};
        }
      } catch (DeferredError& e) {
        c_.settle_after_error_in_array();
        c_.fail_here(std::move(e.reason));
      }
      c_.end_array();
      c_.leave();
      return;
    }
    c_.fail_invalid_type(shape.expected);
  }

  void read_config(SessionConfig& config) {
    read_record(kConfigShape, [&](std::size_t i) {
      switch (i) {
        case 0: config.max_context_tokens = read_u64(); break;
        case 1: read_string(config.model, "a string"); break;
        case 2: config.system_prompt = read_optional_string(); break;
        case 3: {
          std::string path;
          read_string(path, "path string");
          config.working_dir = std::move(path);
          break;
        }
      }
    });
  }

  void read_metadata(SessionMetadata& m) {
    read_record(kMetadataShape, [&](std::size_t i) {
      switch (i) {
        case 0: m.created_at = read_time(); break;
        case 1: m.updated_at = read_time(); break;
        case 2: m.total_tokens = read_u64(); break;
        case 3: m.turn_count = read_u64(); break;
        case 4: m.title = read_optional_string(); break;
        case 5: read_tags(m.tags); break;
      }
    });
  }

  void read_messages(std::vector<Message>& out) {
    if (c_.peek_ws() != '[') c_.fail_invalid_type("a sequence");
    c_.read_elements([&] {
      Message& m = out.emplace_back();
      read_record(kMessageShape, [&](std::size_t i) {
        switch (i) {
          case 0: m.role = read_role(); break;
          case 1: read_content(m.content); break;
          case 2: m.timestamp = read_time(); break;
        }
      });
    });
  }

  void read_tags(std::vector<std::string>& tags) {
    if (c_.peek_ws() != '[') c_.fail_invalid_type("a sequence");
    c_.read_elements([&] { read_string(tags.emplace_back(), "a string"); });
  }

  // ---- single values ----

  void read_string(std::string& out, std::string_view expected) {
    if (c_.peek_ws() != '"') c_.fail_invalid_type(expected);
    c_.read_string(out);
  }

  std::optional<std::string> read_optional_string() {
    if (c_.peek_ws() == 'n') {
      c_.expect_ident("ull");
      return std::nullopt;
    }
    std::string s;
    read_string(s, "a string");
    return s;
  }

  std::uint64_t read_u64() {
    const int ch = c_.peek_ws();
    if (ch != '-' && (ch < '0' || ch > '9')) c_.fail_invalid_type("u64");
    const JsonNumber n = c_.read_number();
    switch (n.kind) {
      case JsonNumber::Kind::Unsigned: return n.u;
      case JsonNumber::Kind::Negative:
        c_.fail_here("invalid value: " + base::describe_number(n) + ", expected u64");
      case JsonNumber::Kind::Float: break;
    }
    c_.fail_here(base::invalid_type(base::describe_number(n), "u64"));
  }

  SessionId read_id() {
    if (c_.peek_ws() != '"') c_.fail_invalid_type("a UUID string");
    c_.read_string(scratch_);
    try {
      return SessionId::parse(scratch_);
    } catch (const base::UuidError& e) {
      c_.fail_here(e.what());
    }
  }

  UtcTime read_time() {
    if (c_.peek_ws() != '"') c_.fail_invalid_type("an RFC 3339 formatted date and time string");
    c_.read_string(scratch_);
    try {
      return base::parse_rfc3339(scratch_);
    } catch (const base::TimeParseError& e) {
      c_.fail_here(e.what());
    }
  }

  // A role is a name, or an object with the name as its only key and null as its value.
  MessageRole read_role() {
    const int ch = c_.peek_ws();
    if (ch == '"') {
      c_.read_string(scratch_);
      return role_from_name();
    }
    if (ch != '{') c_.fail_next(ch < 0 ? "EOF while parsing a value" : "expected value");
    c_.enter();
    c_.eat();
    if (c_.peek_ws() != '"') c_.fail_invalid_type("variant identifier");
    c_.read_string(scratch_);
    const MessageRole role = role_from_name();
    c_.expect_colon();
    if (c_.peek_ws() == 'n') {
      c_.expect_ident("ull");
    } else {
      c_.fail_invalid_type("unit");
    }
    c_.leave();
    const int end = c_.peek_ws();
    if (end == '}') {
      c_.eat();
      return role;
    }
    c_.fail_here(end < 0 ? "EOF while parsing an object" : "expected value");
  }

  MessageRole role_from_name() {
    if (scratch_ == "user") return MessageRole::User;
    if (scratch_ == "assistant") return MessageRole::Assistant;
    if (scratch_ == "system") return MessageRole::System;
    c_.fail_here("unknown variant `" + scratch_ + "`, expected one of `user`, `assistant`, `system`");
  }

  // ---- content: a string, else a list of blocks; any defect in the blocks is one message ----

  void read_content(MessageContent& content) {
    const int ch = c_.peek_ws();
    if (ch == '"') {
      std::string text;
      c_.read_string(text);
      content.value = std::move(text);
      return;
    }
    const std::size_t start = c_.offset();
    const std::size_t depth = c_.depth_left();
    if (ch == '[') {
      try {
        content.value = read_blocks();
        return;
      } catch (const BlockMismatch&) {
        // The value as a whole must still be well-formed JSON: a syntax error after the defect
        // is reported as such, like a reader that takes the whole value in before trying it.
        c_.rewind(start, depth);
      }
    }
    c_.skip_value();
    throw DeferredError{std::string(kUntaggedContent)};
  }

  MessageContent::Blocks read_blocks() {
    MessageContent::Blocks blocks;
    c_.read_elements([&] { blocks.push_back(read_block()); });
    return blocks;
  }

  enum class BlockKind { Text, ToolUse, ToolResult };
  static constexpr std::size_t kMaxBlockFields = 3;

  static std::size_t field_count(BlockKind kind) { return kind == BlockKind::Text ? 1 : 3; }
  static std::size_t field_index(BlockKind kind, std::string_view key) {
    static constexpr std::string_view kText[] = {"text"};
    static constexpr std::string_view kUse[] = {"id", "name", "input"};
    static constexpr std::string_view kResult[] = {"tool_use_id", "content", "is_error"};
    const std::string_view* names = kind == BlockKind::Text ? kText : kind == BlockKind::ToolUse ? kUse : kResult;
    for (std::size_t i = 0; i < field_count(kind); ++i) {
      if (names[i] == key) return i;
    }
    return kMaxBlockFields;
  }

  BlockKind read_block_kind() {
    const int ch = c_.peek_ws();
    if (ch == '"') {
      c_.read_string(scratch_);
      return kind_from_name(scratch_);
    }
    if (ch >= '0' && ch <= '9') {
      const JsonNumber n = c_.read_number();
      if (n.kind != JsonNumber::Kind::Unsigned || n.u > 2) throw BlockMismatch{};
      return static_cast<BlockKind>(n.u);
    }
    throw BlockMismatch{};
  }

  static BlockKind kind_from_name(std::string_view name) {
    if (name == "text") return BlockKind::Text;
    if (name == "tool_use") return BlockKind::ToolUse;
    if (name == "tool_result") return BlockKind::ToolResult;
    throw BlockMismatch{};
  }

  static BlockKind kind_from_json(const base::Json& v) {
    if (v.is_string()) return kind_from_name(v.get_ref<const std::string&>());
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 2) return static_cast<BlockKind>(v.get<std::uint64_t>());
    throw BlockMismatch{};
  }

  // Reads field i of a block of the given kind from the cursor into the block.
  void read_block_field(BlockKind kind, std::size_t i, ContentBlock& block) {
    auto string_value = [&](std::string& out) {
      if (c_.peek_ws() != '"') throw BlockMismatch{};
      c_.read_string(out);
    };
    switch (kind) {
      case BlockKind::Text:
        string_value(std::get<ContentBlock::Text>(block.value).text);
        return;
      case BlockKind::ToolUse: {
        auto& u = std::get<ContentBlock::ToolUse>(block.value);
        if (i == 0) string_value(u.id);
        if (i == 1) string_value(u.name);
        if (i == 2) u.input = c_.read_value();
        return;
      }
      case BlockKind::ToolResult: {
        auto& r = std::get<ContentBlock::ToolResult>(block.value);
        if (i == 0) string_value(r.tool_use_id);
        if (i == 1) string_value(r.content);
        if (i == 2) {
          const int ch = c_.peek_ws();
          if (ch == 't') {
            c_.expect_ident("rue");
            r.is_error = true;
          } else if (ch == 'f') {
            c_.expect_ident("alse");
            r.is_error = false;
          } else {
            throw BlockMismatch{};
          }
        }
        return;
      }
    }
  }

  // The same from an already read value (a block whose "type" came after its fields).
  static void set_block_field(BlockKind kind, std::size_t i, ContentBlock& block, base::Json& v) {
    auto take_string = [&](std::string& out) {
      if (!v.is_string()) throw BlockMismatch{};
      out = std::move(v.get_ref<std::string&>());
    };
    switch (kind) {
      case BlockKind::Text:
        take_string(std::get<ContentBlock::Text>(block.value).text);
        return;
      case BlockKind::ToolUse: {
        auto& u = std::get<ContentBlock::ToolUse>(block.value);
        if (i == 0) take_string(u.id);
        if (i == 1) take_string(u.name);
        if (i == 2) u.input = std::move(v);
        return;
      }
      case BlockKind::ToolResult: {
        auto& r = std::get<ContentBlock::ToolResult>(block.value);
        if (i == 0) take_string(r.tool_use_id);
        if (i == 1) take_string(r.content);
        if (i == 2) {
          if (!v.is_boolean()) throw BlockMismatch{};
          r.is_error = v.get<bool>();
        }
        return;
      }
    }
  }

  static ContentBlock empty_block(BlockKind kind) {
    ContentBlock b;
    if (kind == BlockKind::ToolUse) b.value = ContentBlock::ToolUse{};
    if (kind == BlockKind::ToolResult) b.value = ContentBlock::ToolResult{};
    return b;
  }

  ContentBlock read_block() {
    const int ch = c_.peek_ws();
    if (ch == '[') return read_block_array();
    if (ch != '{') throw BlockMismatch{};
    c_.enter();
    c_.eat();
    bool first = true;
    if (!c_.next_key(first)) throw BlockMismatch{};
    c_.read_string(key_);
    if (key_ != "type") return read_block_object_buffered(first);

    // The usual layout: "type" first, so every field can be read straight into its place.
    c_.expect_colon();
    const BlockKind kind = read_block_kind();
    ContentBlock block = empty_block(kind);
    std::uint32_t seen = 0;
    while (c_.next_key(first)) {
      c_.read_string(key_);
      c_.expect_colon();
      const std::size_t i = field_index(kind, key_);
      if (i == kMaxBlockFields) {
        if (key_ == "type") throw BlockMismatch{};
        c_.skip_value();
        continue;
      }
      if (seen & (1u << i)) throw BlockMismatch{};
      seen |= 1u << i;
      read_block_field(kind, i, block);
    }
    c_.end_object();
    c_.leave();
    if (seen != (1u << field_count(kind)) - 1) throw BlockMismatch{};
    return block;
  }

  // "type" is not the first key: keep the values until the type is known. The first key has
  // been read already.
  ContentBlock read_block_object_buffered(bool& first) {
    std::vector<std::pair<std::string, base::Json>> fields;
    std::optional<base::Json> type;
    bool have_key = true;
    while (have_key) {
      c_.expect_colon();
      base::Json value = c_.read_value();
      if (key_ == "type") {
        if (type) throw BlockMismatch{};
        type = std::move(value);
      } else {
        fields.emplace_back(key_, std::move(value));
      }
      have_key = c_.next_key(first);
      if (have_key) c_.read_string(key_);
    }
    c_.end_object();
    c_.leave();
    if (!type) throw BlockMismatch{};
    const BlockKind kind = kind_from_json(*type);
    ContentBlock block = empty_block(kind);
    std::uint32_t seen = 0;
    for (auto& [name, value] : fields) {
      const std::size_t i = field_index(kind, name);
      if (i == kMaxBlockFields) continue;
      if (seen & (1u << i)) throw BlockMismatch{};
      seen |= 1u << i;
      set_block_field(kind, i, block, value);
    }
    if (seen != (1u << field_count(kind)) - 1) throw BlockMismatch{};
    return block;
  }

  // [type, field...] with exactly the variant's fields.
  ContentBlock read_block_array() {
    c_.enter();
    c_.eat();
    bool first = true;
    if (!c_.next_element(first)) throw BlockMismatch{};
    const BlockKind kind = read_block_kind();
    ContentBlock block = empty_block(kind);
    for (std::size_t i = 0; i < field_count(kind); ++i) {
      if (!c_.next_element(first)) throw BlockMismatch{};
      read_block_field(kind, i, block);
    }
    if (c_.next_element(first)) throw BlockMismatch{};
    c_.end_array();
    c_.leave();
    return block;
  }

  JsonPull c_;
  std::string key_;
  std::string scratch_;
};

}  // namespace

Session read_session_document(std::string_view text) { return DocumentReader(text).document(); }

}  // namespace tolvo::session
