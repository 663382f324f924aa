/*
 * Feeds tool arguments to a parser in fragments and checks the variant that finishing it returns.
 * Valid JSON must give the call with its id, name and value. Anything else must give an LlmError
 * of kind Parse, whose message tells where the text went wrong.
 */
#include "llm/tool_call_parser.hpp"

#include <gtest/gtest.h>

using namespace tolvo::llm;
using tolvo::base::Json;

namespace {

std::variant<ParsedToolCall, LlmError> finish(std::vector<std::string> fragments) {
  ToolCallParser p("toolu_1", "read");
  for (const auto& f : fragments) p.append(f);
  // finish() is called on an rvalue and uses the parser up, so every case builds a new one.
  return std::move(p).finish();
}

std::string error_text(const std::variant<ParsedToolCall, LlmError>& r) {
  // Works on either outcome, so an assertion can stream it without std::get throwing on the wrong
  // alternative.
  return std::holds_alternative<LlmError>(r) ? std::get<LlmError>(r).message() : std::string("(parsed)");
}

}  // namespace

TEST(ToolCallParser, AssemblesFragmentsIntoOneValue) {
  auto r = finish({"{", "\"path\": \"a.txt\", \"n\": [1, -2, 2.5, true, null]", "}"});
  ASSERT_TRUE(std::holds_alternative<ParsedToolCall>(r)) << error_text(r);
  EXPECT_EQ(std::get<ParsedToolCall>(r),
            (ParsedToolCall{"toolu_1", "read", Json{{"path", "a.txt"}, {"n", {1, -2, 2.5, true, nullptr}}}}));

  // Any JSON value is accepted, with white space around it.
  auto number = finish({"  42 \n"});
  ASSERT_TRUE(std::holds_alternative<ParsedToolCall>(number));
  EXPECT_EQ(std::get<ParsedToolCall>(number).input, Json(42));

  // Escapes, including a surrogate pair, come out as UTF-8.
  auto escaped = finish({R"({"s":"a\"b\\c\u00e9\ud83d\ude00\n"})"});
  ASSERT_TRUE(std::holds_alternative<ParsedToolCall>(escaped)) << error_text(escaped);
  EXPECT_EQ(std::get<ParsedToolCall>(escaped).input["s"], "a\"b\\c\xC3\xA9\xF0\x9F\x98\x80\n");
}

TEST(ToolCallParser, EmptyArgumentsGiveAnEmptyObject) {
  for (auto fragments : {std::vector<std::string>{}, std::vector<std::string>{""}, std::vector<std::string>{"", ""}}) {
    auto r = finish(fragments);
    ASSERT_TRUE(std::holds_alternative<ParsedToolCall>(r));
    // No fragments and fragments without a byte both count as {}, whereas blanks alone are an
    // error in the next test.
    EXPECT_EQ(std::get<ParsedToolCall>(r).input, Json::object());
  }
}

TEST(ToolCallParser, InvalidArgumentsAreAParseError) {
  const std::vector<std::vector<std::string>> bad = {
      {"{\"path\": \"a"},  // unfinished
      {"   "},             // blanks only
      {"{} {}"},           // two values
      {"{\"a\":1,}"},      // trailing comma
      {"[1 2]"},
      {R"("\ud800")"},  // lone surrogate
  };
  for (const auto& fragments : bad) {
    auto r = finish(fragments);
    ASSERT_TRUE(std::holds_alternative<LlmError>(r)) << fragments[0];
    const LlmError& e = std::get<LlmError>(r);
    EXPECT_EQ(e.kind(), LlmError::Kind::Parse);
    EXPECT_TRUE(e.message().starts_with("Parse error: Invalid tool input JSON: ")) << e.message();
    EXPECT_NE(e.message().find(" at line 1 column "), std::string::npos) << e.message();
  }
}

TEST(ToolCallParser, NestingIsBounded) {
  // The brackets balance, so depth alone can make this fail. 200 levels are refused and 100 are
  // accepted below, which leaves the exact limit open.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = finish({deep});
  ASSERT_TRUE(std::holds_alternative<LlmError>(r));
  EXPECT_NE(std::get<LlmError>(r).message().find("recursion limit exceeded"), std::string::npos);

  std::string fine(100, '[');
  fine += std::string(100, ']');
  EXPECT_TRUE(std::holds_alternative<ParsedToolCall>(finish({fine})));
}
