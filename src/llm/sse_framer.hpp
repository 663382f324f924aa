#pragma once
// Server-sent-event framing for the Anthropic reply stream: text in arbitrary pieces in, complete
// events out. The "event" and "data" fields count, each value read after the colon and the one
// blank that may follow it ("data:{...}" and "data: {...}" alike); every other line (comments,
// id, retry, other fields) is ignored. A blank line ends an event, which is delivered only when
// it had data. An unfinished event is never flushed.
//
// One pending event is capped: an event that grows past the cap is reported once as a parse
// error and skipped up to its end, so an endless event cannot exhaust memory.

#include "llm/line_splitter.hpp"
#include "llm/llm_error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvo::llm {

struct SseEvent {
  std::string data;                  // the data lines' values joined by line feeds; never empty
  std::optional<std::string> event;  // the last event line's value
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

using SseItem = std::variant<SseEvent, LlmError>;

class SseProcessor {
 public:
  static constexpr std::size_t kDefaultMaxEventBytes = std::size_t{16} << 20;

  explicit SseProcessor(std::size_t max_event_bytes = kDefaultMaxEventBytes)
      : max_event_bytes_(max_event_bytes) {}

  // The events (and overflow errors) this piece of text completes, in order.
  std::vector<SseItem> process_chunk(std::string_view text);

  // The same without copies: on_event(std::string_view data, std::optional<std::string_view> event)
  // and on_error(LlmError) are called in order. The views are valid during the call only.
  template <class OnEvent, class OnError>
  void feed(std::string_view text, OnEvent&& on_event, OnError&& on_error) {
    lines_.feed(text, [&](std::string_view line, bool in_text) { on_line(line, in_text, on_event, on_error); });
    // A data line whose event has not ended yet points into `text`, which goes now.
    if (!data_view_.empty()) {
      data_.assign(data_view_);
      data_view_ = {};
    }
    if (!skipping_ && lines_.pending() + data_.size() + event_size() > max_event_bytes_) {
      overflow(on_error);
      lines_.discard_pending();  // the rest of the unfinished line goes too
    }
  }

 private:
  template <class OnEvent, class OnError>
  void on_line(std::string_view line, bool in_text, OnEvent& on_event, OnError& on_error) {
    if (line.empty()) {
      if (skipping_) {
        skipping_ = false;
      } else if (!data_view_.empty() || !data_.empty()) {
        on_event(data_view_.empty() ? std::string_view(data_) : data_view_,
                 has_event_ ? std::optional<std::string_view>(event_) : std::nullopt);
      }
      data_.clear();
      data_view_ = {};
      has_event_ = false;
      return;
    }
    if (skipping_) return;
    std::string_view value;
    if (sse_field(line, "event: ", value)) {
      event_.assign(value);  // the buffer is kept from event to event
      has_event_ = true;
    } else if (sse_field(line, "data: ", value)) {
      if (data_.empty() && data_view_.empty() && in_text) {
        // The event's only data line, most likely: it is not copied unless more follows.
        data_view_ = value;
      } else {
        if (!data_view_.empty()) {
          data_.assign(data_view_);
          data_view_ = {};
        }
        if (!data_.empty()) data_ += '\n';
        data_.append(value);
      }
    } else {
      return;
    }
    if (data_view_.size() + data_.size() + event_size() > max_event_bytes_) overflow(on_error);
  }

  template <class OnError>
  void overflow(OnError& on_error) {
    on_error(overflow_error());
    data_.clear();
    data_.shrink_to_fit();
    data_view_ = {};
    event_.clear();
    event_.shrink_to_fit();
    has_event_ = false;
    skipping_ = true;
  }

  std::size_t event_size() const { return has_event_ ? event_.size() : 0; }
  LlmError overflow_error() const;

  LineSplitter lines_;
  std::string data_;
  std::string_view data_view_;  // the data instead of data_: a line of the text being fed
  std::string event_;
  bool has_event_ = false;
  bool skipping_ = false;  // inside an event that passed the cap, until its blank line
  std::size_t max_event_bytes_;
};

}  // namespace tolvo::llm
