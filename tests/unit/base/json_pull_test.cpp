#include "base/json_pull.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"

#include "simd_variant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tolvo::base {
namespace {

std::string error_of(std::string_view text) {
  try {
    (void)pull_json(text);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(read)";
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

using detail::Simd;

// The string routines of each instruction set the machine has (byte-wise, SSE2), run on the same
// texts whatever the reader picks here.
class JsonStrings : public tolvo::test::SimdVariant {
 protected:
  void read(JsonPull& r, std::string& out) const {
    if (GetParam() == Simd::Scalar) return r.read_string_with<Simd::Scalar>(out);
    r.read_string_with<Simd::Sse2>(out);
  }
  std::string_view read_view(JsonPull& r, std::string& scratch) const {
    if (GetParam() == Simd::Scalar) return r.read_string_view_with<Simd::Scalar>(scratch);
    return r.read_string_view_with<Simd::Sse2>(scratch);
  }
  // The string a whole text holds, as pull_json reads it; a JsonError is thrown on.
  std::string pull(std::string_view text) const {
    JsonPull r(text);
    if (r.peek_ws() != '"') return "(no string)";
    std::string out;
    read(r, out);
    r.expect_end();
    return out;
  }
  std::string error_of(std::string_view text) const {
    try {
      (void)pull(text);
    } catch (const JsonError& e) {
      return e.what();
    }
    return "(read)";
  }
  std::string quoted(std::string_view s) const {
    std::string out;
    if (GetParam() == Simd::Scalar) {
      append_json_string_with<Simd::Scalar>(out, s);
    } else {
      append_json_string_with<Simd::Sse2>(out, s);
    }
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Each, JsonStrings, testing::Values(Simd::Scalar, Simd::Sse2), tolvo::test::simd_param_name);

TEST(JsonPull, ReadsEveryKindOfValue) {
  const Json j = pull_json(" \n{\"z\": [1, -2, 2.5, true, false, null, \"s\"], \"a\": {}, \"e\": [],"
                           " \"a\": {\"k\": \"last wins\"}}\t");
  EXPECT_EQ(j, (Json{{"a", {{"k", "last wins"}}}, {"e", Json::array()}, {"z", {1, -2, 2.5, true, false, nullptr, "s"}}}));
  EXPECT_TRUE(j["z"][0].is_number_unsigned());
  EXPECT_TRUE(j["z"][1].is_number_integer());

  EXPECT_EQ(pull_json("18446744073709551615").get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(pull_json("-9223372036854775808").get<std::int64_t>(), INT64_MIN);
  // Past the integer ranges the value is a float.
  EXPECT_TRUE(pull_json("18446744073709551616").is_number_float());
  EXPECT_TRUE(pull_json("-9223372036854775809").is_number_float());
  EXPECT_EQ(pull_json("1e-400").get<double>(), 0.0);
  EXPECT_EQ(pull_json("0.5E+1").get<double>(), 5.0);
  // Minus zero keeps its sign.
  const Json minus_zero = pull_json("-0");
  ASSERT_TRUE(minus_zero.is_number_float());
  EXPECT_TRUE(std::signbit(minus_zero.get<double>()));
}

TEST_P(JsonStrings, StringsDecodeEscapesAndKeepUtf8) {
  EXPECT_EQ(pull(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\u20AC\ud83d\ude00")"),
            "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(pull("\"caf\xC3\xA9 \xF0\x9F\x9A\x80\""), "caf\xC3\xA9 \xF0\x9F\x9A\x80");
  EXPECT_EQ(pull(R"("\u0000")"), std::string(1, '\0'));

  // A view points into the text unless the string holds an escape.
  const std::string text = R"(["plain", "esc\naped"])";
  JsonPull r(text);
  std::string scratch;
  std::vector<std::string_view> views;
  r.read_elements([&] {
    ASSERT_EQ(r.peek_ws(), '"');
    views.push_back(read_view(r, scratch));
  });
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0], "plain");
  EXPECT_EQ(views[0].data(), text.data() + 2);
  EXPECT_EQ(views[1], "esc\naped");
  EXPECT_EQ(views[1].data(), scratch.data());
}

struct ErrorCase {
  std::string text;
  std::string expected;
};

// Texts that break a rule each, and the error: its reason and where reading stopped.
std::vector<ErrorCase> malformed_texts() {
  return {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1,)", "EOF while parsing an object at line 1 column 7"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"("ab)", "EOF while parsing a string at line 1 column 3"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[x]", "expected value at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ude00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"ab\xC3(\"", "invalid UTF-8 at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},  // an encoded surrogate
      {"\"ok\xF0\x9F\x98", "invalid UTF-8 at line 1 column 4"},  // cut short by the end
      // Lines count from 1; the column restarts at 0 after each line feed.
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
  };
}

TEST(JsonPull, MalformedTextNamesTheReasonAndWhereReadingStopped) {
  for (const ErrorCase& c : malformed_texts()) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

// A string's faults, whichever routines read it.
TEST_P(JsonStrings, MalformedStringsNameTheReasonAndWhereReadingStopped) {
  for (const ErrorCase& c : malformed_texts()) {
    if (c.text.starts_with('"')) {
      EXPECT_EQ(error_of(c.text), c.expected) << c.text;
    }
  }
}

TEST_P(JsonStrings, StringStopsAreFoundAtEveryPositionOfTheWord) {
  // Scanning goes eight bytes at a time: each special byte is tried at each place of a word, with
  // the same byte placed after the stop to make sure only what comes before it counts.
  for (std::size_t at = 0; at < 20; ++at) {
    const std::string head(at, 'a');
    const std::string tail = "bcdefghijklmnop";
    EXPECT_EQ(pull("\"" + head + "\\n" + tail + "\""), head + "\n" + tail) << at;
    EXPECT_EQ(pull("\"" + head + "\xC3\xA9" + tail + "\""), head + "\xC3\xA9" + tail) << at;
    EXPECT_EQ(error_of("\"" + head + "\x01" + tail + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2))
        << at;
    // A bad byte right before an escape or the closing quote is still caught.
    for (const std::string stop : {"\"", "\\n\""}) {
      EXPECT_EQ(error_of("\"" + head + "\xFF" + stop), "invalid UTF-8 at line 1 column " + std::to_string(at + 2))
          << at;
    }
    // And one after an escape.
    EXPECT_EQ(error_of("\"\\t" + head + "\xC3\""), "invalid UTF-8 at line 1 column " + std::to_string(at + 4)) << at;
  }
}

// Long strings dense with escapes are decoded sixteen bytes at a time: generated strings, each
// piece's place in a block left to chance, come out as their pieces decode, and the one fault a
// string may hold is named where it stands, however far the text goes on after the string.
TEST_P(JsonStrings, LongStringsWithEscapesDecodeAndFailAsTheirPieces) {
  struct Piece {
    std::string text;     // as it stands between the quotes
    std::string decoded;  // what it reads as
  };
  const std::vector<Piece> pieces = {
      {"\\n", "\n"}, {"\\\"", "\""}, {"\\\\", "\\"}, {"\\/", "/"}, {"\\b\\f\\r\\t", "\b\f\r\t"},
      {"\\u00e9", "\xC3\xA9"}, {"\\u20AC", "\xE2\x82\xAC"}, {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\u0000", std::string(1, '\0')}, {"\\u005c", "\\"}, {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  struct Fault {
    std::string text;
    std::string reason;
    std::size_t column_past;  // the column, past the fault's place in the string
  };
  const std::string kControl = "control character (\\u0000-\\u001F) found while parsing a string";
  const std::vector<Fault> faults = {
      {"\x01", kControl, 2},       {"\x1F", kControl, 2},         {"\xFF", "invalid UTF-8", 2},
      {"\xC3(", "invalid UTF-8", 2}, {"\xED\xA0\x80", "invalid UTF-8", 2}, {"\\x", "invalid escape", 3},
  };
  std::mt19937 rng(0x15C0DE);
  for (int round = 0; round < 4000; ++round) {
    std::string body;
    std::string decoded;
    const std::size_t count = rng() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      if (rng() % 3 == 0) {
        const std::string plain(rng() % 24, static_cast<char>('a' + rng() % 26));
        body += plain;
        decoded += plain;
      } else {
        const Piece& p = pieces[rng() % pieces.size()];
        body += p.text;
        decoded += p.decoded;
      }
    }
    // At most one fault, anywhere among the pieces; or a string the text cuts short.
    std::string expected_error;
    const unsigned kind = rng() % 4;
    std::string text = "\"" + body;
    if (kind == 0) {
      const Fault& f = faults[rng() % faults.size()];
      const std::size_t at = rng() % (body.size() + 1);
      // A place between pieces: not inside an escape, a surrogate pair or a character.
      std::size_t place = 0;
      for (std::size_t k = 0; k < at;) {
        const auto c = static_cast<unsigned char>(body[k]);
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (c == '\\') len = body.compare(k, 3, "\\ud") == 0 ? 12 : body[k + 1] == 'u' ? 6 : 2;
        k += len;
        if (k <= at) place = k;
      }
      text = "\"" + body.substr(0, place) + f.text + body.substr(place) + "\"";
      expected_error = f.reason + " at line 1 column " + std::to_string(place + f.column_past);
    } else if (kind != 1) {
      text += "\"";
    }
    for (const std::size_t after : {0, 7, 40}) {
      const std::string whole = text + std::string(after, ' ');
      const std::string label = testing::PrintToString(whole);
      if (kind == 1) {
        // What follows is taken into the string, up to the end.
        ASSERT_EQ(error_of(whole), "EOF while parsing a string at line 1 column " + std::to_string(whole.size()))
            << label;
      } else if (expected_error.empty()) {
        ASSERT_EQ(pull(whole), decoded) << label;
        JsonPull r(whole, TextUtf8::Valid);
        std::string scratch;
        ASSERT_EQ(read_view(r, scratch), decoded) << label;
      } else {
        ASSERT_EQ(error_of(whole), expected_error) << label;
      }
    }
  }
}

TEST(JsonPull, NestingIsBounded) {
  EXPECT_NO_THROW(pull_json(nested(127)));
  EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(std::string(127, '[') + "{\"a\":1}" + std::string(127, ']')),
            "recursion limit exceeded at line 1 column 128");
  // The budget is given back when a container closes.
  std::string siblings = "[";
  for (int i = 0; i < 300; ++i) {
    if (i) siblings += ',';
    siblings += nested(100);
  }
  EXPECT_NO_THROW(pull_json(siblings + "]"));
}

TEST(JsonPull, WrongValuesAreDescribedAsMessagesShowThem) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-7", "integer `-7`"},
      {"1.5", "floating point `1.5`"},
      {"2", "integer `2`"},
      {"2.0", "floating point `2.0`"},
      {"-0", "floating point `-0.0`"},
      {"1e20", "floating point `1e20`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"0.00001", "floating point `0.00001`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {R"("a\"b\\c\n\u0000\u007f")", R"(string "a\"b\\c\n\0\u{7f}")"},
      {"[1, [2]]", "sequence"},
      {R"({"a": {}})", "map"},
  };
  for (const Case& c : cases) {
    JsonPull r(c.text);
    EXPECT_EQ(r.skip_and_describe(), c.description) << c.text;
    EXPECT_EQ(r.offset(), c.text.size()) << c.text;  // the value is consumed whole
  }

  // A wrong scalar is reported past itself; an array or object where it starts.
  auto invalid = [](std::string_view text) {
    JsonPull r(text);
    try {
      r.fail_invalid_type("a string");
    } catch (const JsonError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(invalid("  12 "), "invalid type: integer `12`, expected a string at line 1 column 4");
  EXPECT_EQ(invalid("  [1] "), "invalid type: sequence, expected a string at line 1 column 2");
  EXPECT_EQ(invalid(""), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonPull, DrivesARecordMemberByMember) {
  // A caller that reads what it knows and skips the rest, as the document readers do.
  const std::string text = R"({"name": "n", "skip": {"deep": [1, {"x": "\u00e9"}]}, "tags": ["a", "b"], "n": 3})";
  JsonPull r(text);
  std::string name;
  std::vector<std::string> tags;
  JsonNumber n;
  ASSERT_EQ(r.peek_ws(), '{');
  r.read_members([&](std::string_view key) {
    r.peek_ws();  // values start after the colon's white space
    if (key == "name") {
      r.read_string(name);
    } else if (key == "tags") {
      r.read_elements([&] { r.read_string(tags.emplace_back()); });
    } else if (key == "n") {
      n = r.read_number();
    } else {
      r.skip_value();
    }
  });
  r.expect_end();
  EXPECT_EQ(name, "n");
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(n.kind, JsonNumber::Kind::Unsigned);
  EXPECT_EQ(n.u, 3u);
  EXPECT_EQ(r.depth_left(), JsonPull::kMaxDepth);

  // A kept slice reads again on its own.
  const std::size_t from = text.find("{\"deep\"");
  JsonPull again(std::string_view(text).substr(from, text.find(", \"tags\"") - from));
  EXPECT_EQ(again.read_value(), (Json{{"deep", {1, {{"x", "\xC3\xA9"}}}}}));
}

TEST_P(JsonStrings, StringsAreEscapedMinimallyAndBadUtf8IsReplaced) {
  EXPECT_EQ(quoted(""), "\"\"");
  EXPECT_EQ(quoted("a\"b\\c/\b\f\n\r\t\x01\x1F\x7F"), "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\"");
  EXPECT_EQ(quoted("caf\xC3\xA9 \xE2\x9C\x93"), "\"caf\xC3\xA9 \xE2\x9C\x93\"");
  EXPECT_EQ(quoted("a\xFF" "b\xE2\x82\n\xE2\x82"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\\n\xEF\xBF\xBD\"");

  // Whatever the bytes, what is written reads back as their lossy decoding.
  std::mt19937 rng(11);
  const char pool[] = {'a', 'b', '"', '\\', '\n', '\x01', '\x7F', '\xC3', '\xA9', '\xE2', '\x82', '\xAC', '\xF0', '\x9F', '\xFF'};
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 40, ' ');
    for (char& c : s) c = pool[rng() % sizeof pool];
    EXPECT_EQ(pull_json(quoted(s)).get<std::string>(), utf8_lossy(s)) << round;
  }
}

TEST(JsonText, FloatsPrintShortestWithAFractionOrExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},       {1.0, "1.0"},           {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e300, "1.5e300"},  {0.001, "0.001"},
      {0.0001, "0.0001"},    {0.00001, "0.00001"}, {1.5e-7, "1.5e-7"},    {5e-324, "5e-324"},     {0.1 + 0.2, "0.30000000000000004"},
      {NAN, "null"},         {INFINITY, "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_float(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(pull_json(out).get<double>(), c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace tolvo::base
