#include "llm/openai_decoder.hpp"

#include "base/log.hpp"
#include "decode_helpers.hpp"
#include "support/fake_model_server.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace tolvo::llm;
using namespace tolvo::llm::openai;
using namespace tolvo::llm::test;
using tolvo::test::ReplyScript;
using tolvo::test::ScriptBlock;

namespace {

auto make_decoder = [] { return std::make_unique<OpenAIStreamDecoder>(); };

std::vector<std::string> decode(const std::string& body) { return describe_all(decode_whole(make_decoder, body)); }

std::string line(const std::string& json) { return "data: " + json + "\n\n"; }
std::string content(const std::string& text) { return line(R"({"choices":[{"delta":{"content":")" + text + R"("}}]})"); }
std::string call(std::uint64_t index, const std::string& fields) {
  return line(R"({"choices":[{"delta":{"tool_calls":[{"index":)" + std::to_string(index) + fields + "}]}}]}");
}
std::string finish(const std::string& extra = "") {
  return line(R"({"choices":[{"delta":{},"finish_reason":"stop"}])" + extra + "}");
}

// The same events with each chunk printed over several data lines, broken after each comma and
// colon that stands outside its strings.
std::string spread(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t eol = body.find('\n');
    const std::string_view text = body.substr(0, eol);
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    if (text.starts_with("data: {")) {
      out += "data: ";
      bool in_string = false, escaped = false;
      for (char c : text.substr(6)) {
        out += c;
        if (in_string) {
          in_string = escaped || c != '"';
          escaped = !escaped && c == '\\';
        } else if (c == '"') {
          in_string = true;
        } else if (c == ',' || c == ':') {
          out += "\ndata: ";
        }
      }
    } else {
      out += text;
    }
    if (eol != std::string_view::npos) out += '\n';
  }
  return out;
}

// Records warn-level messages of the decoder's target while alive.
struct WarnCapture {
  std::mutex mutex;
  std::vector<std::string> warnings;
  WarnCapture() {
    tolvo::base::set_log_sink([this](const tolvo::base::LogRecord& r) {
      if (r.level != tolvo::base::LogLevel::Warn || r.target != "tolvo_llm::openai") return;
      std::lock_guard lock(mutex);
      warnings.emplace_back(r.message);
    });
  }
  ~WarnCapture() { tolvo::base::set_log_sink({}); }
};

}  // namespace

TEST(OpenAIDecoder, ScriptedRepliesDecodeTheSameInEveryCut) {
  ReplyScript s;
  s.blocks = {ScriptBlock::text({"Hel", "lo \xE2\x82\xAC", ""}),
              ScriptBlock::tool_use("call_1", "read", {"{\"path\":", "\"a.txt\"}"}),
              ScriptBlock::tool_use("call_2", "glob", {})};
  s.input_tokens = 30;
  s.output_tokens = 9;
  std::string body = tolvo::test::openai_event_stream(s);
  const std::vector<std::string> expected = {
      R"(TextDelta("Hel"))",
      "TextDelta(\"lo \xE2\x82\xAC\")",
      R"(ToolUseStart("call_1", "read"))",
      R"(ToolUseDelta("call_1", ""))",
      R"(ToolUseDelta("call_1", "{\"path\":"))",
      R"(ToolUseDelta("call_1", "\"a.txt\"}"))",
      R"(ToolUseStart("call_2", "glob"))",
      R"(ToolUseDelta("call_2", ""))",
      R"(ToolUseEnd("call_1", "read", {"path":"a.txt"}))",
      R"(ToolUseEnd("call_2", "glob", {}))",
      "Usage(30, 9, none, none)",
  };
  WarnCapture quiet;  // the empty arguments of call_2 are warned about
  EXPECT_EQ(decode(body), expected);
  EXPECT_EQ(describe_all(decode_bytewise(make_decoder, body)), expected);
  for (std::size_t at = 0; at <= body.size(); ++at) {
    ASSERT_EQ(describe_all(decode_split(make_decoder, body, at)), expected) << "cut at " << at;
  }
}

