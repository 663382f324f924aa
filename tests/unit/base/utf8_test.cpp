#include "base/utf8.hpp"

#include "simd_variant.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tolvo::base {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  std::string input;
  std::string expected;
};

// Maximal-subpart examples from the Unicode standard (table 3-8) and the usual lossy-decoding suites.
std::vector<LossyCase> lossy_cases() {
  return {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"Hello\xC2 There\xFF Goodbye", "Hello" + R + " There" + R + " Goodbye"},
      {"\xF5" "foo\xF5\x80" "bar", R + "foo" + R + R + "bar"},
      {"\xF1" "foo\xF1\x80" "bar\xF1\x80\x80" "baz", R + "foo" + R + "bar" + R + "baz"},
      {"\xF4" "foo\xF4\x80" "bar\xF4\xBF" "baz", R + "foo" + R + "bar" + R + R + "baz"},
      {"\xF0\x80\x80\x80" "foo\xF0\x90\x80\x80" "bar", R + R + R + R + "foo\xF0\x90\x80\x80" "bar"},
      {"\xED\xA0\x80" "foo\xED\xBF\xBF" "bar", R + R + R + "foo" + R + R + R + "bar"},
      {"\xC0\x80", R + R},                    // overlong NUL
      {"\xE0\x80\x80", R + R + R},            // overlong, E0 needs A0..BF
      {"\xF4\x90\x80\x80", R + R + R + R},    // past U+10FFFF
      {"\xF0\x90\x80", R},                    // truncated at the end: one subpart
      {"\xE2\x82" "A", R + "A"},
      {"\xC2\xC2\xA9", R + "\xC2\xA9"},
      {"abcdefgh12345678\xFF", "abcdefgh12345678" + R},  // past the eight-byte ASCII fast path
  };
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  for (const auto& c : lossy_cases()) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
  }
}

// UTF-16 for JavaScript: pairs beyond the basic plane, and invalid bytes read as utf8_lossy reads
// them (its expected texts are valid, so they decode the same).
TEST(Utf8, Utf16FormMatchesTheLossyReading) {
  std::u16string out;
  append_utf16(out, "a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80\xFF");
  EXPECT_EQ(out, u"a\u00e9\u2713\U0001F600\uFFFD");
  for (const auto& c : lossy_cases()) {
    std::u16string from_input;
    std::u16string from_expected;
    append_utf16(from_input, c.input);
    append_utf16(from_expected, c.expected);
    EXPECT_EQ(from_input, from_expected) << testing::PrintToString(c.input);
    EXPECT_EQ(is_ascii(c.input), std::all_of(c.input.begin(), c.input.end(),
                                             [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
  }
}

TEST(Utf8, StreamDecoderMatchesWholeDecodingWhereverChunksAreCut) {
  for (const auto& c : lossy_cases()) {
    const std::string& in = c.input;
    // Every single cut point, and one byte at a time.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      Utf8StreamDecoder d;
      std::string out = d.push(std::string_view(in).substr(0, cut));
      out += d.push(std::string_view(in).substr(cut));
      out += d.finish();
      EXPECT_EQ(out, c.expected) << testing::PrintToString(in) << " cut at " << cut;
    }
    Utf8StreamDecoder d;
    std::string out;
    for (char ch : in) out += d.push(std::string_view(&ch, 1));
    out += d.finish();
    EXPECT_EQ(out, c.expected) << testing::PrintToString(in) << " byte by byte";
  }
}

// Random byte soup rich in lead and continuation bytes, cut at random places.
TEST(Utf8, StreamDecoderAgreesWithWholeDecodingOnRandomInput) {
  const unsigned char alphabet[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1,
                                    0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    std::size_t len = rng() % 24;
    for (std::size_t i = 0; i < len; ++i) in.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
    std::string whole = utf8_lossy(in);
    ASSERT_TRUE(is_valid_utf8(whole));
    Utf8StreamDecoder d;
    std::string out;
    std::size_t pos = 0;
    while (pos < in.size()) {
      std::size_t take = std::min<std::size_t>(in.size() - pos, rng() % 5);
      out += d.push(std::string_view(in).substr(pos, take));
      pos += take;
    }
    out += d.finish();
    ASSERT_EQ(out, whole) << testing::PrintToString(in);
  }
}

// The pieces the decoder hands on without copying make, joined, the text push() gives.
TEST(Utf8, StreamDecoderPiecesJoinToThePushedText) {
  const unsigned char alphabet[] = {'a', '\n', 0x80, 0x8F, 0xA0, 0xBF, 0xC2, 0xC3, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xFF};
  std::mt19937 rng(777);
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    const std::size_t len = rng() % 200;
    for (std::size_t i = 0; i < len; ++i) {
      // Mostly well-formed text, with bytes from the alphabet now and then.
      if (rng() % 4 == 0) {
        in.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
      } else {
        in += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"[rng() % 12];
      }
    }
    Utf8StreamDecoder whole;
    Utf8StreamDecoder pieces;
    std::string expected;
    std::string got;
    std::string scratch;
    std::size_t pos = 0;
    while (pos < in.size()) {
      const std::size_t take = std::min<std::size_t>(in.size() - pos, rng() % 70);
      const std::string_view chunk = std::string_view(in).substr(pos, take);
      expected += whole.push(chunk);
      pieces.push(chunk, scratch, [&](std::string_view text) { got.append(text); });
      pos += take;
    }
    expected += whole.finish();
    got += pieces.finish();
    ASSERT_EQ(got, expected) << testing::PrintToString(in);
  }
}

// The longest valid prefix, found by a plain reading of the well-formed sequences (Unicode,
// table 3-7): the reference for the validator, which checks long texts in blocks.
std::size_t reference_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else return i;
    if (i + len > s.size()) return i;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return i;
    }
    i += len;
  }
  return i;
}

