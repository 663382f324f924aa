/*
 * Pins down the JSON text of a session: the exact bytes the writer produces, the shapes the reader
 * accepts, and the message and position it reports on failure. Tests pass a session or a text
 * through `write_session_document` or `read_session_document` and compare the outcome, often in
 * both directions. For the error cases, `doc` and `one_message` assemble a one-line document
 * around one faulty part, and `after` and `at_start` work out the expected column from that text.
 * The last test damages a stored document systematically to check that the reader fails in a
 * controlled way.
 */
#include "session/session_document.hpp"
#include "session_test_support.hpp"

#include <gtest/gtest.h>

using namespace session_test;
using tolvo::base::Json;
using tolvo::base::JsonError;

namespace {

// The session the hand-written fixture file holds.
Session fixture_session() {
  // Has to match the stored file in every field, since the tests compare both the bytes and the
  // session read back. A change here needs the same change in that file.
  Session s;
  s.id = SessionId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  s.config.max_context_tokens = 8192;
  s.config.model = "model-a";
  s.config.working_dir = "/home/ana/projects/caf\xC3\xA9";
  Json input = {{"pattern", "**/*.py"},
                {"limit", 10},
                {"nested", {{"flags", {true, nullptr, -3, 1.5, Json::array()}}, {"empty", Json::object()}}}};
  // The messages cover plain text, block lists and an empty block list, with times that need 0, 3,
  // 6 and 9 fractional digits. In the last text the literal is split before `ber` because `b` is a
  // hex digit and would otherwise be taken into the `\x9C` escape.
  s.messages = {
      message(MessageRole::User,
              MessageContent("List the files.\nThen read \"main.py\" \\ with\ta tab and a bell \x07"),
              at("2025-01-02T03:04:05Z")),
      message(MessageRole::Assistant,
              MessageContent(MessageContent::Blocks{text_block("Looking."), tool_use("toolu_01", "glob", input)}),
              at("2025-01-02T03:04:06.250Z")),
      message(MessageRole::User,
              MessageContent(MessageContent::Blocks{tool_result("toolu_01", "src/main.py", false),
                                                    tool_result("toolu_02", "no such file", true)}),
              at("2025-01-02T03:04:06.250001Z")),
      message(MessageRole::Assistant, MessageContent(MessageContent::Blocks{}), at("2025-01-02T03:04:07.123456789Z")),
      message(MessageRole::System, MessageContent("\xC3\x9C" "ber \xE2\x86\x92 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x9C\x93"),
              at("2025-01-02T03:04:08Z")),
  };
  s.metadata.created_at = at("2025-01-02T03:04:05Z");
  s.metadata.updated_at = at("2025-01-02T03:04:08Z");
  s.metadata.turn_count = 2;
  s.metadata.title = "Files";
  s.metadata.tags = {"python", "D\xC3\xA9mo"};
  return s;
}

// The quotes are part of the value, so a caller of `doc` can put a number or another kind of JSON
// value in its place.
const std::string kId = "\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
const std::string kConfig = R"({"max_context_tokens":1,"model":"m","system_prompt":null,"working_dir":"/w"})";
// Leaves out `title` and `tags`, which the reader accepts as absent.
const std::string kMetadata =
    R"({"created_at":"2025-01-02T03:04:05Z","updated_at":"2025-01-02T03:04:05Z","total_tokens":0,"turn_count":0})";
const std::string kTime = R"("2025-01-02T03:04:05Z")";

// A one-line document with the given parts.
std::string doc(std::string config = kConfig, std::string messages = "[]", std::string metadata = kMetadata,
                std::string id = kId) {
  // The arguments are pasted in as raw JSON without any check, which lets a test supply a value of
  // the wrong kind or broken syntax.
  return "{\"id\":" + id + ",\"config\":" + config + ",\"messages\":" + messages + ",\"metadata\":" + metadata + "}";
}

std::string one_message(const std::string& role, const std::string& content) {
  // `role` and `content` are raw JSON too, so a string needs its own quotes: `"\"user\""`, not
  // `"user"`.
  return "[{\"role\":" + role + ",\"content\":" + content + ",\"timestamp\":" + kTime + "}]";
}

// Column on a one-line document: just past the first `anchor`, or at its first byte (1-based).
std::size_t after(const std::string& text, const std::string& anchor) { return text.find(anchor) + anchor.size(); }
// In the text `abc` with the anchor `bc`, `find` gives 1, so `at_start` is 2 and `after` is 3, the
// column of the anchor's last byte. The first occurrence counts, so an anchor must be long enough
// to skip earlier matches.
std::size_t at_start(const std::string& text, const std::string& anchor) { return text.find(anchor) + 1; }

// Catches only `JsonError`; an exception of another type escapes and fails the test.
std::string read_error(std::string_view text) {
  try {
    read_session_document(text);
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(SessionDocument, WritesTheFixtureByteForByteAndReadsItBack) {
  const std::string fixture = read_file(fixture_dir() / "session.json");
  // Stops on an empty text, so a fixture that did not load is reported here rather than as a long
  // mismatch.
  ASSERT_FALSE(fixture.empty());
  EXPECT_EQ(write_session_document(fixture_session()), fixture);
  EXPECT_EQ(read_session_document(fixture), fixture_session());
}

TEST(SessionDocument, RoundTripKeepsEveryField) {
  Session s = plain_session("/tmp/\xE2\x98\x83 dir");
  s.config.system_prompt = "be brief";
  s.metadata.title = "t\"itle\\";
  s.metadata.tags = {"a", "", "\xF0\x9F\x98\x80"};
  s.metadata.total_tokens = UINT64_MAX;
  s.metadata.turn_count = 7;
  // The numbers sit at the edges of their types: `UINT64_MAX` does not fit a signed integer, and
  // 5e-324 is the smallest positive double. Either would change if the text passed through a
  // narrower or rounded form.
  Json input = {{"z", {1, 2}}, {"a", "\x01\x1F"}, {"big", UINT64_MAX}, {"neg", INT64_MIN}, {"f", 1e300}, {"tiny", 5e-324}};
  // The explicit length 10 keeps the zero byte and what follows it; without it the string would
  // end at `nul`. The 2262 time is the last one that fits in signed 64-bit nanoseconds since 1970,
  // and the 1678 time is a negative count with a fraction.
  s.messages = {
      message(MessageRole::System, MessageContent(std::string("nul\0inside", 10)), at("1970-01-01T00:00:00Z")),
      message(MessageRole::Assistant, MessageContent(MessageContent::Blocks{tool_use("", "", nullptr),
                                                                            tool_use("id", "bash", input)}),
              at("2262-04-11T22:47:16.854775807Z")),
      message(MessageRole::User, MessageContent(""), at("1678-01-01T00:00:00.000000001Z")),
  };
  const std::string text = write_session_document(s);
  EXPECT_EQ(read_session_document(text), s);
  // Writing what was read must give the same bytes, so loading and saving an unchanged session
  // leaves its text as it was.
  EXPECT_EQ(write_session_document(read_session_document(text)), text);
}

TEST(SessionDocument, NewSessionLayout) {
  Session s = plain_session("/w");
  s.id = SessionId::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  // Fixed times, like the fixed id above, allow the whole text to be compared. It shows the key
  // order, the two-space indent, `null` for absent values, empty arrays on one line and no newline
  // at the end.
  s.metadata.created_at = s.metadata.updated_at = at("2025-01-02T03:04:05Z");
  EXPECT_EQ(write_session_document(s),
            "{\n"
            "  \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
            "  \"config\": {\n"
            "    \"max_context_tokens\": 8192,\n"
            "    \"model\": \"model-a\",\n"
            "    \"system_prompt\": null,\n"
            "    \"working_dir\": \"/w\"\n"
            "  },\n"
            "  \"messages\": [],\n"
            "  \"metadata\": {\n"
            "    \"created_at\": \"2025-01-02T03:04:05Z\",\n"
            "    \"updated_at\": \"2025-01-02T03:04:05Z\",\n"
            "    \"total_tokens\": 0,\n"
            "    \"turn_count\": 0,\n"
            "    \"title\": null,\n"
            "    \"tags\": []\n"
            "  }\n"
            "}");
}

TEST(SessionDocument, TimesAreWrittenInUtcWithTheShortestExactFraction) {
  struct Case {
    const char* read;
    const char* written;
  };
  // The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses
  // nothing, so `.5` becomes `.500`. Offsets are converted: 05:04:05+02:00 less two hours is
  // 03:04:05, and 22:04:05-05:00 plus five hours is 03:04:05 on the next day. A space or a small
  // `t` may separate date and time.
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05Z"},
      {"2025-01-02T03:04:05.250Z", "2025-01-02T03:04:05.250Z"},
      {"2025-01-02T03:04:05.250001Z", "2025-01-02T03:04:05.250001Z"},
      {"2025-01-02T03:04:05.250001001Z", "2025-01-02T03:04:05.250001001Z"},
      {"2025-01-02T05:04:05+02:00", "2025-01-02T03:04:05Z"},
      {"2025-01-02 03:04:05.5utc", "2025-01-02T03:04:05.500Z"},
      {"2025-01-01t22:04:05-05:00", "2025-01-02T03:04:05Z"},
  };
  for (const Case& c : cases) {
    // Only `created_at` varies, and the search below includes its key, so the fixed `updated_at`
    // cannot satisfy it.
    const std::string text = doc(kConfig, "[]",
                                 R"({"created_at":")" + std::string(c.read) + R"(","updated_at":)" + kTime +
                                     R"(,"total_tokens":0,"turn_count":0})");
    const std::string written = write_session_document(read_session_document(text));
    EXPECT_NE(written.find("\"created_at\": \"" + std::string(c.written) + "\""), std::string::npos) << c.read;
  }
}

TEST(SessionDocument, AcceptsTheOtherRecordShapes) {
  // Array forms, optional keys left out, unknown keys anywhere, role objects, ids in other forms,
  // and blocks whose "type" is not first or that are arrays.
  const std::string metadata4 = R"(["2025-01-02T03:04:05Z","2025-01-02T03:04:05Z",3,1])";
  // An array gives the fields by position, in the order the writer uses: token limit, model,
  // system prompt, working directory.
  const std::string config_array = R"([5,"m",null,"/w"])";
  const std::string messages =
      R"([{"foo":{"x":[1,{"y":null}]},"role":{"assistant":null},"timestamp":"2025-01-02T03:04:05Z","content":[)"
      R"({"text":"a","type":"text","bar":1},)"
      R"({"type":1,"id":"u","name":"read","input":{"b":1,"a":[true]},"extra":"x"},)"
      R"(["tool_result","u","out",true],)"
      R"(["text","b"]]},)"
      R"(["system",[],"2025-01-02T03:04:05Z"]])";
  // The id is in braces and capitals here; reading normalises it, so it prints in lower case
  // without braces.
  const std::string text = R"(["{0F8FAD5B-D9CB-469F-A165-70867728950E}",)" + config_array + "," + messages + "," +
                           metadata4 + "]";
  const Session s = read_session_document(text);
  EXPECT_EQ(s.id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(s.config.max_context_tokens, 5u);
  // The metadata array has four elements, so the title and the tags take their defaults.
  EXPECT_EQ(s.metadata.title, std::nullopt);
  EXPECT_TRUE(s.metadata.tags.empty());
  EXPECT_EQ(s.metadata.total_tokens, 3u);
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0].role, MessageRole::Assistant);
  const auto& blocks = *s.messages[0].content.as_blocks();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0], text_block("a"));
  // This block was chosen by the number 1 as its type. Its input had `b` before `a`, and the
  // comparison does not depend on that order; the writer puts `a` first, as the last check shows.
  EXPECT_EQ(blocks[1], tool_use("u", "read", Json{{"a", {true}}, {"b", 1}}));
  EXPECT_EQ(blocks[2], tool_result("u", "out", true));
  EXPECT_EQ(blocks[3], text_block("b"));
  EXPECT_EQ(s.messages[1].role, MessageRole::System);
  // An empty array is read as a list of no blocks, not as empty text, although `text()` gives an
  // empty string for it.
  EXPECT_EQ(s.messages[1].content, MessageContent(MessageContent::Blocks{}));
  EXPECT_EQ(s.messages[1].text(), "");

  // Unknown keys are gone and absent optional values appear on the next write.
  const std::string written = write_session_document(s);
  EXPECT_EQ(written.find("foo"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_NE(written.find("\"title\": null,\n    \"tags\": []"), std::string::npos);
  EXPECT_NE(written.find("\"input\": {\n            \"a\": [\n              true\n            ],\n"
                         "            \"b\": 1\n          }"),
            std::string::npos);
}

TEST(SessionDocument, ReaderErrorsNameTheCauseAndWhereReadingStopped) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
    std::size_t column;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, std::string text, std::string reason, std::size_t column) {
    cases.push_back({name, std::move(text), std::move(reason), column});
  };
  {
    std::string t = doc(R"({"max_context_tokens":1,"working_dir":"/w"})");
    // A missing field is known only when the object ends, so the column is that of the closing
    // brace.
    add("missing model", t, "missing field `model`", after(t, "\"/w\"}"));
  }
  {
    std::string t = doc(R"({"model":"m","max_context_tokens":1,"model":"n","working_dir":"/w"})");
    // The repeat is noticed at the key, before its value is read. The anchor begins with `1,` to
    // skip the first `model`.
    add("duplicate model", t, "duplicate field `model`", after(t, "1,\"model\""));
  }
  {
    std::string t = doc() + " x";
    add("text after the document", t, "trailing characters", t.size());
  }
  {
    std::string t = doc(kConfig, one_message("\"User\"", "\"hi\""));
    add("role in capitals", t, "unknown variant `User`, expected one of `user`, `assistant`, `system`",
        after(t, "\"User\""));
  }
  {
    std::string t = doc(kConfig, one_message("5", "\"hi\""));
    // A role that is neither a string nor an object is refused at its first byte, not after it.
    // The anchor includes the next key because the id contains a 5 earlier.
    add("role a number", t, "expected value", at_start(t, "5,\"content\""));
  }
  {
    std::string t = doc(kConfig, "[]", R"({"created_at":)" + kTime + R"(,"updated_at":)" + kTime +
                                           R"(,"total_tokens":0,"turn_count":-1})");
    add("negative count", t, "invalid value: integer `-1`, expected u64", after(t, "-1"));
  }
  {
    std::string t = doc(kConfig, "[]", R"({"created_at":)" + kTime + R"(,"updated_at":)" + kTime +
                                           R"(,"total_tokens":0,"turn_count":1.5})");
    add("fractional count", t, "invalid type: floating point `1.5`, expected u64", after(t, "1.5"));
  }
  {
    std::string t = doc(kConfig, "[]", R"({"created_at":)" + kTime + R"(,"updated_at":)" + kTime +
                                           R"(,"total_tokens":18446744073709551616,"turn_count":0})");
    // 18446744073709551616 is 2^64, one more than the largest u64. It is read as a floating-point
    // number, and the message names it as such.
    add("count past 64 bits", t, "invalid type: floating point `1.8446744073709552e19`, expected u64",
        after(t, "551616"));
  }
  {
    std::string t = doc(kConfig, one_message("\"user\"", R"([{"type":"text"}])"));
    // The content is read completely before it is matched against its possible forms. The error
    // therefore points to the end of the array and does not say which block was wrong.
    add("text block without text", t, "data did not match any variant of untagged enum MessageContent",
        after(t, "}]"));
  }
  {
    std::string t = doc(kConfig, one_message("\"user\"", R"([{"type":"image","text":"a"}])"));
    add("unknown block type", t, "data did not match any variant of untagged enum MessageContent",
        after(t, "}]"));
  }
  {
    std::string t = doc(kConfig, one_message("\"user\"", "7"));
    add("content a number", t, "data did not match any variant of untagged enum MessageContent", after(t, ":7"));
  }
  {
    std::string t = doc(kConfig, R"([{"role":"user","timestamp":)" + kTime + R"(,"content":{"text":"a"}}])");
    // The content is the last member here, and the column falls on the message's closing brace,
    // one past the content's own.
    add("content last and an object", t, "data did not match any variant of untagged enum MessageContent",
        after(t, "\"a\"}}"));
  }
  {
    std::string t = doc(kConfig, one_message("\"user\"", R"([{"type":"text","text":1},{"type":"text","text":"a"]])"));
    // The first block has the wrong kind of text, but the broken syntax behind it is what gets
    // reported, because the whole value must parse before its forms are tried.
    add("syntax error after a bad block", t, "expected `,` or `}`", at_start(t, "]]"));
  }
  {
    std::string t = doc(kConfig, "[]", R"(["2025-01-02T03:04:05Z","2025-01-02T03:04:05Z",0])");
    // The message counts all 6 elements, although an array of 4 is accepted because the last two
    // are optional.
    add("short metadata array", t, "invalid length 3, expected struct SessionMetadata with 6 elements",
        after(t, ",0]"));
  }
  {
    std::string t = "[" + kId + "," + kConfig + ",[]," + kMetadata + ",1]";
    // The fifth element is reported as trailing text at its own position, not as a wrong length.
    add("long session array", t, "trailing characters", at_start(t, "1]"));
  }
  {
    std::string t = doc(R"([1])");
    add("short config array", t, "invalid length 1, expected struct SessionConfig with 4 elements", after(t, "[1]"));
  }
  {
    std::string t = doc("\"x\"");
    add("config a string", t, "invalid type: string \"x\", expected struct SessionConfig", after(t, "\"x\""));
  }
  {
    std::string t = doc(kConfig, "{}");
    // Taking 1 away gives the column of the colon: a container of the wrong kind is reported
    // before its opening brace is consumed, unlike a number or a string, which is read first.
    add("messages an object", t, "invalid type: map, expected a sequence", at_start(t, "{},\"metadata\"") - 1);
  }
  {
    std::string t = doc(R"({"max_context_tokens":1,"model":true,"working_dir":"/w"})");
    add("model a boolean", t, "invalid type: boolean `true`, expected a string", after(t, "true"));
  }
  {
    std::string t = doc(R"({"max_context_tokens":1,"model":"m","working_dir":null})");
    add("path null", t, "invalid type: null, expected path string", after(t, "null"));
  }
  {
    std::string t = doc(kConfig, "[]", kMetadata, "5");
    add("id a number", t, "invalid type: integer `5`, expected a UUID string", after(t, ":5"));
  }
  {
    std::string t = doc(kConfig, "[]", kMetadata, "\"0f8fad5b-d9cb-469f\"");
    add("id too few groups", t, "invalid group count: expected 5, found 3", after(t, "469f\""));
  }
  {
    std::string t = doc(kConfig, "[]", R"({"created_at":"2025-13-01T00:00:00Z","updated_at":)" + kTime +
                                           R"(,"total_tokens":0,"turn_count":0})");
    // A well-formed date with an impossible month gets a different message from text that is not a
    // date at all, as the next case shows.
    add("month 13", t, "input is out of range", after(t, "00Z\""));
  }
  {
    std::string t = doc(kConfig, "[]", R"({"created_at":"yesterday","updated_at":)" + kTime +
                                           R"(,"total_tokens":0,"turn_count":0})");
    add("date words", t, "input contains invalid characters", after(t, "yesterday\""));
  }
  {
    std::string t = doc(kConfig, "[]", R"({"created_at":1,"updated_at":)" + kTime +
                                           R"(,"total_tokens":0,"turn_count":0})");
    add("date a number", t, "invalid type: integer `1`, expected an RFC 3339 formatted date and time string",
        after(t, "\"created_at\":1"));
  }
  {
    std::string t = "{\"id\":" + kId + ",\"config\":" + kConfig + ",\"metadata\":" + kMetadata + "}";
    // The document's own closing brace is its last byte, so the column equals the length.
    add("missing messages", t, "missing field `messages`", t.size());
  }
  {
    // The session is level 1, the input value level 6: its 123rd nested array is level 128.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string t = doc(kConfig, one_message("\"assistant\"", R"([{"type":"tool_use","id":"u","name":"n","input":)" +
                                                                  deep + "}]"));
    // The levels are document 1, message list 2, message 3, content list 4, block 5, and the first
    // bracket of the input 6, so the 123rd bracket is level 6 + 122 = 128. `find` counts from 0,
    // so adding 123 gives that bracket's column from 1.
    add("nesting too deep", t, "recursion limit exceeded", t.find("[[[") + 123);
  }
  // No byte has been read, so the column is 0.
  add("empty text", "", "EOF while parsing a value", 0);

  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), c.reason + " at line 1 column " + std::to_string(c.column)) << c.name;
  }
}

