// libFuzzer target over both reply streams: any body, fed whole, cut in two where the fuzzer says
// (the first byte) and byte by byte, yields the same items. Built only on demand, after a build of
// the libraries in build/:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DASIO_HAS_STD_ALIGNED_ALLOC=1 \
//     -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1 -Isrc -Itests tests/fuzz/reply_stream_fuzz.cpp \
//     src/llm/{anthropic_decoder,openai_decoder,sse_framer,anthropic_payload,openai_chunk,tool_call_parser}.cpp \
//     src/base/{json,json_pull,json_text,utf8,utf8_blocks}.cpp build/libtolvo_llm.a build/libtolvo_base.a \
//     $(pkg-config --libs re2 libcurl) -lutf8proc -lpthread -o /tmp/reply_stream_fuzz
//   /tmp/reply_stream_fuzz -max_len=4096 -timeout=5

#include "llm/anthropic_decoder.hpp"
#include "llm/openai_decoder.hpp"
#include "unit/llm/decode_helpers.hpp"

#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t at = body.empty() ? 0 : data[0] % (body.size() + 1);
  check([] { return std::make_unique<tolvo::llm::anthropic::AnthropicStreamDecoder>(); }, body, at);
  check([] { return std::make_unique<tolvo::llm::openai::OpenAIStreamDecoder>(); }, body, at);
  return 0;
}
