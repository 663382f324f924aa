#pragma once
// Server-sent-event framing for the Anthropic reply stream: text in arbitrary pieces in, complete
// events out. Lines "event: <name>" and "data: <value>" (one blank after the colon) count; every
// other line (comments, id, retry, "data:" without the blank) is ignored. A blank line ends an
// event, which is delivered only when it had data. An unfinished event is never flushed.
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

  // The same without copies: on_event(std::string_view data, const std::optional<std::string>& event)
  // and on_error(LlmError) are called in order. The views are valid during the call only.
  template <class OnEvent, class OnError>
  void feed(std::string_view text, OnEvent&& on_event, OnError&& on_error) {
    lines_.feed(text, [&](std::string_view line) { on_line(line, on_event, on_error); });
    if (!skipping_ && lines_.pending() + data_.size() + event_size() > max_event_bytes_) {
      overflow(on_error);
      lines_.discard_pending();  // the rest of the unfinished line goes too
    }
  }

 private:
  template <class OnEvent, class OnError>
  void on_line(std::string_view line, OnEvent& on_event, OnError& on_error) {
    if (line.empty()) {
      if (skipping_) {
        skipping_ = false;
      } else if (!data_.empty()) {
        on_event(std::string_view(data_), event_);
      }
      data_.clear();
      event_.reset();
      return;
    }
    if (skipping_) return;
    if (line.size() >= 7 && line.starts_with("event: ")) {
      event_.emplace(line.substr(7));
    } else if (line.size() >= 6 && line.starts_with("data: ")) {
      if (!data_.empty()) data_ += '\n';
      data_.append(line.substr(6));
    } else {
      return;
    }
    if (data_.size() + event_size() > max_event_bytes_) overflow(on_error);
  }

  template <class OnError>
  void overflow(OnError& on_error) {
    on_error(overflow_error());
    data_.clear();
    data_.shrink_to_fit();
    event_.reset();
    skipping_ = true;
  }

  std::size_t event_size() const { return event_ ? event_->size() : 0; }
  LlmError overflow_error() const;

  LineSplitter lines_;
  std::string data_;
  std::optional<std::string> event_;
  bool skipping_ = false;  // inside an event that passed the cap, until its blank line
  std::size_t max_event_bytes_;
};

}  // namespace tolvo::llm
