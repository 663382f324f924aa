// libFuzzer target over both reply streams: any body, fed whole, cut in two where the fuzzer says
// (the first byte) and byte by byte, then ended, yields the same items. The body, read as one
// text, is also held against the scan that tells when data lines make one JSON value: whole
// exactly when the JSON reader reads a value (or fails on what the value holds, not on its
// syntax), never broken on the way to a text the reader reads, and the same in two pieces. Built
// only on demand, after a build of the libraries in build/:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DASIO_HAS_STD_ALIGNED_ALLOC=1 \
//     -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1 -Isrc -Itests tests/fuzz/reply_stream_fuzz.cpp \
//     src/llm/{anthropic_decoder,openai_decoder,sse_framer,anthropic_payload,openai_chunk,tool_call_parser}.cpp \
//     src/llm/{json_value_scan,multiline_data}.cpp \
//     src/base/{json,json_pull,json_text,utf8,utf8_blocks}.cpp build/libtolvo_llm.a build/libtolvo_base.a \
//     $(pkg-config --libs re2 libcurl) -lutf8proc -lpthread -o /tmp/reply_stream_fuzz
//   /tmp/reply_stream_fuzz -dict=tests/fuzz/reply_stream.dict -max_len=4096 -timeout=5

#include "base/json.hpp"
#include "base/json_pull.hpp"
#include "llm/anthropic_decoder.hpp"
#include "llm/json_value_scan.hpp"
#include "llm/openai_decoder.hpp"
#include "unit/llm/decode_helpers.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

template <class Make>
void check(Make make, std::string_view body, std::size_t at) {
  using namespace tolvo::llm::test;
  const auto whole = describe_all(decode_whole(make, body));
  if (describe_all(decode_split(make, body, at)) != whole) std::abort();
  if (body.size() <= 512 && describe_all(decode_bytewise(make, body)) != whole) std::abort();
}

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void check_scan(std::string_view text, std::size_t at) {
  using tolvo::llm::JsonValueScan;
  JsonValueScan scan;
  const JsonValueScan::State state = scan.feed(text);
  JsonValueScan two;
  two.feed(text.substr(0, at));
  if (two.feed(text.substr(at)) != state) fail("the scan differs in two pieces", text);
  bool reads = true;
  std::string reason;
  try {
    tolvo::base::pull_json(text);
  } catch (const tolvo::base::JsonError& e) {
    reads = false;
    reason = e.reason();
  }
  if (reads) {
    if (state != JsonValueScan::State::Whole) fail("the reader reads a value the scan does not call whole", text);
    JsonValueScan bytewise;
    for (char c : text) {
      if (bytewise.feed(std::string_view(&c, 1)) == JsonValueScan::State::Broken) {
        fail("the scan broke on the way to a value the reader reads", text);
      }
    }
  } else if (state == JsonValueScan::State::Whole) {
    // What the value holds, which the scan leaves to the reader.
    for (std::string_view allowed : {"number out of range", "lone leading surrogate in hex escape",
                                     "lone trailing surrogate in hex escape", "unexpected end of hex escape",
                                     "invalid UTF-8"}) {
      if (reason == allowed) return;
    }
    fail(("the scan calls whole what the reader refuses: " + reason).c_str(), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t at = body.empty() ? 0 : data[0] % (body.size() + 1);
  check([] { return std::make_unique<tolvo::llm::anthropic::AnthropicStreamDecoder>(); }, body, at);
  check([] { return std::make_unique<tolvo::llm::openai::OpenAIStreamDecoder>(); }, body, at);
  check_scan(body, at);
  return 0;
}
