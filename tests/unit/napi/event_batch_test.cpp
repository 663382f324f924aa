// The packing of events for one crossing into JavaScript, read back by the rules the packer
// documents (the reader here stands in for the add-on's JavaScript function): texts as the host
// will see them, in ASCII or UTF-16, and the bounds that split a stream of events into batches.

#include "napi/event_batch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

using tolvo::core::JsAgentEventRecord;
using tolvo::core::event_type_name;
using tolvo::napi::EventBatch;
using tolvo::napi::FieldKind;
using tolvo::napi::event_fields;

namespace {

using Value = std::variant<std::u16string, std::uint32_t, bool>;

// One event as the host would see it. Texts are kept as UTF-16 units, so narrow and wide batches
// compare the same way.
struct Event {
  std::string type;
  std::vector<std::pair<std::string, Value>> fields;  // in the order the host's object gets them
  friend bool operator==(const Event&, const Event&) = default;
};

// gtest finds this by argument-dependent lookup and uses it to print events in failed comparisons.
void PrintTo(const Event& e, std::ostream* os) {
  *os << e.type << "{";
  for (const auto& [key, value] : e.fields) {
    *os << key << ":";
    if (auto* s = std::get_if<std::u16string>(&value)) {
      *os << "\"";
      for (char16_t c : *s) {
        // Units outside printable ASCII are shown in hex, which makes surrogates and U+FFFD
        // visible. std::dec is set back each time because the counts go to the same stream.
        if (c >= 0x20 && c < 0x7f) *os << static_cast<char>(c);
        else *os << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
      }
      *os << "\" ";
    } else if (auto* n = std::get_if<std::uint32_t>(&value)) {
      *os << *n << " ";
    } else {
      *os << (std::get<bool>(value) ? "true " : "false ");
    }
  }
  *os << "}";
}

// The batch's texts as the host gets them: one byte a unit while narrow (ASCII), else UTF-16.
std::u16string units_of(const EventBatch& batch) {
  if (batch.wide()) return batch.wide_text();
  std::u16string out;
  // The unsigned type matters: where char is signed, a byte such as 0xE9 would be negative and
  // slip through the check below.
  for (unsigned char c : batch.narrow_text()) {
    EXPECT_LT(c, 0x80) << "a narrow batch holds ASCII only";
    out.push_back(c);
  }
  return out;
}

// Per event: the type's number, the mask of present fields, one code per present field.
std::vector<Event> read_back(const EventBatch& batch) {
  // All events share one text without separators. The cursor p walks the codes and at walks the
  // text, and neither is reset between events, so one wrong length shifts every text after it.
  const std::u16string text = units_of(batch);
  const auto& codes = batch.codes();
  const auto fields = event_fields();
  std::vector<Event> out;
  std::size_t p = 0;
  std::size_t at = 0;
  while (p < codes.size()) {
    EXPECT_LE(p + 2, codes.size());
    Event e{std::string(event_type_name(codes[p])), {}};
    std::uint32_t mask = codes[p + 1];
    p += 2;
    // Bit k of the mask stands for fields[k]. Shifting until the mask is zero visits the present
    // fields in table order: a mask of 0b101 reads one code for field 0 and one for field 2.
    for (std::size_t k = 0; mask != 0; ++k, mask >>= 1) {
      if ((mask & 1) == 0) continue;
      EXPECT_LT(k, fields.size());
      EXPECT_LT(p, codes.size());
      // EXPECT records a failure but goes on, so this return is what keeps a broken batch from
      // being read out of range.
      if (k >= fields.size() || p >= codes.size()) return out;
      const std::uint32_t code = codes[p++];
      switch (fields[k].kind) {
        case FieldKind::Text:
          EXPECT_LE(at + code, text.size());
          // For a text the code is its length in UTF-16 units, not bytes, and the units themselves
          // come from the shared text.
          e.fields.emplace_back(fields[k].key, text.substr(at, code));
          at += code;
          break;
        case FieldKind::Count: e.fields.emplace_back(fields[k].key, code); break;
        case FieldKind::Flag:
          EXPECT_LE(code, 1u);
          // A flag that is present but false still has its mask bit set and a code of 0, which
          // differs from an absent flag.
          e.fields.emplace_back(fields[k].key, code != 0);
          break;
      }
    }
    out.push_back(std::move(e));
  }
  EXPECT_EQ(at, text.size()) << "every unit of text belongs to a field";
  return out;
}

// Record type numbers by name.
std::uint8_t type_number(std::string_view name) {
  for (std::size_t i = 0; i < tolvo::core::kEventTypeCount; ++i) {
    if (event_type_name(i) == name) return static_cast<std::uint8_t>(i);
  }
  ADD_FAILURE() << "no event type " << name;
  // ADD_FAILURE does not stop the test, so some number has to be returned.
  return 0;
}

JsAgentEventRecord delta(std::string text) {
  JsAgentEventRecord r;
  r.type = type_number("TextDelta");
  r.delta = std::move(text);
  return r;
}

// UTF-16 of well-formed UTF-8, or of single bytes 0x80-0xFF that each stand for one U+FFFD.
std::u16string utf16_of(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the length of the sequence. 0x80 to 0xC1 cannot start a character and
    // get 0, which the next test turns into U+FFFD.
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > bytes.size()) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. Each following byte then adds six bits.
    char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      // Code points past the BMP become a surrogate pair. For U+1F600 the offset is 0xF600, whose
      // high bits 0x3D give 0xD83D and whose low bits 0x200 give 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

Event delta_event(std::u16string text) { return {"TextDelta", {{"delta", std::move(text)}}}; }

// Packs the events as the add-on's producer does: into the last batch while it takes them.
std::vector<EventBatch> pack(const std::vector<JsAgentEventRecord>& records) {
  std::vector<EventBatch> batches;
  for (const auto& r : records) {
    // The empty check must come first, since back() on an empty vector is undefined. A new batch
    // gets its first event without being asked, which is how an event larger than the bound still
    // gets packed.
    if (batches.empty() || !batches.back().takes(r)) batches.emplace_back();
    batches.back().add(r);
  }
  return batches;
}

}  // namespace

