#pragma once
// Events packed for one crossing into JavaScript. Building each event object through Node-API
// cost the host's thread a dozen calls per event; a batch instead carries all its events' texts
// as one string and everything else as 32-bit codes, and a small JavaScript function builds the
// objects from them. The packing happens on the thread that produces the events.
//
// Codes, per event: the type's number, a mask of the fields present (bit i for field i of
// event_fields()), then one code per present field in that order: a text's length in UTF-16
// units (the texts follow one another in the batch's string), a count's value, or a flag's 0/1.

#include "core/event.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::napi {

enum class FieldKind : std::uint32_t { Text = 0, Count = 1, Flag = 2 };

struct EventField {
  const char* key;  // the JavaScript property name
  FieldKind kind;
};

// The record's fields in the order their keys are set on the object.
std::span<const EventField> event_fields();

// An event whose only field is one text (a text delta, a piece of thinking): most of a reply's
// events, packed straight from the event, as its record would be, without building the record.
struct TextEvent {
  std::uint8_t type = 0;  // the type's number
  std::size_t field = 0;  // the text's field, by its place in event_fields()
  std::string_view text;
};
// None for every other kind of event.
std::optional<TextEvent> text_event(const core::AgentEvent& event);

class EventBatch {
 public:
  // Bounds of one batch: a host that keeps one text of it keeps the whole string alive.
  static constexpr std::size_t kMaxEvents = 1024;
  static constexpr std::size_t kMaxUnits = std::size_t{256} << 10;

  // Whether the event fits in this batch: a batch holding events already takes no event that
  // would take it past its bounds (so an oversized event travels alone).
  bool takes(const core::JsAgentEventRecord& record) const noexcept;
  bool takes(const TextEvent& event) const noexcept;
  void add(const core::JsAgentEventRecord& record);
  void add(const TextEvent& event);

  std::size_t events() const noexcept { return events_; }
  const std::vector<std::uint32_t>& codes() const noexcept { return codes_; }
  // The texts, ASCII (one byte a unit) until the first text that is not, UTF-16 from then on.
  bool wide() const noexcept { return wide_; }
  const std::string& narrow_text() const noexcept { return narrow_; }
  const std::u16string& wide_text() const noexcept { return wide16_; }

 private:
  bool takes_bytes(std::size_t text_bytes) const noexcept;
  std::uint32_t put_text(std::string_view text);
  void widen();

  std::size_t events_ = 0;
  std::size_t units_ = 0;
  std::vector<std::uint32_t> codes_;
  bool wide_ = false;
  std::string narrow_;
  std::u16string wide16_;
};

}  // namespace tolvo::napi
