// The direct readers of the common payloads against the general readers: on tricky payloads,
// on generated ones and on every cut of the common shapes, whatever a direct reader yields the
// general reader yields too; and a decoder that takes the direct path gives the items the
// general path alone gives.

#include "llm/anthropic_decoder.hpp"
#include "llm/sse_framer.hpp"

#include "base/utf8.hpp"
#include "decode_helpers.hpp"
#include "direct_reader_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tolvo::llm;
using namespace tolvo::llm::test;
using tolvo::base::TextUtf8;

namespace {

// Agreement in both modes of the UTF-8 check (the second only for text that is valid UTF-8).
void expect_agreement(const std::string& payload, bool anthropic) {
  auto disagreement = [&](TextUtf8 utf8) {
    return anthropic ? anthropic_disagreement(payload, utf8) : openai_disagreement(payload, utf8);
  };
  EXPECT_EQ(disagreement(TextUtf8::Unchecked), "") << payload;
  if (tolvo::base::is_valid_utf8(payload)) {
    EXPECT_EQ(disagreement(TextUtf8::Valid), "") << payload;
  }
}

bool anthropic_direct(const std::string& payload) {
  return anthropic::read_common_delta(payload).has_value();
}

bool openai_direct(const std::string& payload) { return openai::read_content_chunk(payload).has_value(); }

const std::string kText = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})";
const std::string kJson =
    R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"p\":"}})";
const std::string kChunk =
    R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"Hi"},"logprobs":null,"finish_reason":null}],"usage":null})";

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::size_t below(std::size_t n) {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<std::size_t>(s_ % n);
  }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t s_;
};

// String bodies (between the quotes) that a reader may take, or must refuse, in many ways.
const std::string kStrings[] = {
    "", "Hi", "a\\nb", "\\\"q\\\"", "\\\\", "\\/", "\\u00e9", "\\ud83d\\ude00", "\\ud83d", "\\udc00", "\\ud83dx",
    "\\ud83d\\u0041", "\\x", "\\u12", "\\u00G0", "caf\xC3\xA9", "\xF0\x9F\x9A\x80", "\xFF", "\xC3", "\xED\xA0\x80",
    "\xC0\xAF", "\x01", "\t", "\\u0000", "\\b\\f\\r\\t",
    "{\\\"file_path\\\":\\\"/w/a.cpp\\\",\\\"content\\\":\\\"x = \\\\\\\"y\\\\\\\";\\\\n\\\"}",
    std::string(40, 'z') + "\\n" + std::string(300, 'y') + "\\u00e9" + std::string(20, 'x'),
};
const char* const kValues[] = {"0", "7", "-0", "-1", "1.0", "1e2", "01", "18446744073709551615",
                               "18446744073709551616", "\"0\"", "null", "true", "[]", "{}", "[1,{\"a\":[null]}]",
                               "{\"type\":\"x\"}", "\"s\"", "nul", "[1,]", "1e999"};
const char* const kSpace[] = {"", "", "", " ", "\n", "\t ", "\r\n"};

// A generated member list, serialised in the order given, with white space between tokens.
struct Obj {
  std::vector<std::pair<std::string, std::string>> members;  // key text (quoted), value text
  std::string text(Rng& rng) const {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += ",";
      out += rng.pick(kSpace) + members[i].first + rng.pick(kSpace) + ":" + rng.pick(kSpace) + members[i].second +
             rng.pick(kSpace);
    }
    return out + "}";
  }
};

std::string quoted(const std::string& body) { return "\"" + body + "\""; }

// Shuffles, repeats or drops members, adds unknown ones, spells keys with escapes.
void mutate(Obj& o, Rng& rng) {
  const std::size_t n = rng.below(4);
  for (std::size_t k = 0; k < n; ++k) {
    switch (rng.below(6)) {
      case 0:
        if (o.members.size() > 1) std::swap(o.members[rng.below(o.members.size())], o.members[rng.below(o.members.size())]);
        break;
      case 1:
        if (!o.members.empty()) o.members.push_back(o.members[rng.below(o.members.size())]);
        break;
      case 2:
        if (!o.members.empty()) o.members.erase(o.members.begin() + static_cast<std::ptrdiff_t>(rng.below(o.members.size())));
        break;
      case 3: o.members.insert(o.members.begin() + static_cast<std::ptrdiff_t>(rng.below(o.members.size() + 1)), {"\"x\"", rng.pick(kValues)}); break;
      case 4:
        if (!o.members.empty()) {
          std::string& key = o.members[rng.below(o.members.size())].first;
          if (key.size() > 2) key = "\"\\u00" + std::string(key[1] == 't' ? "74" : "6" + std::string(1, key[1] == 'd' ? '4' : '9')) + key.substr(2);
        }
        break;
      default:
        if (!o.members.empty()) o.members[rng.below(o.members.size())].second = rng.pick(kValues);
        break;
    }
  }
}

