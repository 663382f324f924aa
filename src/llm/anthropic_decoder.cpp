/*
 * Response bytes become stream items in three steps: the UTF-8 decoder yields valid text, the
 * framer cuts it into events, and each event's data gives at most one item. Text and tool input
 * fragments take a short route, and other payloads are read in full and mapped by type. The open
 * tool call, the thinking flag and the start input count live in the decoder and are passed by
 * reference, so they carry over between events. Events are charged to the reply budget before they
 * go out, and nothing is added once the decoder is finished.
 */
#include "llm/anthropic_decoder.hpp"

#include "llm/anthropic_payload.hpp"

#include <utility>

namespace tolvo::llm::anthropic {

namespace {

// Missing input and output counts become 0, while the cache counts are passed on as they were
// read.
LlmEvent::Usage usage_event(const UsageInfo& u) {
  return LlmEvent::Usage{u.input_tokens.value_or(0), u.output_tokens.value_or(0), u.cache_read_input_tokens,
                         u.cache_creation_input_tokens};
}

// A fragment of the open tool call's input; dropped when no call is open.
SseParseResult input_json_event(std::optional<ToolCallParser>& tool_parser, std::string fragment) {
  if (!tool_parser) return std::monostate{};
  // The parser takes the fragment first, because the next line moves it into the event.
  tool_parser->append(fragment);
  return LlmEvent(LlmEvent::ToolUseDelta{tool_parser->id(), std::move(fragment)});
}

// std::visit picks the overload for the event's type. The references and pointers lead to the
// caller's state, so a Mapper serves a single visit, and both pointers may be null.
struct Mapper {
  std::optional<ToolCallParser>& tool_parser;
  bool& in_thinking;
  std::optional<std::uint64_t>* start_input_tokens;
  bool* stopped;
  base::TextUtf8 utf8;

  SseParseResult operator()(AnthropicEvent::MessageStart& e) {
    if (start_input_tokens && e.message.usage && e.message.usage->input_tokens) {
      *start_input_tokens = e.message.usage->input_tokens;
    }
    return std::monostate{};
  }

  SseParseResult operator()(AnthropicEvent::ContentBlockStart& e) {
    auto& block = e.content_block.value;
    if (std::holds_alternative<ContentBlockInfo::Thinking>(block)) {
      in_thinking = true;
      return LlmEvent(LlmEvent::ThinkingStart{});
    }
    if (auto* tool = std::get_if<ContentBlockInfo::ToolUse>(&block)) {
      // A call still open is dropped without an event.
      tool_parser.emplace(tool->id, tool->name);
      // The parser above was built from copies, so id and name can be moved only now.
      return LlmEvent(LlmEvent::ToolUseStart{std::move(tool->id), std::move(tool->name)});
    }
    return std::monostate{};  // a text block's initial text is not used
  }

  SseParseResult operator()(AnthropicEvent::ContentBlockDelta& e) {
    auto& delta = e.delta.value;
    if (auto* text = std::get_if<DeltaInfo::TextDelta>(&delta)) {
      return LlmEvent(LlmEvent::TextDelta{std::move(text->text)});
    }
    if (auto* thinking = std::get_if<DeltaInfo::ThinkingDelta>(&delta)) {
      return LlmEvent(LlmEvent::ThinkingDelta{std::move(thinking->thinking)});
    }
    // Only the input fragment is left here. A new kind of delta needs its own branch above, since
    // std::get throws on another alternative.
    return input_json_event(tool_parser, std::move(std::get<DeltaInfo::InputJsonDelta>(delta).partial_json));
  }

  SseParseResult operator()(AnthropicEvent::ContentBlockStop&) {
    // The thinking flag is tested first: if a tool call is open as well, this stop ends the
    // thinking and leaves the call for the next stop.
    if (in_thinking) {
      in_thinking = false;
      return LlmEvent(LlmEvent::ThinkingEnd{});
    }
    if (!tool_parser) return std::monostate{};
    ToolCallParser parser = std::move(*tool_parser);
    // The slot is emptied before the input is parsed, so a failed call does not stay open and a
    // late fragment is dropped.
    tool_parser.reset();
    auto finished = std::move(parser).finish(utf8);
    if (auto* call = std::get_if<ParsedToolCall>(&finished)) {
      return LlmEvent(LlmEvent::ToolUseEnd{std::move(call->id), std::move(call->name), std::move(call->input)});
    }
    return LlmEvent(LlmEvent::Error{std::get<LlmError>(finished).message()});
  }