// Lines are judged alike wherever the body is cut. A data value, the stop "[DONE]" among them,
// is read as every field value is: after the colon and the one blank that may follow it; white
// space left after that is JSON white space before the chunk. What comes after the stop is not
// read. An event's data lines are joined by line feeds; lines that never make one JSON value are
// read each alone, as they always were.
TEST(OpenAIDecoder, LineRules) {
  WarnCapture quiet;  // " [DONE]" is not a chunk
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> expected;
  };
  auto stop = [](const char* line) { return content("one") + line + "\n\n" + content("EXTRA"); };
  const std::vector<std::string> stopped = {R"(TextDelta("one"))"};
  const std::vector<std::string> not_stopped = {R"(TextDelta("one"))", R"(TextDelta("EXTRA"))"};
  const std::string text_a = R"({"choices":[{"delta":{"content":"a"}}]})";
  const std::string text_b = R"({"choices":[{"delta":{"content":"b"}}]})";
  const std::vector<std::string> a_b = {R"(TextDelta("a"))", R"(TextDelta("b"))"};
  const std::string tool = call(0, R"(,"id":"c","function":{"name":"n","arguments":"{\"k\":"})") +
                           call(0, R"(,"function":{"arguments":"1}"})") + finish();
  const std::vector<std::string> tool_items = {R"(ToolUseStart("c", "n"))", R"(ToolUseDelta("c", "{\"k\":"))",
                                               R"(ToolUseDelta("c", "1}"))", R"(ToolUseEnd("c", "n", {"k":1}))",
                                               "Usage(0, 0, none, none)"};
  const std::vector<Case> cases = {
      {"CRLF lines", "data: " + text_a + "\r\n\r\n", {R"(TextDelta("a"))"}},
      {"lone CR lines", "data: " + text_a + "\rdata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r",
       {R"(TextDelta("a"))", R"(TextDelta("b"))"}},
      {"data without the blank", "data:" + text_a + "\n", {R"(TextDelta("a"))"}},
      {"data without the blank, CRLF", "data:" + text_a + "\r\n\r\n", {R"(TextDelta("a"))"}},
      {"a tab after the colon", "data:\t" + text_a + "\n", {R"(TextDelta("a"))"}},
      {"two blanks after the colon", "data:  " + text_a + "\n", {R"(TextDelta("a"))"}},
      {"tool calls without the blank", respelled(tool, "", "\n"), tool_items},
      {"tool calls without the blank, CRLF", respelled(tool, "", "\r\n"), tool_items},
      {"tool calls after a tab", respelled(tool, "\t", "\n"), tool_items},
      {"tool calls after two blanks", respelled(tool, "  ", "\r\n"), tool_items},
      {"other fields and comments are ignored", "event: x\nid: 1\n: hi\n" + content("a"), {R"(TextDelta("a"))"}},
      {"other fields without the blank are ignored",
       "event:" + text_a + "\nid:" + text_a + "\nretry:" + text_a + "\n:" + text_a + "\n:data:" + text_a + "\n" +
           "database:" + text_a + "\ndata " + text_a + "\nData:" + text_a + "\n",
       {}},
      {"empty data values are skipped", "data:\n\ndata\n\ndata: \n\ndata:\t\r\n" + content("a"), {R"(TextDelta("a"))"}},
      {"empty content gives nothing", content(""), {}},
      {"a line without its line feed is never handled", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}", {}},
      {"leading white space before data", "  \tdata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}  \n", {R"(TextDelta("a"))"}},
      {"[DONE] ends the reply", stop("data: [DONE]"), stopped},
      {"[DONE] without the blank ends it too", stop("data:[DONE]"), stopped},
      {"without the blank, CRLF and white space around", stop("  data:[DONE] \r"), stopped},
      {"two blanks leave a value that is not the stop", stop("data:  [DONE]"), not_stopped},
      {"nor does a tab", stop("data:\t[DONE]"), not_stopped},
      {"nor a bare data field", stop("data"), not_stopped},
      {"another field is not the stop", stop("event:[DONE]"), not_stopped},
      {"more after the marker is not the stop", stop("data:[DONE]x"), not_stopped},
      // The data lines of one event are joined by line feeds: a chunk printed over several.
      {"a chunk over several data lines", spread(content("a")), {R"(TextDelta("a"))"}},
      {"tool calls over several data lines", spread(tool), tool_items},
      {"over several lines, without the blank, CRLF", respelled(spread(tool), "", "\r\n"), tool_items},
      {"over several lines, lone CR", respelled(spread(tool), " ", "\r"), tool_items},
      {"pretty-printed", "data: {\ndata:   \"choices\": [\ndata:     {\"delta\": {\"content\": \"a\"}}\ndata:   ]\ndata: }\n\n",
       {R"(TextDelta("a"))"}},
      {"other fields, comments and empty data between its lines",
       "data: {\"choices\":\n: note\nevent: x\nid: 3\ndata:\ndata\ndata: [{\"delta\":{\"content\":\"a\"}}]}\n\n",
       {R"(TextDelta("a"))"}},
      // Each line its own chunk, with or without blank lines, and mixed with spread ones.
      {"one chunk per line without blank lines", "data: " + text_a + "\ndata: " + text_b + "\n", a_b},
      {"spread chunks between one-line chunks, no blank lines",
       "data: " + text_a + "\n" + spread("data: " + text_b + "\n") + "data: " + text_a + "\n",
       {R"(TextDelta("a"))", R"(TextDelta("b"))", R"(TextDelta("a"))"}},
      {"two one-line chunks in one event", "data: " + text_a + "\ndata: " + text_b + "\n\n", a_b},
      {"a line that is a value but no chunk, then a chunk, in one event", "data: {\"id\":1}\ndata: " + text_a + "\n\n",
       {R"(TextDelta("a"))"}},
      // Lines that never make one value are read each alone: at the event's end, at a line that
      // cannot go on from them, at the stop, at the body's end.
      {"the event ends first", "data: {\"choices\":[\n\ndata: ]}\n\n" + content("a"), {R"(TextDelta("a"))"}},
      {"a line that cannot go on", "data: {\"choices\":\ndata: " + text_a + "\ndata: " + text_b + "\n\n", a_b},
      {"a string left open at a line's end", "data: {\"choices\":[{\"delta\":{\"content\":\"a\ndata: b\"}}]}\n\n", {}},
      {"the stop", content("one") + "data: {\"choices\":\ndata: [DONE]\n\n" + content("EXTRA"), stopped},
      {"the body's end", "data: {\"choices\":\ndata: " + text_a + "\n", {R"(TextDelta("a"))"}},
      {"an error object over several lines", "data: {\"error\":\ndata: {\"message\":\"quota\"}}\n\n",
       {R"(Error("quota"))"}},
      // A byte-order mark at the very start of the body is no part of its first line.
      {"a byte-order mark first", "\xEF\xBB\xBF" + content("a"), {R"(TextDelta("a"))"}},
      {"a byte-order mark before spread lines", "\xEF\xBB\xBF" + respelled(spread(tool), "", "\r\n"), tool_items},
      {"only one mark goes", "\xEF\xBB\xBF\xEF\xBB\xBF" + content("a") + content("b"), {R"(TextDelta("b"))"}},
      {"a mark later on is part of its line", content("a") + "\xEF\xBB\xBF" + content("b"), {R"(TextDelta("a"))"}},
      {"the mark's first bytes alone are not one", "\xEF\xBB" + content("a") + content("b"), {R"(TextDelta("b"))"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.body), c.expected) << c.name;
    EXPECT_EQ(describe_all(decode_bytewise(make_decoder, c.body)), c.expected) << c.name;
    for (std::size_t at = 0; at <= c.body.size(); ++at) {
      ASSERT_EQ(describe_all(decode_split(make_decoder, c.body, at)), c.expected) << c.name << ", cut at " << at;
    }
  }
}

