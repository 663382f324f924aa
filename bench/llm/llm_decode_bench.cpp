// Reply-stream decoding speed.
//
// The transcript is a long Anthropic reply: text blocks streamed in small deltas (with non-ASCII
// text, quotes and line breaks to escape) and tool calls whose input arrives as JSON fragments,
// over 20 MB of delta text in all. The body is fed to the decoder in 16 KiB reads, as a transfer
// would deliver it, and every item is built as the agent would receive it.
//
// Before timing, both decoders' output is checked against what the generator wrote: the number
// of text deltas, tool calls and argument fragments, and the bytes of text and of arguments.
//
// The floor is the JSON library's event parse of each event's data payload with a handler that
// does nothing: reading the text and no more, where any decoder must also build its items. The
// tree-building parse is reported beside it. Prints MB/s figures and, last,
// "llm_decode_ratio <x>": the best Anthropic decode time divided by the best floor time.

#include "llm/anthropic_decoder.hpp"
#include "llm/openai_decoder.hpp"
#include "llm/sse_framer.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

namespace {

using OJson = nlohmann::ordered_json;
using tolvo::bench::XorShift64;

constexpr std::size_t kDeltaBytes = std::size_t{22} << 20;
constexpr std::size_t kRead = 16 * 1024;

const char* const kWords[] = {"the", "function", "returns", "a", "value", "when", "config", "is", "missing",
                              "we", "should", "update", "test", "file", "path", "error", "handler", "stream",
                              "caf\xC3\xA9", "na\xC3\xAFve", "\xE2\x80\x94", "\xE2\x82\xAC" "5", "\xF0\x9F\x9A\x80",
                              "\"quoted\"", "back\\slash", "tab\there", "line\n", "x = y;", "{}", "<T>"};

std::string words(XorShift64& rng, std::size_t n) { return tolvo::bench::random_words(rng, kWords, n); }

// What a decoder yields, counted; the generator counts what it wrote the same way.
struct Tally {
  std::size_t text_deltas = 0, text_bytes = 0;
  std::size_t tool_starts = 0, tool_fragments = 0, argument_bytes = 0, tool_ends = 0;
  std::size_t other = 0;  // errors and anything unexpected
  friend bool operator==(const Tally&, const Tally&) = default;
};

struct Transcript {
  std::string anthropic;                     // the whole event-stream body
  std::vector<std::string> payloads;         // its events' data, one each
  // The same content as chat-completion chunks. A reply of that kind holds at most
  // kMaxToolCalls calls, so the calls are spread over several replies, decoded one after another.
  std::vector<std::string> openai{std::string()};
  std::vector<std::string> openai_payloads;  // their data, one each
  std::size_t openai_bytes = 0;
  std::size_t delta_bytes = 0;
  Tally expected;
};

void event(Transcript& t, const char* name, const OJson& data) {
  std::string payload = data.dump();
  t.anthropic += "event: ";
  t.anthropic += name;
  t.anthropic += "\ndata: ";
  t.anthropic += payload;
  t.anthropic += "\n\n";
  t.payloads.push_back(std::move(payload));
}

void openai_chunk(Transcript& t, OJson delta, const OJson& finish = nullptr) {
  OJson chunk = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"},
                 {"choices", OJson::array({OJson{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
  std::string payload = chunk.dump();
  t.openai.back() += "data: ";
  t.openai.back() += payload;
  t.openai.back() += "\n\n";
  t.openai_payloads.push_back(std::move(payload));
}

Transcript& transcript() {
  static Transcript t = [] {
    Transcript t;
    XorShift64 rng(0x9E3779B97F4A7C15ULL);
    event(t, "message_start",
          OJson{{"type", "message_start"},
                {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude"},
                             {"content", OJson::array()}, {"stop_reason", nullptr},
                             {"usage", {{"input_tokens", 1200}, {"output_tokens", 1}}}}}});
    std::uint64_t index = 0;
    std::uint64_t tool_index = 0;  // within the current chat-completion reply
    while (t.delta_bytes < kDeltaBytes) {
      // A text block of small deltas.
      event(t, "content_block_start",
            OJson{{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
      for (std::size_t n = 20 + rng.below(60); n > 0; --n) {
        std::string text = words(rng, 1 + rng.below(12));
        t.delta_bytes += text.size();
        ++t.expected.text_deltas;
        t.expected.text_bytes += text.size();
        event(t, "content_block_delta",
              OJson{{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
        openai_chunk(t, OJson{{"content", text}});
        if (rng.below(50) == 0) event(t, "ping", OJson{{"type", "ping"}});
      }
      event(t, "content_block_stop", OJson{{"type", "content_block_stop"}, {"index", index}});
      ++index;

      // A tool call writing a file, its input cut into fragments.
      const std::string id = "toolu_01" + std::to_string(rng.next() % 1000000000000ULL);
      std::string content;
      for (std::size_t n = 50 + rng.below(400); n > 0; --n) content += words(rng, 1 + rng.below(10)) + "\n";
      const std::string input =
          OJson{{"file_path", "/work/project/src/module_" + std::to_string(index) + ".cpp"}, {"content", content}}.dump();
      event(t, "content_block_start",
            OJson{{"type", "content_block_start"},
                  {"index", index},
                  {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", "write"}, {"input", OJson::object()}}}});
      ++t.expected.tool_starts;
      ++t.expected.tool_ends;
      OJson call = {{"index", tool_index}, {"id", id}, {"type", "function"}, {"function", {{"name", "write"}, {"arguments", ""}}}};
      openai_chunk(t, OJson{{"tool_calls", OJson::array({call})}});
      for (std::size_t at = 0; at < input.size();) {
        std::size_t len = std::min(input.size() - at, 20 + rng.below(300));
        // Fragments are strings of their own: they end on character boundaries.
        while (at + len < input.size() && (static_cast<unsigned char>(input[at + len]) & 0xC0) == 0x80) ++len;
        const std::string fragment = input.substr(at, len);
        at += len;
        t.delta_bytes += fragment.size();
        ++t.expected.tool_fragments;
        t.expected.argument_bytes += fragment.size();
        event(t, "content_block_delta",
              OJson{{"type", "content_block_delta"},
                    {"index", index},
                    {"delta", {{"type", "input_json_delta"}, {"partial_json", fragment}}}});
        openai_chunk(t, OJson{{"tool_calls", OJson::array({OJson{{"index", tool_index}, {"function", {{"arguments", fragment}}}}})}});
      }
      event(t, "content_block_stop", OJson{{"type", "content_block_stop"}, {"index", index}});
      ++index;
      if (++tool_index == tolvo::llm::openai::OpenAIStreamDecoder::kMaxToolCalls) {
        openai_chunk(t, OJson::object(), "tool_calls");
        t.openai.back() += "data: [DONE]\n\n";
        t.openai.emplace_back();
        tool_index = 0;
      }
    }
    event(t, "message_delta",
          OJson{{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}, {"stop_sequence", nullptr}}},
                {"usage", {{"output_tokens", 500000}}}});
    event(t, "message_stop", OJson{{"type", "message_stop"}});
    openai_chunk(t, OJson::object(), "tool_calls");
    t.openai.back() += "data: [DONE]\n\n";
    for (const auto& reply : t.openai) t.openai_bytes += reply.size();
    return t;
  }();
  return t;
}

std::size_t bytes_of(const std::vector<std::string>& payloads) {
  std::size_t n = 0;
  for (const auto& p : payloads) n += p.size();
  return n;
}

void count(Tally& tally, const tolvo::llm::LlmStreamItem& item) {
  using tolvo::llm::LlmEvent;
  const LlmEvent* e = std::get_if<LlmEvent>(&item);
  if (!e) {
    ++tally.other;
  } else if (const auto* text = e->get_if<LlmEvent::TextDelta>()) {
    ++tally.text_deltas;
    tally.text_bytes += text->text.size();
  } else if (e->is<LlmEvent::ToolUseStart>()) {
    ++tally.tool_starts;
  } else if (const auto* fragment = e->get_if<LlmEvent::ToolUseDelta>()) {
    // A call's opening chunk may carry empty arguments; only fragments with text count.
    if (!fragment->partial_json.empty()) ++tally.tool_fragments;
    tally.argument_bytes += fragment->partial_json.size();
  } else if (e->is<LlmEvent::ToolUseEnd>()) {
    ++tally.tool_ends;
  } else if (!e->is<LlmEvent::Usage>()) {
    ++tally.other;
  }
}

template <class Decoder>
Tally tally_of(const std::string& body) {
  Decoder decoder;
  std::vector<tolvo::llm::LlmStreamItem> items;
  Tally tally;
  for (std::size_t at = 0; at < body.size(); at += kRead) {
    items.clear();
    decoder.feed(std::string_view(body).substr(at, kRead), items);
    for (const auto& item : items) count(tally, item);
  }
  return tally;
}

std::string describe(const Tally& t) {
  return "text " + std::to_string(t.text_deltas) + "/" + std::to_string(t.text_bytes) + " B, tools " +
         std::to_string(t.tool_starts) + "+" + std::to_string(t.tool_fragments) + "/" +
         std::to_string(t.argument_bytes) + " B+" + std::to_string(t.tool_ends) + ", other " + std::to_string(t.other);
}

// The JSON library reading the text and nothing more.
struct NoOpSax {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }
};

void sax_parse_all(benchmark::State& state, const std::vector<std::string>& payloads) {
  for (auto _ : state) {
    for (const auto& p : payloads) {
      NoOpSax sax;
      if (!nlohmann::json::sax_parse(p, &sax)) state.SkipWithError("payload did not parse");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(payloads)));
}

void BM_SaxFloor(benchmark::State& state) { sax_parse_all(state, transcript().payloads); }
BENCHMARK(BM_SaxFloor)->Unit(benchmark::kMillisecond);

void BM_OpenAISaxFloor(benchmark::State& state) { sax_parse_all(state, transcript().openai_payloads); }
BENCHMARK(BM_OpenAISaxFloor)->Unit(benchmark::kMillisecond);

template <class Decoder>
std::size_t decode_all(const std::string& body) {
  Decoder decoder;
  std::vector<tolvo::llm::LlmStreamItem> items;
  std::size_t count = 0;
  for (std::size_t at = 0; at < body.size(); at += kRead) {
    items.clear();
    decoder.feed(std::string_view(body).substr(at, kRead), items);
    count += items.size();
    benchmark::DoNotOptimize(items.data());
  }
  return count;
}

void BM_NlohmannParse(benchmark::State& state) {
  const auto& payloads = transcript().payloads;
  for (auto _ : state) {
    for (const auto& p : payloads) {
      auto j = nlohmann::json::parse(p);
      benchmark::DoNotOptimize(j);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes_of(transcript().payloads)));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_AnthropicDecode(benchmark::State& state) {
  const auto& body = transcript().anthropic;
  std::size_t items = 0;
  for (auto _ : state) items = decode_all<tolvo::llm::anthropic::AnthropicStreamDecoder>(body);
  state.counters["items"] = static_cast<double>(items);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AnthropicDecode)->Unit(benchmark::kMillisecond);

void BM_OpenAIDecode(benchmark::State& state) {
  const auto& replies = transcript().openai;
  std::size_t items = 0;
  for (auto _ : state) {
    items = 0;
    for (const auto& body : replies) items += decode_all<tolvo::llm::openai::OpenAIStreamDecoder>(body);
  }
  state.counters["items"] = static_cast<double>(items);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * transcript().openai_bytes));
}
BENCHMARK(BM_OpenAIDecode)->Unit(benchmark::kMillisecond);

void BM_SseFraming(benchmark::State& state) {
  const auto& body = transcript().anthropic;
  for (auto _ : state) {
    tolvo::llm::SseProcessor sse;
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < body.size(); at += kRead) {
      sse.feed(
          std::string_view(body).substr(at, kRead),
          [&](std::string_view data, std::optional<std::string_view>) { bytes += data.size(); },
          [](tolvo::llm::LlmError) {});
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SseFraming)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using tolvo::bench::mb_per_s;
  using tolvo::bench::print_figure;
  const Transcript& t = transcript();
  if (!tolvo::bench::init_benchmarks(argc, argv)) return 1;
  // Timing a decoder that drops or mangles items would measure nothing.
  const Tally anthropic_got = tally_of<tolvo::llm::anthropic::AnthropicStreamDecoder>(t.anthropic);
  Tally openai_got;
  for (const auto& reply : t.openai) {
    const Tally part = tally_of<tolvo::llm::openai::OpenAIStreamDecoder>(reply);
    openai_got.text_deltas += part.text_deltas;
    openai_got.text_bytes += part.text_bytes;
    openai_got.tool_starts += part.tool_starts;
    openai_got.tool_fragments += part.tool_fragments;
    openai_got.argument_bytes += part.argument_bytes;
    openai_got.tool_ends += part.tool_ends;
    openai_got.other += part.other;
  }
  for (const auto& [name, got] : {std::pair{"anthropic", anthropic_got}, std::pair{"openai", openai_got}}) {
    if (got != t.expected) {
      std::fprintf(stderr, "%s decoder: got %s, the generator wrote %s\n", name, describe(got).c_str(),
                   describe(t.expected).c_str());
      return 1;
    }
  }
  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(recorder, "llm",
                                                 {"BM_SaxFloor", "BM_NlohmannParse", "BM_AnthropicDecode",
                                                  "BM_OpenAIDecode", "BM_SseFraming", "BM_OpenAISaxFloor"});
  if (!best) return 1;
  const double floor = (*best)[0], parse = (*best)[1], anthropic = (*best)[2], openai = (*best)[3],
               framing = (*best)[4], openai_floor = (*best)[5];
  print_figure("llm_transcript_mb", static_cast<double>(t.anthropic.size()) / 1e6, 1);
  print_figure("llm_delta_text_mb", static_cast<double>(t.delta_bytes) / 1e6, 1);
  print_figure("llm_sse_framing_mb_per_s", mb_per_s(t.anthropic.size(), framing), 0);
  print_figure("llm_anthropic_decode_mb_per_s", mb_per_s(t.anthropic.size(), anthropic), 0);
  print_figure("llm_openai_decode_mb_per_s", mb_per_s(t.openai_bytes, openai), 0);
  print_figure("llm_nlohmann_payload_parse_mb_per_s", mb_per_s(bytes_of(t.payloads), parse), 0);
  print_figure("llm_nlohmann_sax_floor_mb_per_s", mb_per_s(bytes_of(t.payloads), floor), 0);
  print_figure("llm_decode_vs_tree_parse_ratio", anthropic / parse, 3);
  print_figure("llm_openai_decode_ratio", openai / openai_floor, 3);
  print_figure("llm_decode_ratio", anthropic / floor, 3);
  return 0;
}
