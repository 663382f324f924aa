#include "base/json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tolvo::base {
namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonDump, CompactAndPrettyKeepUtf8AndSortOrOrderKeys) {
  Json sorted = {{"b", 1}, {"a", "h\xC3\xA9llo \xE2\x9C\x93"}};
  EXPECT_EQ(dump_compact(sorted), "{\"a\":\"h\xC3\xA9llo \xE2\x9C\x93\",\"b\":1}");
  EXPECT_EQ(dump_pretty(sorted), "{\n  \"a\": \"h\xC3\xA9llo \xE2\x9C\x93\",\n  \"b\": 1\n}");

  OrderedJson ordered;
  ordered["b"] = 1;
  ordered["a"] = Json::array({1, 2});
  ordered["c"] = Json::object();
  EXPECT_EQ(dump_compact(ordered), R"({"b":1,"a":[1,2],"c":{}})");
  EXPECT_EQ(dump_pretty(ordered), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ],\n  \"c\": {}\n}");
}

TEST(JsonDump, InvalidUtf8BecomesReplacementCharacterInsteadOfThrowing) {
  Json j = std::string("a\xFF" "b\xC3");
  EXPECT_EQ(dump_compact(j), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  OrderedJson o = {{std::string("k\x80"), std::string("\xE2\x82")}};
  EXPECT_NO_THROW(dump_pretty(o));
  EXPECT_EQ(dump_compact(o), "{\"k\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"}");
}

TEST(JsonParse, ReadsValuesInBothObjectFlavours) {
  Json j = parse_json(R"( {"z": [1, 2.5, "x", null, true], "a": {"k": -3}} )");
  EXPECT_EQ(j["z"][1].get<double>(), 2.5);
  EXPECT_EQ(j["a"]["k"].get<int>(), -3);
  EXPECT_EQ(dump_compact(j), R"({"a":{"k":-3},"z":[1,2.5,"x",null,true]})");

  OrderedJson o = parse_ordered_json(R"({"z": 1, "a": 2, "m": 3})");
  EXPECT_EQ(dump_compact(o), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonParse, DuplicateKeysLastWinsUnlessRejected) {
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})")["a"], 2);

  ParseOptions strict;
  strict.reject_duplicate_keys = true;
  // Same key in different objects is fine.
  EXPECT_NO_THROW(parse_json(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", strict));
  try {
    parse_ordered_json("{\"a\": 1,\n \"b\": {\"x\": 1, \"x\": 2}}", strict);
    FAIL() << "expected JsonError";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.reason(), "duplicate key `x`");
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.column(), 18u);  // the closing quote of the second "x"
    EXPECT_STREQ(e.what(), "duplicate key `x` at line 2 column 18");
  }
  // The strict path still reports syntax errors like the plain one.
  EXPECT_THROW(parse_json(R"({"a":1,})", strict), JsonError);
  Json ok = parse_json(R"({"b":[1,{"c":"\u00e9"}],"a":null})", strict);
  EXPECT_EQ(ok["b"][1]["c"], "\xC3\xA9");
}

TEST(JsonParse, NestingBudget) {
  // The default budget of 128 admits 127 levels, whatever mix of arrays and objects.
  EXPECT_NO_THROW(parse_json(nested(127)));
  std::string mixed;
  for (int i = 0; i < 127; ++i) mixed += (i % 2) ? "{\"k\":" : "[";
  for (int i = 126; i >= 0; --i) mixed += (i % 2) ? "}" : "]";
  EXPECT_NO_THROW(parse_json(mixed));

  for (bool strict : {false, true}) {
    ParseOptions options;
    options.reject_duplicate_keys = strict;
    try {
      parse_json(nested(128), options);
      FAIL() << "expected JsonError";
    } catch (const JsonError& e) {
      EXPECT_STREQ(e.what(), "recursion limit exceeded at line 1 column 128") << strict;
    }
  }
  ParseOptions small;
  small.max_depth = 3;
  EXPECT_NO_THROW(parse_ordered_json(R"({"a":[1]})", small));
  EXPECT_THROW(parse_ordered_json(R"({"a":[{}]})", small), JsonError);
  // Brackets inside strings (escaped quotes included) do not count.
  EXPECT_NO_THROW(parse_json(R"(["[[[[\"{{{{", "\\"])", small));
}

TEST(JsonParse, EarlierSyntaxErrorWinsOverDeepNesting) {
  std::string text = "[1 2" + nested(200);
  try {
    parse_json(text);
    FAIL() << "expected JsonError";
  } catch (const JsonError& e) {
    EXPECT_EQ(e.line(), 1u);
    EXPECT_EQ(e.column(), 4u);
    EXPECT_NE(e.reason().find("syntax error"), std::string::npos) << e.what();
  }
}

// The fast path (depth pre-scan, then the plain reader) and the checking reader must agree on
// every outcome. Arrays only, so the duplicate-key switch changes nothing but the path taken.
TEST(JsonParse, FastAndCheckingPathsAgreeOnRandomText) {
  const char alphabet[] = {'[', ']', '[', ']', ',', '1', '"', 'a', '\\', ' ', '{', '}'};
  std::mt19937 rng(4242);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    std::size_t len = 1 + rng() % 16;
    for (std::size_t i = 0; i < len; ++i) {
      char c = alphabet[rng() % sizeof alphabet];
      if (c == '{' || c == '}') c = '[';  // keep objects out
      text.push_back(c);
    }
    ParseOptions fast;
    fast.max_depth = 4;
    ParseOptions checking = fast;
    checking.reject_duplicate_keys = true;
    std::string a, b;
    try {
      a = "ok " + dump_compact(parse_json(text, fast));
    } catch (const JsonError& e) {
      a = e.what();
    }
    try {
      b = "ok " + dump_compact(parse_json(text, checking));
    } catch (const JsonError& e) {
      b = e.what();
    }
    ASSERT_EQ(a, b) << text;
  }
}

TEST(JsonParse, MalformedDocumentsGiveReaderMessageWithPosition) {
  struct Case {
    const char* text;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"", 1, 0},
      {"{\"a\": tru}", 1, 10},
      {"[1,\n2,\n]", 3, 1},
      {"{} x", 1, 4},
      {"\"abc", 1, 4},
      {"\"\xFF\"", 1, 2},
      {"[1,\n 1e999]", 2, 6},
      {"-1e400", 1, 6},
  };
  for (const Case& c : cases) {
    try {
      parse_json(c.text);
      FAIL() << "expected JsonError for " << c.text;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.line(), c.line) << c.text << " -> " << e.what();
      EXPECT_EQ(e.column(), c.column) << c.text << " -> " << e.what();
      EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos) << e.what();
      EXPECT_TRUE(std::string(e.what()).ends_with(" at line " + std::to_string(c.line) + " column " +
                                                   std::to_string(c.column)))
          << e.what();
    }
  }
}

}  // namespace
}  // namespace tolvo::base