// A chunk is read as soon as the lines it is printed on are in, without waiting for a blank line
// that a server may never send; only lines that are the start of a chunk wait for the rest.
TEST(OpenAIDecoder, AChunkIsReadAsSoonAsItsLinesAreIn) {
  WarnCapture quiet;
  const std::string a = R"({"choices":[{"delta":{"content":"a"}}]})";
  const std::string b = R"({"choices":[{"delta":{"content":"b"}}]})";
  const std::string got_a = R"(TextDelta("a"))", got_b = R"(TextDelta("b"))";
  struct Step {
    std::string piece;
    std::vector<std::string> items;  // what this piece brings
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one line each, no blank lines", {{"data: " + a + "\n", {got_a}}, {"data: " + b + "\r\n", {got_b}}}},
      {"a chunk over three lines",
       {{"data: {\"choices\":\n", {}}, {"data: [{\"delta\":{\"content\":\"a\"}}]\n", {}}, {"data: }\n", {got_a}}, {"\n", {}}}},
      {"a line that cannot go on from the held ones",
       {{"data: {\"x\":\n", {}}, {"data: " + b + "\n", {}}, {"data: " + a + "\n", {got_b, got_a}}}},
      {"held lines at the blank line", {{"data: {\"x\":\n", {}}, {"data: " + b + "\n", {}}, {"\n", {got_b}}}},
      {"a byte-order mark in three reads", {{"\xEF", {}}, {"\xBB", {}}, {"\xBF" "data: " + a + "\n", {got_a}}}},
  };
  for (const Case& c : cases) {
    OpenAIStreamDecoder decoder;
    std::vector<LlmStreamItem> items;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::size_t before = items.size();
      decoder.feed(c.steps[i].piece, items);
      const std::vector<LlmStreamItem> brought(items.begin() + static_cast<std::ptrdiff_t>(before), items.end());
      EXPECT_EQ(describe_all(brought), c.steps[i].items) << c.name << ", step " << i;
    }
  }
}

