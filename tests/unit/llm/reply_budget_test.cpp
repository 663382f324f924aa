// The size cap of a whole reply, through both services' decoders: a reply that passes it ends
// with exactly one error item, and nothing of the body after it is decoded.

#include "llm/anthropic_decoder.hpp"
#include "llm/openai_decoder.hpp"
#include "llm/reply_budget.hpp"

#include "decode_helpers.hpp"
#include "support/fake_model_server.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace tolvo::llm;
using namespace tolvo::llm::test;
using tolvo::test::ReplyScript;
using tolvo::test::ScriptBlock;

namespace {

struct Service {
  const char* name;
  std::function<std::unique_ptr<StreamDecoder>(std::size_t cap)> make;
  std::function<std::string(const ReplyScript&)> render;
};

const std::vector<Service>& services() {
  static const std::vector<Service> all = {
      {"anthropic",
       [](std::size_t cap) {
         return std::make_unique<anthropic::AnthropicStreamDecoder>(SseProcessor::kDefaultMaxEventBytes, cap);
       },
       [](const ReplyScript& s) { return tolvo::test::anthropic_event_stream(s); }},
      {"openai",
       [](std::size_t cap) {
         openai::OpenAIStreamDecoder::Options options;
         options.max_reply_bytes = cap;
         return std::make_unique<openai::OpenAIStreamDecoder>(std::move(options));
       },
       [](const ReplyScript& s) { return tolvo::test::openai_event_stream(s); }},
  };
  return all;
}

// Decodes the whole body in pieces of `piece` bytes (0: at once), then its end.
std::vector<LlmStreamItem> decode(const Service& service, std::size_t cap, const std::string& body, std::size_t piece,
                                  bool* finished = nullptr) {
  auto decoder = service.make(cap);
  std::vector<LlmStreamItem> items;
  const std::size_t step = piece == 0 ? body.size() : piece;
  for (std::size_t at = 0; at < body.size(); at += step) decoder->feed(std::string_view(body).substr(at, step), items);
  decoder->end(items);
  if (finished) *finished = decoder->finished();
  return items;
}

std::string cap_error(std::size_t cap) {
  return "LlmError(\"Stream interrupted: reply larger than " + std::to_string(cap) +
         " bytes of text, thinking and tool calls\")";
}

std::size_t error_count(const std::vector<LlmStreamItem>& items) {
  std::size_t n = 0;
  for (const auto& item : items) n += std::holds_alternative<LlmError>(item) ? 1 : 0;
  return n;
}

}  // namespace

TEST(ReplyBudget, TextPastTheCapEndsTheReplyWithOneError) {
  ReplyScript script;
  script.blocks = {ScriptBlock::text(std::vector<std::string>(10, "0123456789"))};
  std::vector<std::string> six(6, R"(TextDelta("0123456789"))");
  for (const Service& service : services()) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{37}}) {
      const std::string body = service.render(script);
      bool finished = false;
      std::vector<std::string> expected = six;
      expected.push_back(cap_error(64));
      EXPECT_EQ(describe_all(decode(service, 64, body, piece, &finished)), expected) << service.name << " " << piece;
      EXPECT_TRUE(finished);

      // A reply of exactly the cap passes whole, and ends at its stop.
      auto items = decode(service, 100, body, piece, &finished);
      EXPECT_EQ(error_count(items), 0u) << service.name;
      EXPECT_EQ(describe(items.back()), "Usage(0, 0, none, none)") << service.name;
      EXPECT_TRUE(finished);
    }
  }
}

TEST(ReplyBudget, ThinkingAndToolCallsCountTowardsTheSameCap) {
  // Two hundred tool calls of 1 KiB each, after some thinking: cut off at 64 KiB.
  ReplyScript script;
  script.blocks = {ScriptBlock::thinking({std::string(3000, 't')})};
  const std::string arguments = "{\"p\":\"" + std::string(1014, 'x') + "\"}";
  for (int i = 0; i < 200; ++i) {
    script.blocks.push_back(ScriptBlock::tool_use("call_" + std::to_string(i), "write", {arguments}));
  }
  const std::size_t cap = 64 * 1024;
  for (const Service& service : services()) {
    auto items = decode(service, cap, service.render(script), 4096);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(describe(items.back()), cap_error(cap)) << service.name;
    EXPECT_EQ(error_count(items), 1u) << service.name;
    std::size_t counted = 0;
    std::size_t starts = 0;
    for (const auto& item : items) {
      if (const auto* event = std::get_if<LlmEvent>(&item)) {
        counted += reply_bytes(*event);
        starts += event->is<LlmEvent::ToolUseStart>() ? 1 : 0;
      }
    }
    EXPECT_LE(counted, cap) << service.name;
    EXPECT_GT(counted, cap - 2 * arguments.size()) << service.name;
    EXPECT_LE(starts, 64u) << service.name;  // of the 200
  }
}

TEST(ReplyBudget, NothingAfterTheCapAddsAnItem) {
  // The piece that passes the cap also starts an endless line (OpenAI) or event (Anthropic),
  // and an error payload follows: the cap's error stays the only item after the text.
  const std::string endless = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(17 << 20, 'y');
  ReplyScript script;
  script.blocks = {ScriptBlock::text({std::string(40, 'x'), std::string(40, 'x')})};
  for (const Service& service : services()) {
    auto decoder = service.make(64);
    std::vector<LlmStreamItem> items;
    decoder->feed(service.render(script) + endless, items);
    decoder->feed(R"(data: {"type":"error","error":{"type":"overloaded_error","message":"m"}})"
                  "\n\n"
                  R"(data: {"error":{"message":"m"}})"
                  "\n\n",
                  items);
    decoder->end(items);
    EXPECT_EQ(describe_all(items), (std::vector<std::string>{"TextDelta(\"" + std::string(40, 'x') + "\")", cap_error(64)}))
        << service.name;
  }
}

TEST(ReplyBudget, CountsUpToTheCapThenRefusesEverything) {
  ReplyBudget budget(10);
  EXPECT_TRUE(budget.take(4));
  EXPECT_TRUE(budget.take(6));
  EXPECT_TRUE(budget.take(0));
  EXPECT_FALSE(budget.take(1));
  EXPECT_TRUE(budget.spent());
  EXPECT_FALSE(budget.take(0));
  ReplyBudget huge(ReplyBudget::kDefaultMaxBytes);
  EXPECT_FALSE(huge.take(SIZE_MAX));  // no overflow of the count
}
