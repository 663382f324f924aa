// Reply-stream decoding speed.
//
// The transcript is a long Anthropic reply: text blocks streamed in small deltas (with non-ASCII
// text, quotes and line breaks to escape) and tool calls whose input arrives as JSON fragments,
// over 20 MB of delta text in all. The body is fed to the decoder in 16 KiB reads, as a transfer
// would deliver it, and every item is built as the agent would receive it.
//
// The floor is nlohmann::json parsing each event's data payload alone, in the same run. Prints
// MB/s figures and, last, "llm_decode_ratio <x>": the best decode time divided by the best parse
// time.

#include "llm/anthropic_decoder.hpp"
#include "llm/openai_decoder.hpp"
#include "llm/sse_framer.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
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

struct Transcript {
  std::string anthropic;              // the whole event-stream body
  std::vector<std::string> payloads;  // its events' data, one each
  std::string openai;                 // the same reply as chat-completion chunks
  std::size_t delta_bytes = 0;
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
  t.openai += "data: ";
  t.openai += chunk.dump();
  t.openai += "\n\n";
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
    std::uint64_t tool_index = 0;
    while (t.delta_bytes < kDeltaBytes) {
      // A text block of small deltas.
      event(t, "content_block_start",
            OJson{{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
      for (std::size_t n = 20 + rng.below(60); n > 0; --n) {
        std::string text = words(rng, 1 + rng.below(12));
        t.delta_bytes += text.size();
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
      OJson call = {{"index", tool_index}, {"id", id}, {"type", "function"}, {"function", {{"name", "write"}, {"arguments", ""}}}};
      openai_chunk(t, OJson{{"tool_calls", OJson::array({call})}});
      for (std::size_t at = 0; at < input.size();) {
        std::size_t len = std::min(input.size() - at, 20 + rng.below(300));
        // Fragments are strings of their own: they end on character boundaries.
        while (at + len < input.size() && (static_cast<unsigned char>(input[at + len]) & 0xC0) == 0x80) ++len;
        const std::string fragment = input.substr(at, len);
        at += len;
        t.delta_bytes += fragment.size();
        event(t, "content_block_delta",
              OJson{{"type", "content_block_delta"},
                    {"index", index},
                    {"delta", {{"type", "input_json_delta"}, {"partial_json", fragment}}}});
        openai_chunk(t, OJson{{"tool_calls", OJson::array({OJson{{"index", tool_index}, {"function", {{"arguments", fragment}}}}})}});
      }
      event(t, "content_block_stop", OJson{{"type", "content_block_stop"}, {"index", index}});
      ++index;
      ++tool_index;
    }
    event(t, "message_delta",
          OJson{{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}, {"stop_sequence", nullptr}}},
                {"usage", {{"output_tokens", 500000}}}});
    event(t, "message_stop", OJson{{"type", "message_stop"}});
    openai_chunk(t, OJson::object(), "tool_calls");
    t.openai += "data: [DONE]\n\n";
    return t;
  }();
  return t;
}

std::size_t payload_bytes() {
  std::size_t n = 0;
  for (const auto& p : transcript().payloads) n += p.size();
  return n;
}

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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_bytes()));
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
  const auto& body = transcript().openai;
  std::size_t items = 0;
  for (auto _ : state) items = decode_all<tolvo::llm::openai::OpenAIStreamDecoder>(body);
  state.counters["items"] = static_cast<double>(items);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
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
          [&](std::string_view data, const std::optional<std::string>&) { bytes += data.size(); },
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
  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(
      recorder, "llm", {"BM_NlohmannParse", "BM_AnthropicDecode", "BM_OpenAIDecode", "BM_SseFraming"});
  if (!best) return 1;
  const double parse = (*best)[0], anthropic = (*best)[1], openai = (*best)[2], framing = (*best)[3];
  print_figure("llm_transcript_mb", static_cast<double>(t.anthropic.size()) / 1e6, 1);
  print_figure("llm_delta_text_mb", static_cast<double>(t.delta_bytes) / 1e6, 1);
  print_figure("llm_sse_framing_mb_per_s", mb_per_s(t.anthropic.size(), framing), 0);
  print_figure("llm_anthropic_decode_mb_per_s", mb_per_s(t.anthropic.size(), anthropic), 0);
  print_figure("llm_openai_decode_mb_per_s", mb_per_s(t.openai.size(), openai), 0);
  print_figure("llm_nlohmann_payload_parse_mb_per_s", mb_per_s(payload_bytes(), parse), 0);
  print_figure("llm_decode_ratio", anthropic / parse, 3);
  return 0;
}
