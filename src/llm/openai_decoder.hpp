#pragma once
// Turns the body of a successful OpenAI-style streaming response into stream items: UTF-8
// decoding across reads, line framing, one chunk per data line ("data:" and its value, after the
// one blank that may follow the colon), tool calls assembled from fragments keyed by index and
// closed (with the usage) when a choice reports a finish reason.
//
// A chunk printed over several data lines of one event is read once its lines, joined by line
// feeds as the event-stream format joins them, make one JSON value (see multiline_data.hpp);
// lines that never do, by the event's end, the body's end or a line that cannot go on with them,
// are read each alone. So a server that sends one chunk per line, with or without blank lines
// between them, is read line by line as each line arrives.
//
// Each tool call is closed once, however often a finish reason repeats; tool-call indexes and
// the bytes of one line and of one call's arguments are bounded.

#include "base/utf8.hpp"
#include "llm/line_splitter.hpp"
#include "llm/multiline_data.hpp"
#include "llm/openai_chunk.hpp"
#include "llm/reply_budget.hpp"
#include "llm/stream_decoder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::llm::openai {

struct ToolCallState {
  SharedText id;  // shared with each fragment's event
  std::string name;
  std::string arguments;
  bool started = false;  // its start has been announced
  bool closed = false;   // its end has been announced
  bool too_large = false;
};

class OpenAIStreamDecoder final : public StreamDecoder {
 public:
  static constexpr std::uint64_t kMaxToolCalls = 128;
  static constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
  static constexpr std::size_t kMaxArgumentBytes = std::size_t{64} << 20;

  struct Options {
    // The official host sends the usage in a chunk of its own after the finish chunk: the
    // Usage item then waits for that chunk (or the end of the body) and is reported once.
    bool usage_after_finish = false;
    // Masked in every log record that carries service text.
    std::string secret;
    std::size_t max_reply_bytes = ReplyBudget::kDefaultMaxBytes;
  };

  OpenAIStreamDecoder() = default;
  explicit OpenAIStreamDecoder(Options options) : options_(std::move(options)), budget_(options_.max_reply_bytes) {}

  void feed(std::string_view bytes, std::vector<LlmStreamItem>& out) override;
  // Reads the lines held for a chunk they did not complete, each alone, then reports a Usage
  // still due.
  void end(std::vector<LlmStreamItem>& out) override;
  // A reply ends at the data value "[DONE]" ("data: [DONE]" or "data:[DONE]"): whatever the body
  // holds after it is not read.
  bool finished() const override { return budget_.spent() || done_; }

 private:
  void handle_line(std::string_view line, std::vector<LlmStreamItem>& out);
  // Reads one chunk's data. `may_begin`: data that is the start of a value, not one, is held for
  // the lines that follow instead of being reported.
  void handle_data(std::string_view data, std::vector<LlmStreamItem>& out, bool may_begin);
  void read_held_lines(std::vector<LlmStreamItem>& out);
  void handle_chunk(StreamChunk chunk, std::vector<LlmStreamItem>& out);
  void handle_fragment(ToolCallDelta& fragment, std::vector<LlmStreamItem>& out);
  void finish(std::vector<LlmStreamItem>& out);
  void report_usage(std::vector<LlmStreamItem>& out);
  std::string masked(std::string text) const;

  Options options_;
  ReplyBudget budget_;

  base::Utf8StreamDecoder utf8_;
  std::string text_scratch_;  // decoded text that could not stay where the body had it
  LineSplitter lines_;
  MultilineData held_{kMaxLineBytes};
  std::vector<ToolCallState> states_;
  std::optional<UsageInfo> usage_;
  bool usage_pending_ = false;   // a finish was seen, its Usage item not yet reported
  bool usage_reported_ = false;  // only with usage_after_finish
  bool done_ = false;
};

}  // namespace tolvo::llm::openai
