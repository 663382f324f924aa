// libFuzzer target over the direct readers of the common reply payloads: whatever they read must
// be what the general readers read (the same text, no complaint). Built only on demand:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -Itests tests/fuzz/direct_reader_fuzz.cpp \
//     src/llm/{anthropic_payload,openai_chunk,payload_count}.cpp src/base/{json,json_pull,json_text,utf8,utf8_blocks}.cpp \
//     -o /tmp/direct_reader_fuzz
//   /tmp/direct_reader_fuzz -dict=tests/fuzz/direct_reader.dict -max_len=4096 -timeout=5

#include "base/utf8.hpp"
#include "unit/llm/direct_reader_check.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void check(const std::string& disagreement, std::string_view payload) {
  if (disagreement.empty()) return;
  std::fprintf(stderr, "%s\n%.*s\n", disagreement.c_str(), static_cast<int>(payload.size()), payload.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvo::base::TextUtf8;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  check(tolvo::llm::test::anthropic_disagreement(payload, TextUtf8::Unchecked), payload);
  check(tolvo::llm::test::openai_disagreement(payload, TextUtf8::Unchecked), payload);
  // What a decoder hands over is decoded text, checked no further.
  if (tolvo::base::is_valid_utf8(payload)) {
    check(tolvo::llm::test::anthropic_disagreement(payload, TextUtf8::Valid), payload);
    check(tolvo::llm::test::openai_disagreement(payload, TextUtf8::Valid), payload);
  }
  return 0;
}