// An event's data lines that never make one JSON value are each reported alone, with their own
// text; lines that make one value of the wrong shape are reported once, joined; a chunk spread
// over lines is read with no report.
TEST(OpenAIDecoder, LinesThatNeverMakeAChunkAreEachReported) {
  WarnCapture capture;
  EXPECT_EQ(decode("data: {\"choices\":[\ndata: 7,\n\n" + spread(content("a")) + "data: {\"id\":\ndata: 1}\n\n"),
            std::vector<std::string>{R"(TextDelta("a"))"});
  std::lock_guard lock(capture.mutex);
  EXPECT_EQ(capture.warnings,
            (std::vector<std::string>{
                "Failed to parse SSE data: EOF while parsing a list at line 1 column 12 - {\"choices\":[",
                "Failed to parse SSE data: invalid type: integer `7`, expected struct StreamChunk at line 1 column 1 - 7,",
                "Failed to parse SSE data: invalid type: integer `1`, expected a string at line 2 column 1 - {\"id\":\n1}",
            }));
}

// Lines held for a chunk are bounded as one line is: a chunk spread past the bound is not read
// as one, its lines are read each alone, and the stream goes on.
TEST(OpenAIDecoder, AChunkSpreadPastTheBoundIsReadLineByLine) {
  WarnCapture quiet;
  const std::string pad(std::size_t{1} << 20, 'x');
  std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}],\n";
  for (std::size_t i = 0; i <= OpenAIStreamDecoder::kMaxLineBytes / pad.size(); ++i) {
    body += "data: \"pad" + std::to_string(i) + "\":\"" + pad + "\",\n";
  }
  const std::string within = "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}],\ndata: \"pad\":\"" + pad + "\"}\n\n";
  body += "data: \"end\":0}\n\n" + within + content("b");
  EXPECT_EQ(decode(body), (std::vector<std::string>{R"(TextDelta("c"))", R"(TextDelta("b"))"}));
}

