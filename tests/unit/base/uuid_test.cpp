/*
 * Checks that Uuid reads hyphenated, bare, braced and URN texts to the same value, explains
 * malformed ones with an exact message, makes version 4 ids, and compares and hashes by value.
 * Uuid::parse throws UuidError where Uuid::try_parse gives an empty optional, so good and bad
 * texts go through both.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace tolvo::base {
namespace {

const char* const kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ReadsEveryAcceptedFormToTheSameId) {
  const std::string forms[] = {
      kId,
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410b1426F9247bb680e5fe0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const std::string& f : forms) {
    Uuid id = Uuid::parse(f);
    EXPECT_EQ(id.to_string(), kId) << f;
    EXPECT_EQ(Uuid::try_parse(f), id) << f;
  }
  // Bytes stand in the order of the text: its first two digits make byte 0, its last two byte 15.
  EXPECT_EQ(Uuid::parse(kId).bytes()[0], 0x67);
  EXPECT_EQ(Uuid::parse(kId).bytes()[15], 0xC8);
}

TEST(Uuid, ExplainsWhyATextIsNotAUuid) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
  // Positions count from 1 and include any prefix: in the braced text `x` comes after one brace
  // and 35 characters, so at 37. The order of the checks shows too: the URN text with a space has
  // only four groups, yet the space is reported, and the six-group text has a short group 4, yet
  // the count is reported.
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: expected length 32 for simple format, found 33"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426f-92477-bb680e5fe0c", "invalid group length in group 3: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid group length in group 4: expected 12, found 13"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}", "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", bad_char + "`g` at 36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", bad_char + "`x` at 37"},
      {"urn:uuid:67e55044 10b1-426f-9247-bb680e5fe0c8", bad_char + "` ` at 18"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", bad_char + "`U` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9", bad_char + "`\xC3\xA9` at 35"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xFF", "non-UTF8 input"},
  };
  for (const Case& c : cases) {
    try {
      Uuid::parse(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const UuidError& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
    EXPECT_FALSE(Uuid::try_parse(c.text).has_value()) << c.text;
  }
}

TEST(Uuid, NewV4IsRandomWithVersionAndVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Uuid id = Uuid::new_v4();
    std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 (8 + 1 + 4 + 1) opens the third group and holds the version; index 19 opens the
    // fourth, where the variant's top bits 10 leave only 8, 9, a or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(id.version(), 4u);
    EXPECT_FALSE(id.is_nil());
    EXPECT_EQ(Uuid::parse(text), id);
    seen.insert(text);
  }
  // The set drops duplicates, so a repeated id would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ComparesAndHashesByValue) {
  Uuid nil;
  EXPECT_TRUE(nil.is_nil());
  EXPECT_EQ(nil.to_string(), "00000000-0000-0000-0000-000000000000");
  Uuid a = Uuid::parse("00000000-0000-0000-0000-000000000001");
  Uuid b = Uuid::parse("{00000000-0000-0000-0000-000000000002}");
  EXPECT_LT(nil, a);
  EXPECT_LT(a, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Uuid::parse("00000000000000000000000000000001"));
  // The third id equals a, so two remain only if equality and std::hash agree.
  std::unordered_set<Uuid> set{a, b, Uuid::parse("00000000-0000-0000-0000-000000000001")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(std::hash<Uuid>{}(a), std::hash<Uuid>{}(Uuid::parse("urn:uuid:00000000-0000-0000-0000-000000000001")));
}

}  // namespace
}  // namespace tolvo::base