std::string anthropic_payload(Rng& rng) {
  static const char* const kTypes[] = {"text_delta", "input_json_delta", "thinking_delta", "bogus", "text"};
  static const char* const kMembers[] = {"text", "partial_json", "thinking"};
  const std::size_t t = rng.below(5);
  Obj delta{{{"\"type\"", quoted(kTypes[t])}, {quoted(t < 3 ? kMembers[t] : rng.pick(kMembers)), quoted(rng.pick(kStrings))}}};
  if (rng.below(3) == 0) mutate(delta, rng);
  static const char* const kEvents[] = {"content_block_delta", "content_block_delta", "content_block_delta",
                                        "content_block_start", "ping"};
  Obj event{{{"\"type\"", quoted(rng.pick(kEvents))}, {"\"index\"", rng.below(4) ? "0" : rng.pick(kValues)},
             {"\"delta\"", delta.text(rng)}}};
  if (rng.below(3) == 0) mutate(event, rng);
  std::string payload = rng.pick(kSpace) + event.text(rng) + rng.pick(kSpace);
  if (rng.below(10) == 0) payload.resize(rng.below(payload.size() + 1));
  if (rng.below(20) == 0) payload += rng.pick(kValues);
  return payload;
}

std::string openai_payload(Rng& rng) {
  Obj delta{{{"\"content\"", rng.below(8) ? quoted(rng.pick(kStrings)) : rng.pick(kValues)}}};
  if (rng.below(6) == 0) delta.members.push_back({"\"role\"", "\"assistant\""});
  if (rng.below(8) == 0) delta.members.push_back({"\"tool_calls\"", rng.below(2) ? "null" : "[]"});
  if (rng.below(3) == 0) mutate(delta, rng);
  Obj choice{{{"\"index\"", "0"}, {"\"delta\"", delta.text(rng)}, {"\"finish_reason\"", rng.below(5) ? "null" : "\"stop\""}}};
  if (rng.below(3) == 0) mutate(choice, rng);
  std::string choices = "[" + choice.text(rng);
  if (rng.below(10) == 0) choices += "," + choice.text(rng);
  choices += "]";
  if (rng.below(15) == 0) choices = rng.below(2) ? "[]" : "null";
  Obj chunk{{{"\"id\"", rng.below(6) ? "\"chatcmpl-1\"" : rng.pick(kValues)}, {"\"choices\"", choices}}};
  if (rng.below(4) == 0) chunk.members.push_back({"\"usage\"", rng.below(2) ? "null" : "{\"prompt_tokens\":1}"});
  if (rng.below(3) == 0) mutate(chunk, rng);
  std::string payload = rng.pick(kSpace) + chunk.text(rng) + rng.pick(kSpace);
  if (rng.below(10) == 0) payload.resize(rng.below(payload.size() + 1));
  if (rng.below(20) == 0) payload += rng.pick(kValues);
  return payload;
}

}  // namespace

TEST(DirectReaders, TrickyPayloadsAgreeWithTheGeneralReaders) {
  struct Case {
    std::string payload;
    bool anthropic;
    bool direct;  // whether the direct reader takes it
  };
  const std::vector<Case> cases = {
      {kText, true, true},
      {kJson, true, true},
      {" \n" + kText + "\t ", true, true},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x","extra":[1]},"index":3,"more":{}})", true, true},
      // Escapes, surrogate pairs and non-ASCII text come out as the general reader decodes them.
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\"b\\c\u00e9\ud83d\ude00\n\/"}})", true, true},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"caf\xC3\xA9\"}}", true, true},
      // Keys spelled with escapes are the same keys.
      {R"({"\u0074ype":"content_block_delta","index":0,"delta":{"type":"text_\u0064elta","text":"x"}})", true, true},
      // The payload as the service writes it, and near misses of that form.
      {R"({"type":"content_block_delta","index":18446744073709551615,"delta":{"type":"text_delta","text":"x"}})", true, true},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"x"}} )", true, true},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"x"} })", true, true},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"x","y":[]}})", true, true},
      {R"({"type":"content_block_delta","index":07,"delta":{"type":"text_delta","text":"x"}})", true, false},
      {R"({"type":"content_block_delta","index":18446744073709551616,"delta":{"type":"text_delta","text":"x"}})", true, false},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"x"}}})", true, false},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"x}})", true, false},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":1}})", true, false},
      // What the direct reader leaves to the general one.
      {R"({"index":0,"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"text":"x","type":"text_delta"}})", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"x"}})", true, false},
      {R"({"type":"content_block_delta","index":-0,"delta":{"type":"text_delta","text":"x"}})", true, false},
      {R"({"type":"content_block_delta","index":0,"index":1,"delta":{"type":"text_delta","text":"x"}})", true, false},
      {R"({"type":"content_block_delta","type":"ping","index":0,"delta":{"type":"text_delta","text":"x"}})", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x","text":"y"}})", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":null}})", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})", true, false},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud83d"}})", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}} x)", true, false},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"},"x":[1,]})", true, false},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\xFF\"}}", true, false},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\x01\"}}", true, false},
      {kChunk, false, true},
      {R"({"choices":[{"delta":{"content":"x"}}]})", false, true},
      {R"({"choices":[{"delta":{"role":"assistant","content":""}}]})", false, true},
      {R"({"choices":[{"delta":{"content":"a\u00e9\n"},"finish_reason":null}],"id":null})", false, true},
      {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"stop"}]})", false, false},
      {R"({"choices":[{"delta":{"content":"x","tool_calls":null}}]})", false, false},
      {R"({"choices":[{"delta":{"content":null}}]})", false, false},
      {R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":1}})", false, false},
      {R"({"choices":[{"delta":{"content":"x"}},{"delta":{"content":"y"}}]})", false, false},
      {R"({"choices":[]})", false, false},
      {R"({"choices":[{"delta":{"content":"x","content":"y"}}]})", false, false},
      {R"({"choices":[{"delta":{"content":"x"}}],"choices":[]})", false, false},
      {R"({"choices":[{"delta":{"content":"x"}}],"id":5})", false, false},
      {R"({"error":{"message":"m"}})", false, false},
  };
  for (const Case& c : cases) {
    expect_agreement(c.payload, c.anthropic);
    EXPECT_EQ(c.anthropic ? anthropic_direct(c.payload) : openai_direct(c.payload), c.direct) << c.payload;
  }
}

