/*
 * Checks charset handling as one pipeline: a label is mapped to a canonical encoding name, bytes
 * are decoded under that label to UTF-8, and a Content-Type value is parsed to supply the label
 * for a body. The label and decoding tests run tables or byte literals through encoding_for_label
 * and decode_text, and a seeded random run checks that the output stays valid UTF-8. The media
 * type tests cover parse_media_type alone and then decode_body_text, which joins parsing and
 * decoding. The tests share no state but the constant R, so they can run in any order.
 */
#include "base/charset.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf8.hpp"

namespace tolvo::base {
namespace {

using namespace std::string_literals;
// A std::string rather than a literal, so that R + " a" and R + R concatenate; two plain literals
// cannot be added.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Charset, LabelsMapToCanonicalEncodings) {
  struct Case {
    const char* label;
    const char* encoding;
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},         {"UTF8", "UTF-8"},          {" \tunicode-1-1-utf-8\n", "UTF-8"},
      {"latin1", "windows-1252"}, {"ISO-8859-1", "windows-1252"}, {"us-ascii", "windows-1252"},
      {"windows-1252", "windows-1252"}, {"cp1251", "windows-1251"}, {"iso-8859-9", "windows-1254"},
      {"tis-620", "windows-874"}, {"iso-8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
      {"logical", "ISO-8859-8-I"}, {"koi8-ru", "KOI8-U"},        {"mac", "macintosh"},
      {"shift_jis", "Shift_JIS"}, {"SJIS", "Shift_JIS"},         {"ms932", "Shift_JIS"},
      {"euc-jp", "EUC-JP"},       {"iso-2022-jp", "ISO-2022-JP"}, {"gb2312", "GBK"},
      {"GB18030", "gb18030"},     {"big5-hkscs", "Big5"},       {"ks_c_5601-1987", "EUC-KR"},
      {"utf-16", "UTF-16LE"},     {"utf-16le", "UTF-16LE"},     {"utf-16be", "UTF-16BE"},
      {"iso-2022-kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"x-user-defined", "x-user-defined"},
  };
  for (const Case& c : cases) {
    auto e = encoding_for_label(c.label);
    // Stops here on an unknown label, because the next line dereferences the optional.
    ASSERT_TRUE(e.has_value()) << c.label;
    EXPECT_EQ(*e, c.encoding) << c.label;
  }
  // Near misses must not match: "latin-1" although "latin1" is a label, a space inside "utf 8", a
  // trailing character in "iso-8859-1x". Surrounding whitespace is dropped, as the table above
  // shows, so a blank label ends up the same as an empty one.
  for (const char* unknown : {"", "  ", "utf-7", "latin-1", "utf 8", "x-unknown", "iso-8859-1x", "\xC3\xA9"}) {
    EXPECT_FALSE(encoding_for_label(unknown).has_value()) << unknown;
  }
}

TEST(Charset, DecodesLegacyEncodings) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  // A hex escape takes in every hex digit that follows, so the iso-2022-jp text ends in a separate
  // "b" literal; joined on, it would change the last byte. In x-user-defined, bytes from 0x80 up
  // land in the private use area: 0x80 gives U+F780 and 0xFF gives U+F7FF.
  const Case cases[] = {
      {"latin1", "caf\xE9", "caf\xC3\xA9"},
      {"windows-1252", "\x80 \x93q\x94", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"windows-1252", "\x81\x8D", "\xC2\x81\xC2\x8D"},  // unassigned bytes are C1 controls, as on the web
      {"iso-8859-2", "\xB1", "\xC4\x85"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"shift_jis", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"iso-2022-jp", "a\x1B$BF|K\\\x1B(Bb", "a\xE6\x97\xA5\xE6\x9C\xAC" "b"},
      {"gbk", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"big5", "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"euc-kr", "\xC7\xD1\xB1\xB9", "\xED\x95\x9C\xEA\xB5\xAD"},
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label;
}

TEST(Charset, MalformedBytesBecomeReplacementCharactersAndDecodingGoesOn) {
  // 0x81 opens a two-byte character but a space cannot close it. Just the lead byte is replaced
  // and the space is decoded again on its own, so no ASCII is swallowed.
  EXPECT_EQ(decode_text("\x81 a", "shift_jis"), R + " a");
  EXPECT_EQ(decode_text("ok\x93", "shift_jis"), "ok" + R);       // cut inside a character
  // One replacement per bad byte, not one for the whole run.
  EXPECT_EQ(decode_text("\xFF\xFF\xFFx", "euc-kr"), R + R + R + "x");
  EXPECT_EQ(decode_text("a\xFF" "b", "utf-8"), "a" + R + "b");
  EXPECT_EQ(decode_text("\xA1", "iso-8859-6"), R);  // unassigned in that set
  // This encoding ignores the content: three bytes give a single U+FFFD, and the empty input below
  // gives none.
  EXPECT_EQ(decode_text("abc", "iso-2022-kr"), R);  // the replacement encoding
  EXPECT_EQ(decode_text("", "iso-2022-kr"), "");
  // Large input crosses the internal output buffer many times.
  std::string big;
  // Each round adds one valid two-byte character and one invalid byte, 15000 bytes in all. Each
  // round decodes to 3 + 3 bytes, so 30000 are expected.
  for (int i = 0; i < 5000; ++i) big += "\x93\xFA\xFF";
  std::string decoded = decode_text(big, "shift_jis");
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "\xE6\x97\xA5" + R;
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not both long strings.
  EXPECT_TRUE(decoded == expected) << decoded.size() << " bytes instead of " << expected.size();
}

TEST(Charset, Utf16AndByteOrderMarks) {
  // The s suffix keeps the embedded NUL bytes; as a plain literal the text would end at the first
  // one.
  EXPECT_EQ(decode_text("h\0i\0"s, "utf-16le"), "hi");
  EXPECT_EQ(decode_text("\0h\0i"s, "utf-16be"), "hi");
  // The units are 0xD83D and 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98
  // 80 in UTF-8.
  EXPECT_EQ(decode_text("\x3D\xD8\x00\xDE"s, "utf-16le"), "\xF0\x9F\x98\x80");  // surrogate pair
  // The unit after the lone lead is 0x0061, not a trail surrogate, so it is decoded by itself and
  // the "a" survives.
  EXPECT_EQ(decode_text("\x3D\xD8" "a\0"s, "utf-16le"), R + "a");                // lone lead surrogate
  EXPECT_EQ(decode_text("\x00\xDE"s, "utf-16le"), R);                            // lone trail surrogate
  EXPECT_EQ(decode_text("a\0b"s, "utf-16le"), "a" + R);                          // odd final byte
  // A byte order mark wins over the label and is dropped.
  EXPECT_EQ(decode_text("\xEF\xBB\xBF" "caf\xC3\xA9", "latin1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_text("\xFF\xFEh\0i\0"s, "shift_jis"), "hi");
  // The mark is big-endian and the label little-endian; following the label would swap the bytes
  // of each unit.
  EXPECT_EQ(decode_text("\xFE\xFF\0h\0i"s, "utf-16le"), "hi");
  EXPECT_EQ(decode_text("\xFF\xFEh\0"s, ""), "h");
  // Without a BOM an unknown or missing label is UTF-8; a UTF-8 label keeps a later U+FEFF.
  EXPECT_EQ(decode_text("caf\xC3\xA9", ""), "caf\xC3\xA9");
  EXPECT_EQ(decode_text("caf\xC3\xA9", "klingon"), "caf\xC3\xA9");
  // In UTF-8, 0xE9 opens a three-byte sequence that never continues here, so it becomes one
  // replacement character.
  EXPECT_EQ(decode_text("caf\xE9", "nope"), "caf" + R);
}

TEST(Charset, EveryCanonicalEncodingDecodesAscii) {
  // UTF-16 is left out because it would pair these bytes into other characters, and so is the
  // replacement encoding, which yields no text.
  const char* names[] = {"UTF-8", "IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                         "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-8-I", "ISO-8859-10",
                         "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "KOI8-R", "KOI8-U",
                         "macintosh", "windows-874", "windows-1250", "windows-1251", "windows-1252",
                         "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257",
                         "windows-1258", "x-mac-cyrillic", "GBK", "gb18030", "Big5", "EUC-JP",
                         "ISO-2022-JP", "Shift_JIS", "EUC-KR", "x-user-defined"};
  for (const char* name : names) {
    ASSERT_TRUE(encoding_for_label(name).has_value()) << name;
    EXPECT_EQ(decode_text("Hello, world 123!", name), "Hello, world 123!") << name;
  }
}

TEST(Charset, RandomBytesAlwaysGiveValidUtf8) {
  const char* labels[] = {"utf-8", "latin1", "windows-1250", "iso-8859-6", "koi8-u", "shift_jis", "euc-jp",
                          "iso-2022-jp", "gbk", "gb18030", "big5", "euc-kr", "utf-16le", "utf-16be",
                          "x-user-defined", "replacement", "x-mac-cyrillic"};
  // The fixed seed makes a failing input come back on the next run. Lengths run from 0 to 39, so
  // empty and cut-off sequences both occur.
  std::mt19937 rng(777);
  for (const char* label : labels) {
    for (int round = 0; round < 200; ++round) {
      std::string bytes;
      std::size_t len = rng() % 40;
      for (std::size_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>(rng() % 256));
      std::string text = decode_text(bytes, label);
      ASSERT_TRUE(is_valid_utf8(text)) << label << " " << testing::PrintToString(bytes);
    }
  }
}

TEST(MediaType, ParsesTypeSubtypeAndParameters) {
  // Type, subtype and parameter names come out in lower case while values keep theirs, as
  // "Shift_JIS" shows. The quoted q value loses its outer quotes and backslashes, and the final
  // semicolon adds no fourth parameter.
  auto mt = parse_media_type(" Text/HTML ; Charset=\"Shift_JIS\" ;foo=bar;q=\"a \\\"b\\\" c\";");
  ASSERT_TRUE(mt.has_value());
  EXPECT_EQ(mt->type, "text");
  EXPECT_EQ(mt->subtype, "html");
  EXPECT_EQ(mt->essence(), "text/html");
  ASSERT_EQ(mt->parameters.size(), 3u);
  EXPECT_EQ(mt->parameters[0].first, "charset");
  EXPECT_EQ(mt->charset(), "Shift_JIS");
  EXPECT_EQ(mt->parameter("FOO"), "bar");
  EXPECT_EQ(mt->parameter("q"), "a \"b\" c");
  EXPECT_FALSE(mt->parameter("missing").has_value());

  auto plain = parse_media_type("application/json");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->charset().has_value());
  EXPECT_EQ(parse_media_type("application/vnd.api+json;charset=utf-8")->charset(), "utf-8");
  // An empty parameter between two semicolons is skipped, unlike the malformed ones below.
  EXPECT_EQ(parse_media_type("text/plain;;charset=latin1")->charset(), "latin1");

  // One broken parameter rejects the whole value, even when type and subtype are fine: no equals
  // sign, an empty name or value, or a quote left open.
  for (const char* bad : {"", "text", "text/", "/html", "text /html", "text/html charset=utf-8",
                          "text/html; charset", "text/html; charset=", "text/html; charset=\"utf-8",
                          "text/html; =utf-8", "te(x)t/html"}) {
    EXPECT_FALSE(parse_media_type(bad).has_value()) << bad;
  }
}

// The charset parameter becomes the decoding label, quoted or not; without a usable one the body
// is read as UTF-8.
TEST(MediaType, BodyTextFollowsTheContentTypeCharset) {
  EXPECT_EQ(decode_body_text("caf\xE9", "text/html; charset=ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_body_text("\x93\xFA", "text/plain; charset=\"sjis\""), "\xE6\x97\xA5");
  EXPECT_EQ(decode_body_text("caf\xC3\xA9", "text/html"), "caf\xC3\xA9");
  EXPECT_EQ(decode_body_text("caf\xC3\xA9", ""), "caf\xC3\xA9");
  EXPECT_EQ(decode_body_text("caf\xC3\xA9", "text/html; charset=bogus"), "caf\xC3\xA9");
  // The value does not parse, so its charset=latin1 is not used and 0xE9 is malformed UTF-8.
  EXPECT_EQ(decode_body_text("caf\xE9", "not a media type; charset=latin1"), "caf" + R);
}

}  // namespace
}  // namespace tolvo::base
