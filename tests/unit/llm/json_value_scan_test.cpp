#include "llm/json_value_scan.hpp"

#include "base/json.hpp"
#include "base/json_pull.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tolvo::llm::JsonValueScan;
using State = JsonValueScan::State;

namespace {

State scan(std::string_view text) {
  JsonValueScan s;
  return s.feed(text);
}

const char* name(State s) {
  switch (s) {
    case State::Partial:
      return "Partial";
    case State::Whole:
      return "Whole";
    case State::Broken:
      return "Broken";
  }
  return "?";
}

bool reads(std::string_view text) {
  try {
    tolvo::base::pull_json(text);
    return true;
  } catch (const tolvo::base::JsonError&) {
    return false;
  }
}

}  // namespace

// Each text in every cut: a whole value exactly when the reader reads one, no text the reader
// reads ever broken on the way, and a start that more text could complete told from one that no
// text can.
TEST(JsonValueScan, TellsAWholeValueFromAStartAndFromNeither) {
  struct Case {
    std::string text;
    State expected;
  };
  const std::string deepest(tolvo::base::JsonPull::kMaxDepth - 1, '[');
  const std::vector<Case> cases = {
      {"{}", State::Whole},
      {"[]", State::Whole},
      {" \t\r\n{\"a\" : [1, -2.5e+3, 0.5E-2, true, false, null, \"x\\u00E9\\n\\\"\\\\\\/\\b\\f\\r\\t\"]}\n ", State::Whole},
      {"{\"a\":{\"b\":{}},\"c\":[[],{}]}", State::Whole},
      {"\"s\"", State::Whole},
      {"0", State::Whole},
      {"-0.5", State::Whole},
      {"12 ", State::Whole},
      {"1e9", State::Whole},
      {"null", State::Whole},
      {deepest + std::string(deepest.size(), ']'), State::Whole},
      // A start that more text may complete.
      {"", State::Partial},
      {" \n", State::Partial},
      {"{", State::Partial},
      {"{\"a\"", State::Partial},
      {"{\"a\":", State::Partial},
      {"{\"a\":1", State::Partial},
      {"{\"a\":1,", State::Partial},
      {"[1,", State::Partial},
      {"[1, {\"k\": [\"v\"", State::Partial},
      {"\"abc", State::Partial},
      {"\"\\", State::Partial},
      {"\"\\u12", State::Partial},
      {"-", State::Partial},
      {"1.", State::Partial},
      {"1e", State::Partial},
      {"1e+", State::Partial},
      {"tr", State::Partial},
      {deepest, State::Partial},
      // Neither.
      {"}", State::Broken},
      {"]", State::Broken},
      {"{]", State::Broken},
      {"[}", State::Broken},
      {"[1 2]", State::Broken},
      {"[1,]", State::Broken},
      {"{\"a\":1,}", State::Broken},
      {"{\"a\" 1}", State::Broken},
      {"{a:1}", State::Broken},
      {"{\"a\":1:", State::Broken},
      {"{} {}", State::Broken},
      {"{}x", State::Broken},
      {"01", State::Broken},
      {"1.e5", State::Broken},
      {"--1", State::Broken},
      {"+1", State::Broken},
      {"\"a\x01\"", State::Broken},
      {"\"a\nb\"", State::Broken},
      {"\"\\q\"", State::Broken},
      {"\"\\u12g4\"", State::Broken},
      {"nul1", State::Broken},
      {"truex", State::Broken},
      {"[DONE]", State::Broken},
      {deepest + "[", State::Broken},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(name(scan(c.text)), name(c.expected)) << c.text;
    EXPECT_EQ(c.expected == State::Whole, reads(c.text)) << c.text;
    for (std::size_t at = 0; at <= c.text.size(); ++at) {
      JsonValueScan s;
      const State first = s.feed(std::string_view(c.text).substr(0, at));
      ASSERT_STREQ(name(s.feed(std::string_view(c.text).substr(at))), name(c.expected)) << c.text << ", cut at " << at;
      if (c.expected != State::Broken) {
        EXPECT_NE(first, State::Broken) << c.text << ", cut at " << at;
      }
    }
  }
}

TEST(JsonValueScan, BrokenStaysBrokenAndResetStartsAfresh) {
  JsonValueScan s;
  EXPECT_EQ(s.feed("]"), State::Broken);
  EXPECT_EQ(s.feed("[]"), State::Broken);
  s.reset();
  EXPECT_EQ(s.feed("[]"), State::Whole);
}
