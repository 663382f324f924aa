#include "llm/sse_framer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvo::llm;

namespace {

SseItem ev(std::string data, std::optional<std::string> name = std::nullopt) {
  return SseEvent{std::move(data), std::move(name)};
}

std::vector<SseItem> run(std::vector<std::string> pieces, std::size_t cap = SseProcessor::kDefaultMaxEventBytes) {
  SseProcessor p(cap);
  std::vector<SseItem> all;
  for (const auto& piece : pieces) {
    std::string read = piece;
    auto got = p.process_chunk(read);
    all.insert(all.end(), got.begin(), got.end());
    read.assign(read.size(), '#');  // the read's buffer is reused: nothing may still point into it
  }
  return all;
}

}  // namespace

TEST(SseFramer, EventsAreDeliveredByTheCallThatCompletesThem) {
  SseProcessor p;
  EXPECT_TRUE(p.process_chunk("event: message_start\ndata: {\"a\":1}\n").empty());
  EXPECT_EQ(p.process_chunk("\n"), std::vector<SseItem>{ev("{\"a\":1}", "message_start")});

  // Two complete events and the start of a third.
  EXPECT_EQ(p.process_chunk("data: one\n\ndata: two\n\ndata: thr"),
            (std::vector<SseItem>{ev("one"), ev("two")}));
  EXPECT_EQ(p.process_chunk("ee\n\n"), std::vector<SseItem>{ev("three")});
}

TEST(SseFramer, LineRules) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<SseItem> expected;
  };
  const std::vector<Case> cases = {
      {"data lines join with line feeds", "data: a\ndata: b\n\n", {ev("a\nb")}},
      {"an empty first data value adds no line feed", "data: \ndata: b\n\n", {ev("b")}},
      // A value starts after the colon and the one blank that may follow it, in every field.
      {"data without the blank", "data:x\n\n", {ev("x")}},
      {"a second blank stays in the value", "data:  x\n\n", {ev(" x")}},
      {"a tab after the colon stays in the value", "data:\tx\ndata:\t\n\n", {ev("\tx\n\t")}},
      {"event and data without the blank", "event:e\ndata:{\"a\":1}\n\n", {ev("{\"a\":1}", "e")}},
      {"an event name keeps a second blank", "event:  e\ndata: x\n\n", {ev("x", " e")}},
      {"without the blank and with CRLF", "event:e\r\ndata:x\r\ndata:y\r\n\r\n", {ev("x\ny", "e")}},
      // A field without a colon has an empty value.
      {"a bare data field", "data: a\ndata\ndata: b\n\n", {ev("a\n\nb")}},
      {"bare data fields only", "data\ndata\n\n", {}},
      {"a bare event field", "event\ndata: x\n\n", {ev("x", "")}},
      {"empty values", "data:\nevent:\ndata: y\n\n", {ev("y", "")}},
      {"comments only", ": hello\n: again\n:data: x\n\n", {}},
      {"event name only", "event: ping\n\n", {}},
      {"the last event line wins", "event: a\nevent: b\ndata: x\n\n", {ev("x", "b")}},
      {"an empty event name", "event: \ndata: x\n\n", {ev("x", "")}},
      {"id and retry lines are ignored", "id: 7\nretry: 10\nid:8\nretry:5\nid\ndata: x\n\n", {ev("x")}},
      // Field names are compared whole and exactly.
      {"other fields are ignored",
       "database: a\ndata x\ndatas:b\nData: c\n data: d\nevents: e\neventx\ndata:\xC2\xA0\n\n", {ev("\xC2\xA0")}},
      {"blank lines before an event", "\n\n\ndata: x\n\n", {ev("x")}},
      {"a final event without its blank line is never delivered", "data: x\n\ndata: y\n", {ev("x")}},
      // The event-stream line ends: CRLF and lone CR end lines (and events) as LF does.
      {"CRLF line ends", "event: e\r\ndata: x\r\n\r\ndata: y\r\n\r\n", {ev("x", "e"), ev("y")}},
      {"lone CR line ends", "data: x\rdata: z\r\rdata: y\r\r", {ev("x\nz"), ev("y")}},
      {"mixed line ends", "data: a\r\n\ndata: b\n\r", {ev("a"), ev("b")}},
      // A byte-order mark at the very start of the stream is no part of the first line.
      {"a byte-order mark first", "\xEF\xBB\xBF" "data: x\n\n", {ev("x")}},
      {"a mark before an event line", "\xEF\xBB\xBF" "event: e\r\ndata: x\r\n\r\n", {ev("x", "e")}},
      {"a mark before a blank line", "\xEF\xBB\xBF" "\ndata: x\n\n", {ev("x")}},
      {"only one mark goes", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: x\n\ndata: y\n\n", {ev("y")}},
      {"a mark later on is part of its line", "data: x\n\n\xEF\xBB\xBF" "data: y\n\n", {ev("x")}},
      {"the start of a mark is part of the first line", "\xEF\xBB" "data: x\n\ndata: y\n\n", {ev("y")}},
      {"a mark in a value stays", "data: \xEF\xBB\xBF" "x\n\n", {ev("\xEF\xBB\xBF" "x")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run({c.body}), c.expected) << c.name;
    // The same when every byte arrives alone (a CR at the end of one piece, LF at the next).
    std::vector<std::string> bytes;
    for (char ch : c.body) bytes.emplace_back(1, ch);
    EXPECT_EQ(run(bytes), c.expected) << c.name << " (byte by byte)";
    // And wherever one cut falls: a data line read in place from the first piece must outlive it.
    for (std::size_t at = 0; at <= c.body.size(); ++at) {
      EXPECT_EQ(run({c.body.substr(0, at), c.body.substr(at)}), c.expected) << c.name << " (cut at " << at << ")";
    }
  }
}

TEST(SseFramer, CrLfSplitAcrossPiecesIsOneLineEnd) {
  // "\r" ends one piece and "\n" starts the next: one line end, not an extra blank line.
  EXPECT_EQ(run({"data: a\r", "\ndata: b\r", "\n\r", "\n"}), std::vector<SseItem>{ev("a\nb")});
}

TEST(SseFramer, AnEndlessEventIsOneParseErrorAndTheStreamRecovers) {
  const std::size_t cap = 64;
  // Many data lines, none ending the event.
  std::vector<std::string> pieces;
  for (int i = 0; i < 50; ++i) pieces.push_back("data: 0123456789\n");
  pieces.push_back("\ndata: after\n\n");
  auto items = run(pieces, cap);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<LlmError>(items[0]));
  EXPECT_EQ(std::get<LlmError>(items[0]).kind(), LlmError::Kind::Parse);
  EXPECT_EQ(std::get<LlmError>(items[0]).message(), "Parse error: Server-sent event larger than 64 bytes");
  EXPECT_EQ(items[1], ev("after"));

  // One endless line, fed in pieces: memory stays bounded and one error is reported.
  SseProcessor p(cap);
  std::vector<SseItem> all;
  for (int i = 0; i < 1000; ++i) {
    auto got = p.process_chunk(i == 0 ? "data: " : "xxxxxxxxxxxxxxxx");
    all.insert(all.end(), got.begin(), got.end());
  }
  auto tail = p.process_chunk("\n\ndata: ok\n\n");
  all.insert(all.end(), tail.begin(), tail.end());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LlmError>(all[0]));
  EXPECT_EQ(all[1], ev("ok"));
}