// A data field whose value is empty (or only white space) carries no chunk: it is skipped
// without a record, whichever way it is spelled.
TEST(OpenAIDecoder, EmptyDataIsNoUnreadableChunk) {
  WarnCapture capture;
  EXPECT_EQ(decode("data:\ndata\ndata: \ndata:  \t\r\n\r\n" + content("a")), std::vector<std::string>{R"(TextDelta("a"))"});
  std::lock_guard lock(capture.mutex);
  EXPECT_EQ(capture.warnings, std::vector<std::string>{});
}

TEST(OpenAIDecoder, ToolCallFragments) {
  WarnCapture quiet;
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the name arrives after the first arguments",
       call(0, R"(,"id":"c","function":{"arguments":"{\"a\""})") + call(0, R"(,"function":{"name":"read","arguments":":1"})") +
           call(0, R"(,"function":{"arguments":"}"})") + finish(),
       {R"(ToolUseStart("c", "read"))", R"(ToolUseDelta("c", ":1"))", R"(ToolUseDelta("c", "}"))",
        R"(ToolUseEnd("c", "read", {"a":1}))", "Usage(0, 0, none, none)"}},
      {"states below an index are created and never announced",
       call(2, R"(,"id":"c2","function":{"name":"bash","arguments":"{}"})") + finish(),
       {R"(ToolUseStart("c2", "bash"))", R"(ToolUseDelta("c2", "{}"))", R"(ToolUseEnd("c2", "bash", {}))",
        "Usage(0, 0, none, none)"}},
      {"a repeated name starts nothing new",
       call(0, R"(,"id":"c","function":{"name":"read"})") + call(0, R"(,"function":{"name":"write"})") + finish(),
       {R"(ToolUseStart("c", "read"))", R"(ToolUseEnd("c", "write", {}))", "Usage(0, 0, none, none)"}},
      {"an empty name is skipped", call(0, R"(,"id":"c","function":{"name":""})") + finish(), {"Usage(0, 0, none, none)"}},
      {"arguments that are JSON but not an object", call(0, R"(,"id":"c","function":{"name":"n","arguments":"7"})") + finish(),
       {R"(ToolUseStart("c", "n"))", R"(ToolUseDelta("c", "7"))", R"(ToolUseEnd("c", "n", 7))", "Usage(0, 0, none, none)"}},
      {"arguments that are not JSON close with an empty object",
       call(0, R"(,"id":"c","function":{"name":"n","arguments":"{\"a"})") + finish(),
       {R"(ToolUseStart("c", "n"))", R"(ToolUseDelta("c", "{\"a"))", R"(ToolUseEnd("c", "n", {}))",
        "Usage(0, 0, none, none)"}},
      {"a repeated finish reason closes each call once and reports usage again",
       call(0, R"(,"id":"c","function":{"name":"n","arguments":"{}"})") + finish() +
           call(1, R"(,"id":"d","function":{"name":"m"})") + finish(R"(,"usage":{"prompt_tokens":3,"completion_tokens":4})"),
       {R"(ToolUseStart("c", "n"))", R"(ToolUseDelta("c", "{}"))", R"(ToolUseEnd("c", "n", {}))", "Usage(0, 0, none, none)",
        R"(ToolUseStart("d", "m"))", R"(ToolUseEnd("d", "m", {}))", "Usage(3, 4, none, none)"}},
      {"fragments for a closed call are ignored; a new id at its index is a new call",
       call(0, R"(,"id":"c","function":{"name":"n"})") + finish() + call(0, R"(,"function":{"arguments":"x"})") +
           call(0, R"(,"id":"e","function":{"name":"k","arguments":"{}"})") + finish(),
       {R"(ToolUseStart("c", "n"))", R"(ToolUseEnd("c", "n", {}))", "Usage(0, 0, none, none)", R"(ToolUseStart("e", "k"))",
        R"(ToolUseDelta("e", "{}"))", R"(ToolUseEnd("e", "k", {}))", "Usage(0, 0, none, none)"}},
      {"a huge index is a parse error, not an allocation",
       call(0, R"(,"id":"c","function":{"name":"n"})") + call(1000000000000, R"(,"id":"x","function":{"name":"y"})") + finish(),
       {R"(ToolUseStart("c", "n"))", R"(LlmError("Parse error: Tool call index 1000000000000 exceeds the limit of 127"))",
        R"(ToolUseEnd("c", "n", {}))", "Usage(0, 0, none, none)"}},
      {"without a finish reason nothing is closed", call(0, R"(,"id":"c","function":{"name":"n"})"), {R"(ToolUseStart("c", "n"))"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.body), c.expected) << c.name;
}