TEST(SessionDocument, ErrorPositionsCountLines) {
  std::string fixture = read_file(fixture_dir() / "session.json");
  const std::string model_line = "    \"model\": \"model-a\",\n";
  fixture.erase(fixture.find(model_line), model_line.size());
  EXPECT_EQ(read_error(fixture), "missing field `model` at line 7 column 3");
}

TEST(SessionDocument, WritingFailsOnlyForAWorkingDirectoryThatIsNotUtf8) {
  Session s = plain_session("/tmp/\xFF");
  try {
    write_session_document(s);
    FAIL();
  } catch (const DocumentWriteError& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
  // Other text that is not UTF-8 is written with replacement characters, so it reads back.
  Session t = plain_session();
  // The literal is split before `b` because that is a hex digit. The stray byte 0xFF and the
  // cut-off sequence E2 82 each become one U+FFFD, which is EF BF BD in UTF-8.
  t.messages = {message(MessageRole::User, MessageContent("a\xFF" "b\xE2\x82"), at("2025-01-02T03:04:05Z"))};
  Session back = read_session_document(write_session_document(t));
  EXPECT_EQ(back.messages[0].text(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(SessionDocument, DamagedFilesFailWithAReaderErrorNeverWorse) {
  const std::string fixture = read_file(fixture_dir() / "session.json");
  // Every proper prefix is incomplete.
  for (std::size_t n = 0; n < fixture.size(); ++n) {
    // Even the text that lacks just its last byte must fail, so the fixture has to end with the
    // closing brace and no newline. Length 0 covers the empty text.
    EXPECT_THROW(read_session_document(std::string_view(fixture).substr(0, n)), JsonError) << n;
  }
  // Single-byte damage anywhere either still reads or is reported; it never crashes.
  std::uint32_t seed = 7;
  // Mixes JSON punctuation, characters that can occur in numbers, control bytes, the start of a
  // two-byte UTF-8 sequence and a byte that UTF-8 does not use.
  const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'x', '\0', '\n', '\xC3', '\xFF'};
  for (int round = 0; round < 3000; ++round) {
    // Unsigned arithmetic wraps, so the sequence from 7 is the same on each run and a failing
    // round can be repeated. The first step gives 1025555898; shifted right by 4 that is 64097243,
    // and modulo 15 it is 8, which picks `0`.
    seed = seed * 1664525u + 1013904223u;
    std::string damaged = fixture;
    damaged[(seed >> 8) % damaged.size()] = replacements[(seed >> 4) % sizeof replacements];
    try {
      // What was read must also be writable. Only a `JsonError` counts as a reported failure; an
      // exception of another type escapes the loop and fails the test.
      Session s = read_session_document(damaged);
      (void)write_session_document(s);
    } catch (const JsonError&) {
    }
  }
}
