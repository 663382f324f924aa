/*
 * Reads the JSON text of one stream event into typed values, by a general reader and a quick one.
 * The general reader walks the object once, gathers the members that belong to its "type", and
 * keeps the first problem with their meaning until the object has been read. The quick reader
 * takes only text and tool input deltas, first by comparing fixed bytes, then by pulling members
 * in a narrow shape. It answers nullopt for whatever it does not expect, and the payload is then
 * left to the general reader. What the quick reader accepts has to mean the same to both.
 */
#include "llm/anthropic_payload.hpp"

#include "base/json_pull.hpp"
#include "llm/payload_count.hpp"

#include <array>
#include <utility>
#include <vector>

namespace tolvo::llm::anthropic {

namespace {

using base::JsonPull;

// The first problem found while interpreting members; reported once the whole event is read.
struct Deferred {
  std::optional<std::string> error;
  void set(std::string message) {
    // The first problem wins. A tool_use block with a number as its id and no name reports the
    // id's type, not the missing name.
    if (!error) error = std::move(message);
  }
};

// Listed members already seen in one record.
struct Seen {
  // Bit i stands for the member its reader numbers i, so the numbers have meaning only within one
  // reader.
  unsigned bits = 0;
  // False (and a duplicate-field problem) when the member was seen before.
  bool first(unsigned i, std::string_view key, Deferred& d) {
    if (bits & (1u << i)) {
      d.set("duplicate field `" + std::string(key) + "`");
      // The value is still unread at this point: a caller that gets false must consume it itself.
      return false;
    }
    bits |= 1u << i;
    return true;
  }
  bool has(unsigned i) const { return bits & (1u << i); }
};

// Reads the value that is next, which is not what the member needs.
void wrong_type(JsonPull& r, Deferred& d, std::string_view expected) {
  // Describing the value also reads past it, so the rest of the object can still be read after the
  // problem is noted.
  d.set(base::invalid_type(r.skip_and_describe(), expected));
}

void read_text(JsonPull& r, Deferred& d, std::string& out) {
  if (r.peek_ws() == '"') return r.read_string(out);
  wrong_type(r, d, "a string");
}

void read_optional_text(JsonPull& r, Deferred& d, std::optional<std::string>& out) {
  // In JSON only null starts with n, so one character settles the choice, and expect_ident checks
  // the rest of the word.
  const int c = r.peek_ws();
  if (c == '"') {
    out.emplace();
    r.read_string(*out);
  } else if (c == 'n') {
    r.expect_ident("ull");
    out.reset();
  } else {
    wrong_type(r, d, "a string");
  }
}

void read_count(JsonPull& r, Deferred& d, std::uint64_t& out) {
  std::string problem;
  // A value that is not a count leaves `out` alone; the deferred problem later fails the whole
  // event.
  if (auto v = read_payload_count(r, problem)) {
    out = *v;
  } else {
    d.set(std::move(problem));
  }
}

void read_optional_count(JsonPull& r, Deferred& d, std::optional<std::uint64_t>& out) {
  if (r.peek_ws() == 'n') {
    r.expect_ident("ull");
    out.reset();
    return;
  }
  std::string problem;
  out = read_payload_count(r, problem);
  if (!out) d.set(std::move(problem));
}

// Unlisted members are read past rather than refused, so a payload with additional fields still
// reads.
void skip_member(JsonPull& r) { r.skip_value(); }

// A plain record. member(key, reader) consumes each member's value. False when the value is not
// an object (the problem is deferred).
template <class Member>
bool read_struct(JsonPull& r, Deferred& d, std::string_view expected, Member&& member) {
  if (r.peek_ws() != '{') {
    wrong_type(r, d, expected);
    return false;
  }
  r.read_members([&](std::string_view key) { member(key, r); });
  return true;
}

// An object that names its variant in "type". Members that come before "type" are kept as text
// and read once the variant is known. With `fatal_tag` a bad tag fails at once (the event
// itself); otherwise it is deferred like every other problem (nested blocks and deltas).
// Returns the tag's index, or -1.
template <std::size_t N, class Member>
int read_tagged(JsonPull& r, Deferred& d, std::string_view enum_name,
                const std::array<std::string_view, N>& tags, bool fatal_tag, Member&& member) {
  if (r.peek_ws() != '{') {
    std::string message = base::invalid_type(r.skip_and_describe(), "internally tagged enum " + std::string(enum_name));
    // The event itself fails here, while a nested block or delta has been consumed whole and lets
    // the outer object go on.
    if (fatal_tag) r.fail_here(std::move(message));
    d.set(std::move(message));
    return -1;
  }
  // Stays -1 until a known tag is read, which also sends the members before it to `early`.
  int tag = -1;
  bool dead = false;  // a bad tag was deferred: the members no longer matter
  struct Early {
    std::string key;
    std::size_t from;
    std::size_t to;
  };
  std::vector<Early> early;
  std::string tag_text;
  r.read_members([&](std::string_view key) {
    if (key == "type") {
      if (tag >= 0 || dead) {
        // The first "type" stands. The second is consumed and noted, so the event fails once it
        // has been read.
        d.set("duplicate field `type`");
        r.skip_value();
        return;
      }
      std::string problem;
      if (r.peek_ws() == '"') {
        r.read_string(tag_text);
        // The position in `tags` is the number that the callers' switches use: among the block
        // tags "tool_use" gives 1. Reordering a tag array changes what those switches do.
        for (std::size_t i = 0; i < N; ++i) {
          if (tags[i] == tag_text) tag = static_cast<int>(i);
        }
        if (tag < 0) {
          // Built piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + string.
          problem.append("unknown variant `").append(tag_text).append("`, expected one of ");
          for (std::size_t i = 0; i < N; ++i) {
            if (i) problem.append(", ");
            problem.append("`").append(tags[i]).append("`");
          }
        }
      } else {
        problem = base::invalid_type(r.skip_and_describe(), "variant identifier");
      }
      if (tag < 0) {
        if (fatal_tag) r.fail_here(std::move(problem));
        d.set(std::move(problem));
        // From here on members are only skipped, which leaves the outer reader just past this
        // object.
        dead = true;
        return;
      }
      // The kept members are read now, in the order they came. For
      // {"index":0,"type":"content_block_stop"} the text 0 waited here and is read as the index
      // once the tag is 3.
      for (const Early& e : early) {
        JsonPull sub(r.slice(e.from, e.to), r.text_utf8());
        member(tag, std::string_view(e.key), sub);
      }
      early.clear();
    } else if (tag >= 0) {
      member(tag, key, r);
    } else if (dead) {
      r.skip_value();
    } else {
      // Copied because the key is needed after this callback has returned.
      std::string name(key);
      // Moves to the value's first character, so that the kept slice starts with the value and not
      // with blanks before it.
      r.peek_ws();
      const std::size_t from = r.offset();
      r.skip_value();
      early.push_back(Early{std::move(name), from, r.offset()});
    }
  });
  // Reached with an empty object, or one without "type". After a bad tag the problem is already
  // noted, so nothing is added.
  if (tag < 0 && !dead) {
    if (fatal_tag) r.fail_here("missing field `type`");
    d.set("missing field `type`");
  }
  return tag;
}

void read_usage(JsonPull& r, Deferred& d, std::optional<UsageInfo>& out) {
  if (r.peek_ws() == 'n') {
    r.expect_ident("ull");
    out.reset();
    return;
  }
  UsageInfo u;
  Seen seen;
  if (read_struct(r, d, "struct UsageInfo", [&](std::string_view key, JsonPull& rr) {
        if (key == "input_tokens") {
          // When first() is false, control falls through to skip_member below, which consumes the
          // repeated value. Each call must consume exactly one value, or the reader loses its
          // place; the other record readers rely on the same fall-through.
          if (seen.first(0, key, d)) return read_optional_count(rr, d, u.input_tokens);
        } else if (key == "output_tokens") {
          if (seen.first(1, key, d)) return read_optional_count(rr, d, u.output_tokens);
        } else if (key == "cache_read_input_tokens") {
          if (seen.first(2, key, d)) return read_optional_count(rr, d, u.cache_read_input_tokens);
        } else if (key == "cache_creation_input_tokens") {
          if (seen.first(3, key, d)) return read_optional_count(rr, d, u.cache_creation_input_tokens);
        }
        skip_member(rr);
      })) {
    // Set only when an object was read. Members it lacks stay empty, and none of them is required.
    out = std::move(u);
  }
}

void read_message(JsonPull& r, Deferred& d, MessageInfo& out) {
  Seen seen;
  if (!read_struct(r, d, "struct MessageInfo", [&](std::string_view key, JsonPull& rr) {
        if (key == "id") {
          if (seen.first(0, key, d)) return read_text(rr, d, out.id);
        } else if (key == "model") {
          if (seen.first(1, key, d)) return read_text(rr, d, out.model);
        } else if (key == "usage") {
          if (seen.first(2, key, d)) return read_usage(rr, d, out.usage);
        }
        skip_member(rr);
      })) {
    return;
  }
  // Absence can be judged only after the whole object, as members come in any order. A missing
  // usage is no problem.
  if (!seen.has(0)) d.set("missing field `id`");
  if (!seen.has(1)) d.set("missing field `model`");
}

// The order is tied to the numbers in read_content_block, both in its member tests and in its
// switch.
constexpr std::array<std::string_view, 3> kBlockTags = {"text", "tool_use", "thinking"};

void read_content_block(JsonPull& r, Deferred& d, ContentBlockInfo& out) {
  Seen seen;
  // Shared by the variants: `a` takes the text, the id or the thinking, and `b` only a tool's
  // name. One object has one tag, so bit 0 can serve all three uses of `a`.
  std::string a;
  std::string b;
  const int tag = read_tagged(r, d, "ContentBlockInfo", kBlockTags, false,
                              [&](int t, std::string_view key, JsonPull& rr) {
                                if (t == 0 && key == "text") {
                                  if (seen.first(0, key, d)) return read_text(rr, d, a);
                                } else if (t == 1 && key == "id") {
                                  if (seen.first(0, key, d)) return read_text(rr, d, a);
                                } else if (t == 1 && key == "name") {
                                  if (seen.first(1, key, d)) return read_text(rr, d, b);
                                } else if (t == 2 && key == "thinking") {
                                  if (seen.first(0, key, d)) return read_text(rr, d, a);
                                }
                                skip_member(rr);
                              });
  // The value is filled in even when a member is missing. That does no harm, because the deferred
  // problem keeps read_anthropic_event from returning the event.
  switch (tag) {
    case 0:
      if (!seen.has(0)) d.set("missing field `text`");
      out.value = ContentBlockInfo::Text{std::move(a)};
      break;
    case 1:
      if (!seen.has(0)) d.set("missing field `id`");
      if (!seen.has(1)) d.set("missing field `name`");
      out.value = ContentBlockInfo::ToolUse{std::move(a), std::move(b)};
      break;
    case 2:
      if (!seen.has(0)) d.set("missing field `thinking`");
      out.value = ContentBlockInfo::Thinking{std::move(a)};
      break;
    default: break;
  }
}

constexpr std::array<std::string_view, 3> kDeltaTags = {"text_delta", "input_json_delta", "thinking_delta"};
// Runs parallel to kDeltaTags: "input_json_delta" is entry 1, so its text is taken from
// "partial_json". Both arrays and the switch in read_delta must change together.
constexpr std::array<std::string_view, 3> kDeltaMembers = {"text", "partial_json", "thinking"};

void read_delta(JsonPull& r, Deferred& d, DeltaInfo& out) {
  Seen seen;
  std::string text;
  const int tag = read_tagged(r, d, "DeltaInfo", kDeltaTags, false,
                              [&](int t, std::string_view key, JsonPull& rr) {
                                // The cast holds because read_tagged passes on members only once
                                // the tag is known, so t is never -1 here.
                                if (key == kDeltaMembers[static_cast<std::size_t>(t)]) {
                                  if (seen.first(0, key, d)) return read_text(rr, d, text);
                                }
                                skip_member(rr);
                              });
  if (tag < 0) return;
  if (!seen.has(0)) d.set("missing field `" + std::string(kDeltaMembers[static_cast<std::size_t>(tag)]) + "`");
  switch (tag) {
    case 0: out.value = DeltaInfo::TextDelta{std::move(text)}; break;
    case 1: out.value = DeltaInfo::InputJsonDelta{std::move(text)}; break;
    default: out.value = DeltaInfo::ThinkingDelta{std::move(text)}; break;
  }
}

void read_message_delta(JsonPull& r, Deferred& d, MessageDeltaInfo& out) {
  Seen seen;
  // The result is not needed: a value that is no object has been deferred, and stop_reason may be
  // absent.
  read_struct(r, d, "struct MessageDeltaInfo", [&](std::string_view key, JsonPull& rr) {
    if (key == "stop_reason") {
      if (seen.first(0, key, d)) return read_optional_text(rr, d, out.stop_reason);
    }
    skip_member(rr);
  });
}

void read_error(JsonPull& r, Deferred& d, ErrorInfo& out) {
  Seen seen;
  if (!read_struct(r, d, "struct ErrorInfo", [&](std::string_view key, JsonPull& rr) {
        if (key == "type") {
          if (seen.first(0, key, d)) return read_text(rr, d, out.type);
        } else if (key == "message") {
          if (seen.first(1, key, d)) return read_text(rr, d, out.message);
        }
        skip_member(rr);
      })) {
    return;
  }
  if (!seen.has(0)) d.set("missing field `type`");
  if (!seen.has(1)) d.set("missing field `message`");
}

// The positions are the case numbers in event_member and read_anthropic_event; "error", the last,
// is 7.
constexpr std::array<std::string_view, 8> kEventTags = {
    "message_start", "content_block_start", "content_block_delta", "content_block_stop",
    "message_delta", "message_stop",        "ping",                "error"};

// The members of every event variant, gathered while the object is read.
struct EventParts {
  Seen seen;  // 0 message/content_block/delta/error, 1 index, 2 usage
  MessageInfo message;
  std::uint64_t index = 0;
  ContentBlockInfo block;
  DeltaInfo delta;
  MessageDeltaInfo message_delta;
  std::optional<UsageInfo> usage;
  ErrorInfo error;
};

// Hands one member to the reader for its event type. Every path consumes the value once: a known
// member returns from its own branch, and all others break out to the final skip.
void event_member(EventParts& ev, Deferred& d, int tag, std::string_view key, JsonPull& r) {
  switch (tag) {
    case 0:
      if (key == "message") {
        if (ev.seen.first(0, key, d)) return read_message(r, d, ev.message);
        return skip_member(r);
      }
      break;
    // The three block events share "index"; a content_block_stop needs nothing else.
    case 1:
    case 2:
    case 3:
      if (key == "index") {
        if (ev.seen.first(1, key, d)) return read_count(r, d, ev.index);
        return skip_member(r);
      }
      if (tag == 1 && key == "content_block") {
        if (ev.seen.first(0, key, d)) return read_content_block(r, d, ev.block);
        return skip_member(r);
      }
      if (tag == 2 && key == "delta") {
        if (ev.seen.first(0, key, d)) return read_delta(r, d, ev.delta);
        return skip_member(r);
      }
      break;
    case 4:
      if (key == "delta") {
        if (ev.seen.first(0, key, d)) return read_message_delta(r, d, ev.message_delta);
        return skip_member(r);
      }
      if (key == "usage") {
        if (ev.seen.first(2, key, d)) return read_usage(r, d, ev.usage);
        return skip_member(r);
      }
      break;
    case 7:
      if (key == "error") {
        if (ev.seen.first(0, key, d)) return read_error(r, d, ev.error);
        return skip_member(r);
      }
      break;
    // message_stop and ping have no members of interest, so whatever they carry is skipped.
    default: break;
  }
  skip_member(r);
}

}  // namespace

// Failures come in a fixed order: a bad event type at once, then the first deferred problem, then
// a missing member, then text after the object. For {"type":"content_block_delta","index":0}
// nothing is deferred and the index is there, so the report is the missing `delta`.
AnthropicEvent read_anthropic_event(std::string_view payload, base::TextUtf8 utf8) {
  JsonPull r(payload, utf8);
  Deferred d;
  EventParts ev;
  const int tag = read_tagged(r, d, "AnthropicEvent", kEventTags, true,
                              [&](int t, std::string_view key, JsonPull& rr) { event_member(ev, d, t, key, rr); });
  // Problems inside the object are reported where the object ends.
  if (d.error) r.fail_here(*d.error);
  // Takes the bit numbers listed at EventParts::seen.
  auto require = [&](unsigned bit, const char* name) {
    if (!ev.seen.has(bit)) r.fail_here("missing field `" + std::string(name) + "`");
  };
  AnthropicEvent out;
  switch (tag) {
    case 0:
      require(0, "message");
      out.value = AnthropicEvent::MessageStart{std::move(ev.message)};
      break;
    case 1:
      require(1, "index");
      require(0, "content_block");
      out.value = AnthropicEvent::ContentBlockStart{ev.index, std::move(ev.block)};
      break;
    case 2:
      require(1, "index");
      require(0, "delta");
      out.value = AnthropicEvent::ContentBlockDelta{ev.index, std::move(ev.delta)};
      break;
    case 3:
      require(1, "index");
      out.value = AnthropicEvent::ContentBlockStop{ev.index};
      break;
    case 4:
      require(0, "delta");
      out.value = AnthropicEvent::MessageDelta{std::move(ev.message_delta), std::move(ev.usage)};
      break;
    case 5: out.value = AnthropicEvent::MessageStop{}; break;
    case 6: out.value = AnthropicEvent::Ping{}; break;
    // Only 7 gets here, since a bad or missing event type has already failed inside read_tagged.
    default:
      require(0, "error");
      out.value = AnthropicEvent::Error{std::move(ev.error)};
      break;
  }
  r.expect_end();
  return out;
}

namespace {

// With the opening quote of a key next: whether it reads as `name` (escapes decoded).
bool key_is(JsonPull& r, std::string& scratch, std::string_view name) { return r.read_string_view(scratch) == name; }

// With a value next: whether it is the string `tag`, read whole either way.
bool tag_is(JsonPull& r, std::string& scratch, std::string_view tag) {
  // A value that is not a string is left unread. The caller gives up on false, so the reader's
  // position no longer matters then.
  return r.peek_ws() == '"' && r.read_string_view(scratch) == tag;
}

// The delta object of a content_block_delta: its "type" first, then its text member once,
// other members skipped as the general reader skips them.
std::optional<CommonDelta> read_common_delta_body(JsonPull& r, std::string& scratch) {
  if (r.peek_ws() != '{') return std::nullopt;
  // The object is opened by hand and closed by end_object and leave below. The early returns may
  // skip the closing because the reader is given up with them.
  r.enter();
  r.eat();
  bool first = true;
  // With the text ahead of "type" it is not yet known which member counts, so that order is left
  // to the general reader.
  if (!r.next_key(first) || !key_is(r, scratch, "type")) return std::nullopt;
  r.expect_colon();
  CommonDelta delta;
  std::string_view member;
  if (r.peek_ws() != '"') return std::nullopt;
  const std::string_view tag = r.read_string_view(scratch);
  if (tag == "text_delta") {
    // Points at a literal, not into `scratch`, because the keys read below reuse that buffer.
    member = "text";
  } else if (tag == "input_json_delta") {
    delta.kind = CommonDelta::Kind::InputJson;
    member = "partial_json";
  } else {
    return std::nullopt;
  }
  bool have_text = false;
  while (r.next_key(first)) {
    const std::string_view key = r.read_string_view(scratch);
    // A second "type" is an error that the general reader has to report.
    if (key == "type") return std::nullopt;
    const bool is_text = key == member;
    r.expect_colon();
    if (!is_text) {
      r.skip_value();
      continue;
    }
    // A repeated text member, or one that is null or a number, is declined here and judged by the
    // general reader.
    if (have_text || r.peek_ws() != '"') return std::nullopt;
    r.read_string(delta.text);
    have_text = true;
  }
  r.end_object();
  r.leave();
  if (!have_text) return std::nullopt;
  return delta;
}

// The payload byte for byte as the service writes it: its fixed parts are compared rather than
// read, and only the index's digits and the text are read. Throws JsonError from the text.
std::optional<CommonDelta> read_written_delta(std::string_view payload, base::TextUtf8 utf8) {
  // The match is exact: a single blank or another order of members ends it, and read_common_delta
  // then tries the pull reader.
  constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
  constexpr std::string_view kText = R"(,"delta":{"type":"text_delta","text":)";
  constexpr std::string_view kJson = R"(,"delta":{"type":"input_json_delta","partial_json":)";
  if (!payload.starts_with(kHead)) return std::nullopt;
  // An unsigned integer as the reader takes it: no leading zero, and short enough to fit.
  std::size_t at = kHead.size();
  const std::size_t digits = at;
  while (at < payload.size() && payload[at] >= '0' && payload[at] <= '9') ++at;
  // Nineteen digits at most: 9999999999999999999 is still below the 64-bit limit of
  // 18446744073709551615, while twenty digits might not be. A lone 0 passes, 07 does not.
  if (at == digits || at - digits > 19 || (at - digits > 1 && payload[digits] == '0')) return std::nullopt;
  CommonDelta delta;
  const std::string_view rest = payload.substr(at);
  if (rest.starts_with(kText)) {
    at += kText.size();
  } else if (rest.starts_with(kJson)) {
    delta.kind = CommonDelta::Kind::InputJson;
    at += kJson.size();
  } else {
    return std::nullopt;
  }
  JsonPull r(payload, utf8);
  // The compared bytes opened two objects without enter(), so their two levels are taken off the
  // allowed depth here.
  r.rewind(at, JsonPull::kMaxDepth - 2);  // inside the event and its delta
  if (r.peek() != '"') return std::nullopt;
  r.read_string(delta.text);
  // The two braces must follow the text directly. A comma with a further member gives nullopt.
  for (int i = 0; i < 2; ++i) {
    if (r.peek() != '}') return std::nullopt;
    r.eat();
  }
  // Leftover text throws, which read_common_delta turns into nullopt.
  r.expect_end();
  return delta;
}

}  // namespace

std::optional<CommonDelta> read_common_delta(std::string_view payload, base::TextUtf8 utf8) {
  try {
    // A nullopt moves on to the freer reading below. A JsonError goes straight to the handler, as
    // text that is broken here would not read there either.
    if (std::optional<CommonDelta> written = read_written_delta(payload, utf8)) return written;
    JsonPull r(payload, utf8);
    if (r.peek_ws() != '{') return std::nullopt;
    r.enter();
    r.eat();
    bool first = true;
    std::string scratch;
    if (!r.next_key(first) || !key_is(r, scratch, "type")) return std::nullopt;
    r.expect_colon();
    if (!tag_is(r, scratch, "content_block_delta")) return std::nullopt;
    bool have_index = false;
    std::optional<CommonDelta> delta;
    while (r.next_key(first)) {
      const std::string_view key = r.read_string_view(scratch);
      if (key == "type") return std::nullopt;
      // Both tests are made before the value is read: the key may lie in `scratch`, which the
      // delta's reader overwrites.
      const bool is_index = key == "index";
      const bool is_delta = key == "delta";
      r.expect_colon();
      if (is_index) {
        const int c = r.peek_ws();
        // Declines -1 and null by their first character; 1.5 passes this test and is turned away
        // by the number's kind. The index itself is not kept, only the fact that it was there.
        if (have_index || c < '0' || c > '9') return std::nullopt;
        if (r.read_number().kind != base::JsonNumber::Kind::Unsigned) return std::nullopt;
        have_index = true;
      } else if (is_delta) {
        if (delta) return std::nullopt;
        // A delta of another kind, such as thinking_delta, comes back empty and ends the quick
        // reading.
        delta = read_common_delta_body(r, scratch);
        if (!delta) return std::nullopt;
      } else {
        r.skip_value();
      }
    }
    r.end_object();
    r.leave();
    r.expect_end();
    if (!have_index) return std::nullopt;
    // Still empty when the payload had no "delta", so that case also goes to the general reader.
    return delta;
  } catch (const base::JsonError&) {
    // The error is dropped on purpose: the general reader starts over on the same payload and
    // reports it in its own words.
    return std::nullopt;
  }
}

}  // namespace tolvo::llm::anthropic