TEST(EventBatch, TextsReadBackAsTheHostSeesThem) {
  JsAgentEventRecord tool_result;
  tool_result.type = type_number("ToolResult");
  tool_result.id = "t1";
  tool_result.output = "ok";
  tool_result.is_error = false;
  JsAgentEventRecord usage;
  usage.type = type_number("TokenUsage");
  // A count of zero is present all the same. The next line uses the largest 32-bit value, which
  // has to come through unchanged.
  usage.input_tokens = 0;
  usage.output_tokens = 0xFFFFFFFFu;
  usage.cache_read_tokens = 7;
  JsAgentEventRecord done_empty;  // an empty text is present, an absent one is not
  done_empty.type = type_number("Done");
  done_empty.summary = "";
  JsAgentEventRecord done_absent;
  done_absent.type = type_number("Done");
  JsAgentEventRecord failed;
  failed.type = type_number("ToolResult");
  failed.id = "é";
  failed.output = "";
  failed.is_error = true;

  // In the case of invalid bytes, E6 97 and F0 9F 98 are cut-off characters and give one U+FFFD
  // each. C0 can never start a character, and A0 may not follow ED, so those sequences give one
  // U+FFFD per byte. The plain text at the end shows that the lengths before it were counted
  // right.
  struct Case {
    const char* name;
    std::vector<JsAgentEventRecord> records;
    bool wide;
    std::vector<Event> expected;
  } cases[] = {
      {"ASCII stays narrow", {delta("Hel"), delta("lo")}, false, {delta_event(u"Hel"), delta_event(u"lo")}},
      {"counts, flags, empty and absent fields",
       {tool_result, usage, done_empty, done_absent},
       false,
       {{"ToolResult", {{"id", u"t1"}, {"output", u"ok"}, {"isError", false}}},
        {"TokenUsage", {{"inputTokens", 0u}, {"outputTokens", 0xFFFFFFFFu}, {"cacheReadTokens", 7u}}},
        {"Done", {{"summary", u""}}},
        {"Done", {}}}},
      {"widened in the middle: the narrow texts before it keep their place",
       {delta("abc"), delta("ünï"), delta("x"), failed},
       true,
       {delta_event(u"abc"), delta_event(u"ünï"), delta_event(u"x"),
        {"ToolResult", {{"id", u"é"}, {"output", u""}, {"isError", true}}}}},
      {"a character past the BMP is a surrogate pair",
       {delta("a"), delta("😀"), delta("日本語😀b")},
       true,
       {delta_event(u"a"), delta_event(u"\U0001F600"), delta_event(u"日本語\U0001F600b")}},
      {"invalid bytes: one U+FFFD per maximal invalid subpart",
       {delta("a\xFF\xFE" "b"), delta("\xE6\x97"), delta("\xC0\xAF"), delta("\xED\xA0\x80"), delta("\xF0\x9F\x98"), delta("end")},
       true,
       {delta_event(u"a\uFFFD\uFFFDb"), delta_event(u"\uFFFD"), delta_event(u"\uFFFD\uFFFD"),
        delta_event(u"\uFFFD\uFFFD\uFFFD"), delta_event(u"\uFFFD"), delta_event(u"end")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto batches = pack(c.records);
    // Every case is small enough for one batch, so widening happens inside a batch and not by
    // starting another.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].events(), c.records.size());
    EXPECT_EQ(batches[0].wide(), c.wide);
    EXPECT_EQ(read_back(batches[0]), c.expected);
  }

  // The layout itself, once spelled out: type, mask, then the present fields' codes.
  EventBatch batch;
  batch.add(tool_result);
  // The mask bits are looked up by key, so the expected mask follows the positions in
  // event_fields().
  std::uint32_t id_bit = 0, output_bit = 0, error_bit = 0;
  const auto fields = event_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view key = fields[i].key;
    if (key == "id") id_bit = 1u << i;
    if (key == "output") output_bit = 1u << i;
    if (key == "isError") error_bit = 1u << i;
  }
  // The two 2s are the lengths of "t1" and "ok", and the 0 is the false flag. The texts follow
  // each other in the same order without a separator.
  EXPECT_EQ(batch.codes(), (std::vector<std::uint32_t>{tool_result.type, id_bit | output_bit | error_bit, 2, 2, 0}));
  EXPECT_EQ(batch.narrow_text(), "t1ok");
}

TEST(EventBatch, BoundsSplitTheStreamAndAnOversizedEventTravelsAlone) {
  constexpr std::size_t kMaxEvents = EventBatch::kMaxEvents;
  constexpr std::size_t kMaxUnits = EventBatch::kMaxUnits;
  // Some cases below rest on these values, such as the 300'000 bytes that must exceed 262,144, so
  // a change of the bounds stops the build here.
  static_assert(kMaxEvents == 1024 && kMaxUnits == 256 * 1024);
  JsAgentEventRecord marker;  // no fields at all
  marker.type = type_number("ThinkingStart");

  struct Case {
    const char* name;
    std::vector<JsAgentEventRecord> records;
    // The number of events in each batch, in stream order.
    std::vector<std::size_t> events_per_batch;
  };
  std::vector<Case> cases;
  cases.push_back({"exactly the event bound", std::vector<JsAgentEventRecord>(kMaxEvents, delta("x")), {kMaxEvents}});
  {
    std::vector<JsAgentEventRecord> r(kMaxEvents + 1, marker);
    cases.push_back({"one event past it, even without text", std::move(r), {kMaxEvents, 1}});
  }
  cases.push_back({"texts that fill the unit bound exactly",
                   {delta(std::string(kMaxUnits - 1, 'a')), delta("b")},
                   {2}});
  // 262,143 units and the two of "bc" make one too many. "bc" therefore opens the second batch,
  // and "d" joins it there.
  cases.push_back({"one unit past it", {delta(std::string(kMaxUnits - 1, 'a')), delta("bc"), delta("d")}, {1, 2}});
  // Each bad byte counts as the single U+FFFD it turns into, so 262,141 + 3 units just fit.
  cases.push_back({"invalid bytes that fill it exactly",
                   {delta(std::string(kMaxUnits - 3, 'a')), delta("\xFF\xFF\xFF")},
                   {2}});
  // The two characters take six bytes in UTF-8 but count as two units, which is still one past the
  // bound.
  cases.push_back({"wide text past it", {delta(std::string(kMaxUnits - 1, 'a')), delta("日本")}, {1, 1}});
  // The marker has no text, yet it may not join the oversized event: a batch already past the
  // bound takes nothing more.
  cases.push_back({"an oversized event alone, whatever comes before and after",
                   {delta("before"), delta(std::string(kMaxUnits + 10, 'B') + "é"), marker, delta("after")},
                   {1, 1, 2}});
  cases.push_back({"an oversized event first in its batch", {delta(std::string(300'000, 'B')), delta("")}, {1, 1}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto batches = pack(c.records);
    std::vector<std::size_t> sizes;
    std::vector<Event> all;
    for (const auto& b : batches) {
      sizes.push_back(b.events());
      const std::size_t units = units_of(b).size();
      // The unit bound holds for batches of several events. A lone event may exceed it, because it
      // cannot be split.
      if (b.events() > 1) {
        EXPECT_LE(units, kMaxUnits);
      }
      EXPECT_LE(b.events(), kMaxEvents);
      for (auto& e : read_back(b)) all.push_back(std::move(e));
    }
    EXPECT_EQ(sizes, c.events_per_batch);
    // Nothing lost, nothing reordered across the batches.
    std::vector<Event> expected;
    for (const auto& r : c.records) {
      // The records here carry either a delta or nothing but a type, so the presence of delta
      // tells the two apart.
      if (r.delta) expected.push_back(delta_event(utf16_of(*r.delta)));
      else expected.push_back({std::string(event_type_name(r.type)), {}});
    }
    // Compared as a bool, because EXPECT_EQ would print texts of several hundred thousand
    // characters on a mismatch.
    EXPECT_TRUE(all == expected);
  }
}

// Text deltas and pieces of thinking are packed straight from the event: the same codes and texts
// as their records give, whatever the text, and no other kind of event is packed that way.
TEST(EventBatch, TextEventsPackAsTheirRecords) {
  using tolvo::core::AgentEvent;
  // The literal is split after \xFF because b is a hex digit and would be read as part of the
  // escape.
  const std::vector<AgentEvent> events = {
      AgentEvent(AgentEvent::TextDelta{"Hel"}),       AgentEvent(AgentEvent::Thinking{"hm"}),
      AgentEvent(AgentEvent::TextDelta{""}),          AgentEvent(AgentEvent::TextDelta{"ünï 😀"}),
      AgentEvent(AgentEvent::Thinking{"a\xFF" "b"}), AgentEvent(AgentEvent::TextDelta{std::string(300, 'x')}),
  };
  EventBatch direct;
  EventBatch via_records;
  for (const AgentEvent& e : events) {
    const auto text = tolvo::napi::text_event(e);
    ASSERT_TRUE(text.has_value());
    // All six texts together stay far below both bounds, so one batch on each side holds them and
    // the codes can be compared whole.
    EXPECT_TRUE(direct.takes(*text));
    direct.add(*text);
    via_records.add(tolvo::core::to_record(e));
  }
  EXPECT_EQ(direct.codes(), via_records.codes());
  EXPECT_EQ(direct.wide(), via_records.wide());
  EXPECT_EQ(units_of(direct), units_of(via_records));
  EXPECT_EQ(direct.events(), events.size());

  // Done and Error carry text as well, but have no direct form and must go through their records.
  EXPECT_FALSE(tolvo::napi::text_event(AgentEvent(AgentEvent::Done{"summary"})).has_value());
  EXPECT_FALSE(tolvo::napi::text_event(AgentEvent(AgentEvent::Error{"m"})).has_value());
  EXPECT_FALSE(tolvo::napi::text_event(AgentEvent(AgentEvent::ThinkingStart{})).has_value());

  // The bounds hold for them as for records: a full batch takes no more.
  EventBatch full;
  // Exactly kMaxUnits of ASCII is still within the bound. It leaves no unit free, so the
  // one-character event is refused.
  const AgentEvent big(AgentEvent::TextDelta{std::string(EventBatch::kMaxUnits, 'y')});
  const AgentEvent small(AgentEvent::TextDelta{"z"});
  EXPECT_TRUE(full.takes(*tolvo::napi::text_event(big)));
  full.add(*tolvo::napi::text_event(big));
  EXPECT_FALSE(full.takes(*tolvo::napi::text_event(small)));
}
