#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace tolvo::base {
namespace {

TEST(Unicode, LowerCasesFullUnicode) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, WORLD 123!", "hello, world 123!"},
      {"\xC3\x84pfel \xC3\x9C" "BER", "\xC3\xA4pfel \xC3\xBC" "ber"},                         // Äpfel ÜBER
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // ПРИВЕТ
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                               // İ -> i + U+0307
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                                          // ẞ -> ß
      {"\xE2\x85\xA0\xE2\x92\xB6", "\xE2\x85\xB0\xE2\x93\x90"},                              // Ⅰ Ⓐ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                              // Deseret 𐐀
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},                              // no case
      {"Claude-Opus-Next", "claude-opus-next"},
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                                                    // invalid bytes kept
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(Unicode, CapitalSigmaTakesTheFinalFormAtTheEndOfAWord) {
  // ΟΔΟΣ -> οδος with a final sigma; ΣΑ keeps the medial form; a lone Σ is not word-final.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
  EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\xA3."), "\xCE\xBF\xCF\x82 \xCE\xBF\xCF\x82.");
  // A case-ignorable apostrophe between letters does not end the word.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3'\xCE\x91"), "\xCE\xBF\xCF\x83'\xCE\xB1");
  EXPECT_EQ(to_lower("\xCE\x9F'\xCE\xA3"), "\xCE\xBF'\xCF\x82");
}

TEST(Unicode, ContainsIgnoreCase) {
  EXPECT_TRUE(contains_ignore_case("Path/To/.ENV", ".env"));
  EXPECT_TRUE(contains_ignore_case("model Claude-3", "CLAUDE"));
  EXPECT_TRUE(contains_ignore_case("\xC3\x84PFEL", "\xC3\xA4pf"));
  EXPECT_TRUE(contains_ignore_case("anything", ""));
  EXPECT_FALSE(contains_ignore_case("", "a"));
  EXPECT_FALSE(contains_ignore_case("gpt-4o", "claude"));
}

}  // namespace
}  // namespace tolvo::base