TEST(OpenAIDecoder, UsageAndUnreadableChunks) {
  WarnCapture capture;
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"usage arriving after the finish is not reported",
       finish(R"(,"usage":{"prompt_tokens":1,"completion_tokens":2})") +
           line(R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":20}})"),
       {"Usage(1, 2, none, none)"}},
      {"usage counts may be absent", finish(R"(,"usage":{"completion_tokens":5})"), {"Usage(0, 5, none, none)"}},
      {"an error object in the stream", line(R"({"error":{"message":"quota exceeded","code":1}})"),
       {R"(Error("quota exceeded"))"}},
      {"an error whose message is not a string", line(R"({"error":{"message":5}})"), {R"(Error("Unknown API error"))"}},
      {"an error that is a string", line(R"({"error":"bad"})"), {R"(Error("Unknown API error"))"}},
      {"a chunk whose choice lacks its delta is lost whole",
       line(R"({"choices":[{"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})") + finish(),
       {"Usage(0, 0, none, none)"}},
      {"null usage counts make the chunk unreadable", finish(R"(,"usage":{"prompt_tokens":null})"), {}},
      {"not JSON at all", line("{oops") + content("a"), {R"(TextDelta("a"))"}},
      {"an object without choices or error", line(R"({"id":"x"})"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.body), c.expected) << c.name;

  std::lock_guard lock(capture.mutex);
  int failed_parses = 0;
  for (const auto& w : capture.warnings) {
    if (w.starts_with("Failed to parse SSE data: ")) ++failed_parses;
  }
  EXPECT_EQ(failed_parses, 4);  // the chunk without delta, the null count, not JSON, no choices
  bool named = false;
  for (const auto& w : capture.warnings) {
    if (w == "Failed to parse SSE data: missing field `choices` at line 1 column 10 - {\"id\":\"x\"}") named = true;
  }
  EXPECT_TRUE(named);
}

TEST(OpenAIDecoder, WarnsAboutEmptyAndInvalidArguments) {
  WarnCapture capture;
  decode(call(0, R"(,"id":"c","function":{"name":"n"})") + call(1, R"(,"id":"d","function":{"name":"m","arguments":"{"})") +
         call(2, R"(,"id":"e","function":{"name":""})") + finish());
  std::lock_guard lock(capture.mutex);
  ASSERT_EQ(capture.warnings.size(), 3u);
  EXPECT_EQ(capture.warnings[0], "LLM returned empty tool name for call_id=e, skipping");
  EXPECT_EQ(capture.warnings[1], "Tool call n has empty arguments, using empty object");
  EXPECT_EQ(capture.warnings[2],
            "Failed to parse tool arguments for m: EOF while parsing an object at line 1 column 1 - raw: {");
}

TEST(OpenAIDecoder, ANumberOutOfRangeLosesOnlyItsChunk) {
  WarnCapture capture;
  const std::string body = content("a") + line(R"({"choices":[{"delta":{"content":"lost"}}],"x":1e999})") +
                           line(R"({"error":{"message":"m","code":-1e999}})") + content("b") +
                           call(0, R"(,"id":"c","function":{"name":"n","arguments":"{\"v\":1e999}"})") + finish();
  EXPECT_EQ(decode(body), (std::vector<std::string>{R"(TextDelta("a"))", R"(TextDelta("b"))",
                                                    R"(ToolUseStart("c", "n"))",
                                                    R"(ToolUseDelta("c", "{\"v\":1e999}"))",
                                                    R"(ToolUseEnd("c", "n", {}))", "Usage(0, 0, none, none)"}));
  std::lock_guard lock(capture.mutex);
  ASSERT_EQ(capture.warnings.size(), 3u);
  for (const auto& w : capture.warnings) EXPECT_NE(w.find("number out of range at line 1 column"), std::string::npos) << w;
  EXPECT_TRUE(capture.warnings[0].starts_with("Failed to parse SSE data: "));
  EXPECT_TRUE(capture.warnings[2].starts_with("Failed to parse tool arguments for n: "));
}