// Characters at the edges of each length, and sequences that break a rule each.
const std::vector<std::string> kGood = {"a", "~", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
                                        "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                                        "\xF3\xBF\xBF\xBF", "\xC3\xA9", "\xE2\x82\xAC"};
const std::vector<std::string> kBad = {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF",
                                       "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
                                       "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xFE", "\xC2" "a",
                                       "\xE2\x82" "a", "\xF0\x9F\x98" "a", "\xC2\xC2\xA9", "\xE2\x82\xAC\x80"};

// Long texts of those characters, most with one bad sequence somewhere, some with a character
// cut at the end: the same ones on every call.
template <class Check>
void for_each_long_text(Check check) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    const std::size_t chars = 20 + rng() % 200;
    for (std::size_t i = 0; i < chars; ++i) in += kGood[rng() % kGood.size()];
    if (rng() % 3 != 0) in.insert(rng() % (in.size() + 1), kBad[rng() % kBad.size()]);
    if (rng() % 4 == 0) in.resize(in.size() - rng() % 4);  // perhaps a character cut at the end
    if (!check(in)) return;
  }
}

TEST(Utf8, ValidPrefixOfLongTextsStopsAtTheFirstBadSequence) {
  for_each_long_text([](const std::string& in) {
    const std::size_t want = reference_prefix(in);
    EXPECT_EQ(utf8_valid_prefix(in), want) << testing::PrintToString(in);
    EXPECT_EQ(is_valid_utf8(in), want == in.size()) << testing::PrintToString(in);
    return !testing::Test::HasFailure();
  });
  std::mt19937 rng(4242);

  // Long texts with many bad sequences, and nothing but bad bytes (a binary file, a body that
  // is not text): each sequence is replaced as it is when it stands alone, and a text of bad
  // bytes is read once, however long, not once per replacement.
  for (int round = 0; round < 20; ++round) {
    std::string in;
    std::string expected;
    for (int i = 0; i < 4000; ++i) {
      const std::string& piece = rng() % 3 == 0 ? kBad[rng() % kBad.size()] : kGood[rng() % kGood.size()];
      in += piece;
      expected += utf8_lossy(piece);  // short: read byte by byte
    }
    ASSERT_EQ(utf8_lossy(in), expected) << round;
  }
  const std::string binary(std::size_t{1} << 20, '\xFF');
  std::string replaced;
  for (std::size_t i = 0; i < binary.size(); ++i) replaced += R;
  EXPECT_EQ(utf8_lossy(binary), replaced);
  Utf8StreamDecoder stream;
  EXPECT_EQ(stream.push(binary), replaced);
}

// Each variant of the valid-prefix check the machine has (byte-wise, SSE2, AVX2 blocks), run on
// the same texts whatever utf8_valid_prefix picks here.
class Utf8Variant : public tolvo::test::SimdVariant {
 protected:
  std::size_t prefix(std::string_view text) const { return detail::utf8_valid_prefix_with(GetParam(), text); }
};

INSTANTIATE_TEST_SUITE_P(Each, Utf8Variant,
                         testing::Values(detail::Simd::Scalar, detail::Simd::Sse2, detail::Simd::Avx2),
                         tolvo::test::simd_param_name);

TEST_P(Utf8Variant, ValidPrefixOfLongTextsStopsAtTheFirstBadSequence) {
  for_each_long_text([&](const std::string& in) {
    EXPECT_EQ(prefix(in), reference_prefix(in)) << testing::PrintToString(in);
    return !HasFailure();
  });
}

