/*
 * Packs agent events into the codes and the running text of a batch. The list in each_field drives
 * everything: the key table, the count, the mask bits and the order of the codes all come from one
 * walk over it, so they cannot drift apart. An event takes one of two ways in, the full record or
 * the one-text shortcut from text_event, and both end in put_text, which keeps the text and its
 * unit count in step. The takes methods only answer; add does not check the bounds itself, so the
 * caller asks first.
 */
#include "napi/event_batch.hpp"

#include "base/utf8.hpp"

#include <array>
#include <optional>
#include <type_traits>

namespace tolvo::napi {
namespace {

// The one list of the record's fields, in key order: the key table and the packing both come
// from it.
template <class F>
constexpr void each_field(const core::JsAgentEventRecord& r, F&& f) {
  f("content", r.content);
  f("delta", r.delta);
  f("id", r.id);
  f("name", r.name);
  f("input", r.input);
  f("output", r.output);
  f("isError", r.is_error);
  f("inputTokens", r.input_tokens);
  f("outputTokens", r.output_tokens);
  f("cacheReadTokens", r.cache_read_tokens);
  f("cacheCreationTokens", r.cache_creation_tokens);
  f("action", r.action);
  f("suggestion", r.suggestion);
  f("tool", r.tool);
  f("params", r.params);
  f("level", r.level);
  f("summary", r.summary);
  f("message", r.message);
  f("currentTokens", r.current_tokens);
  f("limit", r.limit);
  f("messagesBefore", r.messages_before);
  f("messagesAfter", r.messages_after);
  f("tokensSaved", r.tokens_saved);
}

// Maps a field's C++ type to the code that tells the JavaScript side how to read it; a field of
// another type stops the build at the assertion.
template <class T>
constexpr FieldKind kind_of() {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return FieldKind::Text;
  } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
    return FieldKind::Flag;
  } else {
    static_assert(std::is_same_v<T, std::optional<std::uint32_t>>);
    return FieldKind::Count;
  }
}

// Counts by visiting an empty record, as the visitor runs for absent fields too. The list above
// gives 23, so the highest mask bit in use is bit 22.
constexpr std::size_t kFieldCount = [] {
  std::size_t n = 0;
  each_field(core::JsAgentEventRecord{}, [&](const char*, const auto&) { ++n; });
  return n;
}();
static_assert(kFieldCount <= 32, "the mask of present fields is one code");

const std::array<EventField, kFieldCount> kFields = [] {
  std::array<EventField, kFieldCount> out{};
  std::size_t i = 0;
  each_field(core::JsAgentEventRecord{}, [&](const char* key, const auto& v) {
    out[i++] = EventField{key, kind_of<std::decay_t<decltype(v)>>()};
  });
  return out;
}();

// A field's place in the key order, by its key.
std::size_t field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (key == kFields[i].key) return i;
  }
  return kFields.size();
}

// Looked up by key, so reordering the list moves them along. They must stay below kFields, which
// they read while being initialized.
const std::size_t kDeltaField = field_index("delta");
const std::size_t kContentField = field_index("content");

}  // namespace

std::span<const EventField> event_fields() { return kFields; }

std::optional<TextEvent> text_event(const core::AgentEvent& event) {
  const auto type = static_cast<std::uint8_t>(event.value.index());
  if (const auto* d = event.get_if<core::AgentEvent::TextDelta>()) return TextEvent{type, kDeltaField, d->delta};
  if (const auto* t = event.get_if<core::AgentEvent::Thinking>()) return TextEvent{type, kContentField, t->content};
  return std::nullopt;
}

// An empty batch takes anything, so an oversized event is never stuck. After that the byte count
// stands in for units and may refuse early: "é" counts as 2 here but adds 1 unit.
bool EventBatch::takes_bytes(std::size_t text_bytes) const noexcept {
  if (events_ == 0) return true;
  if (events_ >= kMaxEvents) return false;
  // A text's UTF-8 bytes bound its UTF-16 units, invalid bytes included (each becomes one U+FFFD).
  return units_ + text_bytes <= kMaxUnits;
}

bool EventBatch::takes(const core::JsAgentEventRecord& record) const noexcept {
  std::size_t bytes = 0;
  each_field(record, [&](const char*, const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<std::string>>) {
      if (v) bytes += v->size();
    }
  });
  return takes_bytes(bytes);
}

bool EventBatch::takes(const TextEvent& event) const noexcept { return takes_bytes(event.text.size()); }

// Must write what the record form would. A delta "hi" of type 5 gives the codes 5, 2, 2: the type,
// bit 1 for field 1, and the length.
void EventBatch::add(const TextEvent& event) {
  codes_.push_back(event.type);
  codes_.push_back(std::uint32_t{1} << event.field);
  codes_.push_back(put_text(event.text));
  ++events_;
}

void EventBatch::add(const core::JsAgentEventRecord& record) {
  codes_.push_back(record.type);
  const std::size_t mask_at = codes_.size();
  // Holds the mask's place, since the mask is known only after the walk. With id "ab" and isError
  // true, bits 2 and 6 make 68, and the codes are type, 68, 2, 1.
  codes_.push_back(0);
  std::uint32_t mask = 0;
  std::uint32_t bit = 1;
  each_field(record, [&](const char*, const auto& v) {
    // Presence counts, not content: an empty text still sets its bit and adds a length of 0.
    if (v) {
      mask |= bit;
      using T = std::decay_t<decltype(v)>;
      if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        codes_.push_back(put_text(*v));
      } else {
        codes_.push_back(static_cast<std::uint32_t>(*v));
      }
    }
    // Moves on for absent fields too, keeping bit i on field i.
    bit <<= 1;
  });
  codes_[mask_at] = mask;
  ++events_;
}

// Lengths past 32 bits cannot wrap into a wrong text: JavaScript refuses such a string long
// before, and the batch is then reported as failed.
std::uint32_t EventBatch::put_text(std::string_view text) {
  std::size_t before = 0;
  if (!wide_ && base::is_ascii(text)) {
    before = narrow_.size();
    narrow_.append(text);
  } else {
    widen();
    before = wide16_.size();
    base::append_utf16(wide16_, text);
  }
  // Measured by growth because a text's UTF-16 length can differ from its byte length. Widening
  // leaves units_ right, as the ASCII so far was one unit a byte.
  const std::size_t units = (wide_ ? wide16_.size() : narrow_.size()) - before;
  units_ += units;
  return static_cast<std::uint32_t>(units);
}

void EventBatch::widen() {
  if (wide_) return;
  wide_ = true;
  // A plain copy of each char is enough only because narrow_ holds nothing but ASCII.
  wide16_.assign(narrow_.begin(), narrow_.end());
  narrow_ = std::string();
}

}  // namespace tolvo::napi