TEST(OpenAIDecoder, UsageSentAfterTheFinishIsReportedOnceWithItsFigures) {
  const std::string usage_chunk = line(R"({"choices":[],"usage":{"prompt_tokens":10,"completion_tokens":20}})");
  const std::string tool = call(0, R"(,"id":"c","function":{"name":"n","arguments":"{}"})");
  struct Case {
    const char* name;
    bool after_finish;
    std::string body;
    bool body_ends;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the usage chunk follows the finish chunk", true, content("a") + tool + finish() + usage_chunk, true,
       {R"(TextDelta("a"))", R"(ToolUseStart("c", "n"))", R"(ToolUseDelta("c", "{}"))", R"(ToolUseEnd("c", "n", {}))",
        "Usage(10, 20, none, none)"}},
      {"a repeated finish still gives one Usage", true, finish() + finish() + usage_chunk + usage_chunk, true,
       {"Usage(10, 20, none, none)"}},
      {"the finish chunk carries the usage itself", true,
       finish(R"(,"usage":{"prompt_tokens":3,"completion_tokens":4})") + content("b"), true,
       {"Usage(3, 4, none, none)", R"(TextDelta("b"))"}},
      {"no usage chunk: reported at the end of the body", true, content("a") + finish(), true,
       {R"(TextDelta("a"))", "Usage(0, 0, none, none)"}},
      {"[DONE] without a usage chunk ends the reply with it", true,
       content("a") + finish() + "data: [DONE]\n\n" + usage_chunk, true, {R"(TextDelta("a"))", "Usage(0, 0, none, none)"}},
      {"nothing is reported before the usage chunk or the end", true, content("a") + finish(), false,
       {R"(TextDelta("a"))"}},
      {"no finish: no Usage", true, content("a") + usage_chunk, true, {R"(TextDelta("a"))"}},
      {"other hosts report at the finish", false, finish() + usage_chunk, true, {"Usage(0, 0, none, none)"}},
  };
  for (const Case& c : cases) {
    OpenAIStreamDecoder decoder(OpenAIStreamDecoder::Options{c.after_finish, ""});
    std::vector<LlmStreamItem> items;
    decoder.feed(c.body, items);
    if (c.body_ends) decoder.end(items);
    EXPECT_EQ(describe_all(items), c.expected) << c.name;
  }
}

TEST(OpenAIDecoder, TheKeyIsMaskedInEveryRecordOfServiceText) {
  const std::string key = "sk-secret-0123456789";
  std::mutex mutex;
  std::vector<std::string> records;
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    std::lock_guard lock(mutex);
    records.emplace_back(r.message);
  });
  OpenAIStreamDecoder decoder(OpenAIStreamDecoder::Options{false, key});
  std::vector<LlmStreamItem> items;
  decoder.feed(content("echo " + key) + line("{not json " + key) +
                   call(0, R"(,"id":"c","function":{"name":"n","arguments":"{)" + key + R"("})") + finish(),
               items);
  tolvo::base::set_log_sink({});
  std::lock_guard lock(mutex);
  ASSERT_GE(records.size(), 5u);  // trace per line, the failed parse, deltas, the end, its bad arguments
  bool masked = false;
  for (const auto& r : records) {
    EXPECT_EQ(r.find(key), std::string::npos) << r;
    masked = masked || r.find("[REDACTED]") != std::string::npos;
  }
  EXPECT_TRUE(masked);
}