// The lossy cases and random byte soups, from each place on, as a decoder asks after a
// replacement.
TEST_P(Utf8Variant, ShortTextsFromEachPlaceOnAreReadAsTheTableSays) {
  std::vector<std::string> texts;
  for (const auto& c : lossy_cases()) texts.push_back(c.input);
  const unsigned char alphabet[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1,
                                    0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string& in = texts.emplace_back();
    for (std::size_t i = 0, len = rng() % 24; i < len; ++i) in.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
  }
  for (const std::string& text : texts) {
    for (std::size_t from = 0; from <= text.size(); ++from) {
      const std::string_view rest = std::string_view(text).substr(from);
      ASSERT_EQ(prefix(rest), reference_prefix(rest)) << testing::PrintToString(text) << " from " << from;
    }
  }
}

// Every length up to past four blocks of 32 bytes, with a character, a bad byte or a cut
// character at every place: the edges of the sixteen- and eight-byte steps and of the blocks.
TEST_P(Utf8Variant, EveryPlaceOfEveryBlockIsChecked) {
  const std::string pieces[] = {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\xED\xA0\x80", "\xC3", "\xF0\x9F\x98"};
  for (std::size_t n = 0; n <= 140; ++n) {
    const std::string ascii(n, 'a');
    ASSERT_EQ(prefix(ascii), n);
    for (std::size_t at = 0; at <= n; ++at) {
      for (const std::string& piece : pieces) {
        std::string in = ascii;
        in.insert(at, piece);
        ASSERT_EQ(prefix(in), reference_prefix(in)) << testing::PrintToString(in);
      }
    }
  }
}

TEST(Utf8, StreamDecoderHoldsSplitCharacterUntilItsBytesArrive) {
  Utf8StreamDecoder d;
  EXPECT_EQ(d.push("ab\xF0\x9F"), "ab");
  EXPECT_TRUE(d.has_pending());
  EXPECT_EQ(d.push("\x98"), "");
  EXPECT_EQ(d.push("\x80!"), "\xF0\x9F\x98\x80!");
  EXPECT_FALSE(d.has_pending());
  EXPECT_EQ(d.push("\xE2\x82"), "");
  EXPECT_EQ(d.finish(), R);  // the stream ended inside a character
  EXPECT_EQ(d.push("x"), "x");  // finish resets
}

TEST(Utf8, CountAndAppend) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(count_chars("a\xF1\x80\x80" "b"), 3u);  // an invalid subpart counts once
  std::string s;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) append_utf8(s, cp);
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::string bad;
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, R + R);
}

TEST(Utf8, CutsNeverSplitACharacter) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a b é € 😀: 2+2+3+4 bytes
  struct Case {
    std::size_t max;
    std::size_t expected;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7},
                        {8, 7}, {9, 7}, {10, 7}, {11, 11}, {100, 11}};
  for (const Case& c : cases) {
    EXPECT_EQ(floor_char_boundary(text, c.max), c.expected) << c.max;
    EXPECT_EQ(truncate_at_char_boundary(text, c.max), text.substr(0, c.expected)) << c.max;
  }
  // A run of stray continuation bytes is cut inside rather than searched back indefinitely.
  EXPECT_LE(floor_char_boundary("\x80\x80\x80\x80\x80\x80", 5), 5u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const std::string nbsp = "\xC2\xA0", nel = "\xC2\x85", ideographic = "\xE3\x80\x80", em = "\xE2\x80\x83",
                    ls = "\xE2\x80\xA8";
  const std::string ws = " \t\r\n\v\f" + nbsp + nel + ideographic + em + ls;
  EXPECT_EQ(trim(ws + "a b" + ws), "a b");
  EXPECT_EQ(trim_start(ws + "x" + ws), "x" + ws);
  EXPECT_EQ(trim_end(ws + "x" + ws), ws + "x");
  EXPECT_EQ(trim(ws), "");
  EXPECT_EQ(trim(""), "");
  // Not White_Space: zero-width space, BOM, and a lone invalid byte; é ends with a byte that must
  // not be mistaken for part of NBSP.
  const std::string zwsp = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF";
  EXPECT_EQ(trim(zwsp + "a" + bom), zwsp + "a" + bom);
  EXPECT_EQ(trim(" \xA0"), "\xA0");
  EXPECT_EQ(trim("\xC3\xA9 "), "\xC3\xA9");
  EXPECT_TRUE(is_unicode_whitespace(0x1680));
  EXPECT_TRUE(is_unicode_whitespace(0x205F));
  EXPECT_FALSE(is_unicode_whitespace(0x200B));
  EXPECT_FALSE(is_unicode_whitespace(0x180E));
}

}  // namespace
}  // namespace tolvo::base
