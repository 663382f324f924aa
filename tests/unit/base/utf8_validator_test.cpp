#include "base/utf8.hpp"
#include "base/utf8_validator.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tolvo::base {
namespace {

// Valid and invalid texts around every rule of the byte-sequence table: lead bytes, narrowed
// second bytes, truncation, and positions around the eight-byte ASCII fast path.
std::vector<std::string> samples() {
  return {
      "",
      "plain ascii, longer than eight bytes",
      "h\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF",
      "\xC0\x80",           // overlong NUL
      "\xC1\xBF",           // overlong
      "\xE0\x80\x80",       // overlong: E0 needs A0..BF next
      "\xE0\xA0\x80",       // smallest three-byte character
      "\xED\x9F\xBF",       // just below the surrogates
      "\xED\xA0\x80",       // a surrogate
      "\xF0\x8F\xBF\xBF",   // overlong: F0 needs 90..BF next
      "\xF4\x90\x80\x80",   // past U+10FFFF
      "\xF5\x80\x80\x80",   // no such lead byte
      "\xFF",
      "\x80",               // a lone continuation byte
      "abc\xE2\x82",        // cut short at the end
      "\xE2\x82" "A",       // cut short by an ASCII byte
      "abcdefgh12345678\xC3",
      "abcdefg\xC3\xA9" "12345678\xF0\x9F\x98\x80",
  };
}

bool validate_in_pieces(const std::string& text, std::size_t piece) {
  Utf8Validator v;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    if (!v.feed(std::string_view(text).substr(at, piece))) return false;
  }
  return v.finish();
}

TEST(Utf8Validator, AgreesWithTheWholeTextCheckHoweverTheStreamIsCut) {
  std::vector<std::string> texts = samples();
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {  // random mixes of the samples' bytes
    std::string t;
    for (std::size_t n = rng() % 24; n > 0; --n) {
      const std::string& s = texts[rng() % 18];
      if (!s.empty()) t += s[rng() % s.size()];
      if (rng() % 3 == 0) t += "\xE2\x82\xAC";
    }
    texts.push_back(std::move(t));
  }
  for (const std::string& text : texts) {
    const bool expected = is_valid_utf8(text);
    for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
      ASSERT_EQ(validate_in_pieces(text, piece), expected) << ::testing::PrintToString(text) << " in pieces of " << piece;
    }
  }
}

TEST(Utf8Validator, StaysFalseOnceInvalidAndStartsOverOnReset) {
  Utf8Validator v;
  EXPECT_TRUE(v.feed("ok \xE2\x82"));
  EXPECT_FALSE(v.finish());  // a character is still open
  EXPECT_TRUE(v.feed("\xAC"));
  EXPECT_TRUE(v.finish());
  EXPECT_FALSE(v.feed("\xF5"));  // decided at the byte itself
  EXPECT_FALSE(v.feed("fine again"));
  EXPECT_FALSE(v.finish());
  v.reset();
  EXPECT_TRUE(v.feed("fine again"));
  EXPECT_TRUE(v.finish());
}

}  // namespace
}  // namespace tolvo::base