TEST(DirectReaders, EveryCutOfTheCommonShapesAgrees) {
  for (const std::string& payload : {kText, kJson, kChunk}) {
    const bool anthropic = payload != kChunk;
    for (std::size_t at = 0; at <= payload.size(); ++at) expect_agreement(payload.substr(0, at), anthropic);
  }
}

TEST(DirectReaders, GeneratedPayloadsAgree) {
  Rng rng(0x5EED1234ABCDULL);
  std::size_t taken[2] = {0, 0};
  constexpr std::size_t kRounds = 20000;
  for (std::size_t i = 0; i < kRounds; ++i) {
    const std::string a = anthropic_payload(rng);
    expect_agreement(a, true);
    if (anthropic_direct(a)) ++taken[0];
    const std::string o = openai_payload(rng);
    expect_agreement(o, false);
    if (openai_direct(o)) ++taken[1];
    if (HasFailure()) break;
  }
  // The generator reaches both sides of each reader.
  EXPECT_GT(taken[0], kRounds / 20);
  EXPECT_LT(taken[0], kRounds / 2);
  EXPECT_GT(taken[1], kRounds / 20);
  EXPECT_LT(taken[1], kRounds / 2);
}

// The decoder, which reads common payloads directly, gives what reading every payload with the
// general reader gives, at every cut of the body, however its data fields are spelled.
TEST(DirectReaders, TheDecoderGivesWhatTheGeneralPathGives) {
  Rng rng(42);
  const std::string start =
      "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_use\",\"id\":\"t\","
      "\"name\":\"n\",\"input\":{}}}\n\n";
  const std::string stop = "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
  // The value starts after the one blank that may follow the colon: a tab or a second blank
  // stays before the payload. `plain` spells every field "data: ".
  const char* const kField[] = {"data: ", "data: ", "data:", "data:\t", "data:  "};
  const char* const kEnd[] = {"\n\n", "\n\n", "\r\n\r\n"};
  std::string body = start;
  std::string plain = start;
  for (int i = 0; i < 60; ++i) {
    const char* field = rng.pick(kField);
    const std::string payload = anthropic_payload(rng);
    body += field + payload + rng.pick(kEnd);
    plain += "data: " + payload + "\n\n";
  }
  // What the decoder frames is decoded text.
  body = tolvo::base::utf8_lossy(body + stop);
  plain = tolvo::base::utf8_lossy(plain + stop);

  auto general_path = [](const std::string& text) {
    std::vector<LlmStreamItem> items;
    SseProcessor sse;
    std::optional<ToolCallParser> parser;
    bool in_thinking = false;
    std::optional<std::uint64_t> start_input_tokens;
    bool stopped = false;
    for (SseItem& item : sse.process_chunk(text)) {
      if (stopped) break;
      if (auto* error = std::get_if<LlmError>(&item)) {
        items.emplace_back(std::move(*error));
        continue;
      }
      auto r = anthropic::parse_sse_event(std::get<SseEvent>(item).data, parser, in_thinking, &start_input_tokens, &stopped);
      if (auto* e = std::get_if<LlmEvent>(&r)) items.emplace_back(std::move(*e));
      if (auto* e = std::get_if<LlmError>(&r)) items.emplace_back(std::move(*e));
    }
    return describe_all(items);
  };
  const std::vector<std::string> want = general_path(body);
  // Every spelling is read: the items are those of the plain body, but for the columns that
  // the reader's error texts name.
  const std::vector<std::string> want_plain = general_path(plain);
  ASSERT_EQ(want.size(), want_plain.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!want[i].starts_with("LlmError(")) {
      EXPECT_EQ(want[i], want_plain[i]);
    }
  }
  auto make = [] { return std::make_unique<anthropic::AnthropicStreamDecoder>(); };
  EXPECT_EQ(describe_all(decode_whole(make, body)), want);
  for (std::size_t at = 0; at <= body.size(); at += 7) {
    ASSERT_EQ(describe_all(decode_split(make, body, at)), want) << "cut at " << at;
  }
}