  SseParseResult operator()(AnthropicEvent::MessageDelta& e) {
    if (!e.usage) return std::monostate{};
    UsageInfo usage = *e.usage;
    // With 25 input tokens kept from message_start and a usage holding only output_tokens 7, the
    // event reports 25 and 7.
    if (!usage.input_tokens && start_input_tokens) usage.input_tokens = *start_input_tokens;
    return LlmEvent(usage_event(usage));
  }

  SseParseResult operator()(AnthropicEvent::MessageStop&) {
    if (stopped) *stopped = true;
    return std::monostate{};
  }
  SseParseResult operator()(AnthropicEvent::Ping&) { return std::monostate{}; }

  SseParseResult operator()(AnthropicEvent::Error& e) {
    return LlmEvent(LlmEvent::Error{e.error.type + ": " + e.error.message});
  }
};

}  // namespace

SseParseResult parse_sse_event(std::string_view data, std::optional<ToolCallParser>& tool_parser,
                               bool& in_thinking, std::optional<std::uint64_t>* start_input_tokens,
                               bool* stopped, base::TextUtf8 utf8) {
  // Payloads normally start with their object; only other texts need the Unicode trim.
  if (data.empty() || data.front() != '{') {
    // The trimmed text serves this test only; the reader below gets the data untrimmed.
    std::string_view trimmed = base::trim(data);
    if (trimmed.empty() || trimmed == "[DONE]") return std::monostate{};
  }
  AnthropicEvent event;
  try {
    event = read_anthropic_event(data, utf8);
  } catch (const base::JsonError& e) {
    return LlmError::from_json_error(e);
  }
  return std::visit(Mapper{tool_parser, in_thinking, start_input_tokens, stopped, utf8}, event.value);
}

void AnthropicStreamDecoder::feed(std::string_view bytes, std::vector<LlmStreamItem>& out) {
  if (finished()) return;
  auto on_event = [&](std::string_view data, std::optional<std::string_view>) {
    // One read can hold several events, so a stop or a spent budget must also silence those behind
    // it in the same read.
    if (finished()) return;
    // The text came out of the UTF-8 decoder: its strings need no second check.
    constexpr base::TextUtf8 kValid = base::TextUtf8::Valid;
    std::optional<CommonDelta> delta = read_common_delta(data, kValid);
    if (delta && delta->kind == CommonDelta::Kind::Text) {
      // The most common event of all goes straight out, as the mapping below would hand it.
      if (!budget_.take(delta->text.size())) {
        out.emplace_back(budget_.error());
        return;
      }
      out.emplace_back(std::in_place_type<LlmEvent>, LlmEvent::TextDelta{std::move(delta->text)});
      return;
    }
    // No common delta means the full reader decides, and it also words any error.
    SseParseResult r = delta ? input_json_event(tool_parser_, std::move(delta->text))
                             : parse_sse_event(data, tool_parser_, in_thinking_, &start_input_tokens_, &stopped_, kValid);
    if (auto* ev = std::get_if<LlmEvent>(&r)) {
      if (!budget_.take(reply_bytes(*ev))) {
        out.emplace_back(budget_.error());
        return;
      }
      out.emplace_back(std::move(*ev));
    } else if (auto* err = std::get_if<LlmError>(&r)) {
      // An error item is not charged and does not finish the decoder, so later events are still
      // read.
      out.emplace_back(std::move(*err));
    }
  };
  auto on_error = [&](LlmError error) {
    if (!finished()) out.emplace_back(std::move(error));
  };
  utf8_.push(bytes, text_scratch_, [&](std::string_view text) { sse_.feed(text, on_event, on_error); });
}

}  // namespace tolvo::llm::anthropic
