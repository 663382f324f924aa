#include "llm/openai_decoder.hpp"

#include "base/json.hpp"
#include "base/json_pull.hpp"
#include "base/log.hpp"
#include "llm/tool_call_parser.hpp"

#include <utility>

namespace tolvo::llm::openai {

namespace {

constexpr std::string_view kTarget = "tolvo_llm::openai";

// The text and tool-call pieces a chunk brings to its reply.
std::size_t reply_bytes(const StreamChunk& chunk) {
  std::size_t bytes = 0;
  for (const StreamChoice& choice : chunk.choices) {
    if (choice.delta.content) bytes += choice.delta.content->size();
    if (!choice.delta.tool_calls) continue;
    for (const ToolCallDelta& fragment : *choice.delta.tool_calls) {
      if (fragment.id) bytes += fragment.id->size();
      if (!fragment.function) continue;
      if (fragment.function->name) bytes += fragment.function->name->size();
      if (fragment.function->arguments) bytes += fragment.function->arguments->size();
    }
  }
  return bytes;
}

}  // namespace

void OpenAIStreamDecoder::feed(std::string_view bytes, std::vector<LlmStreamItem>& out) {
  if (finished()) return;
  utf8_.push(bytes, text_scratch_, [&](std::string_view text) {
    lines_.feed(text, [&](std::string_view line) { handle_line(line, out); });
  });
  if (finished()) {
    lines_.discard_pending();
  } else if (lines_.pending() > kMaxLineBytes) {
    out.emplace_back(LlmError::parse("Server-sent event line larger than " + std::to_string(kMaxLineBytes) +
                                     " bytes"));
    lines_.discard_pending();
  }
}

void OpenAIStreamDecoder::handle_line(std::string_view raw, std::vector<LlmStreamItem>& out) {
  if (finished()) return;
  const std::string_view line = base::trim(raw);
  if (line.empty()) {
    // The event ends: lines held for a value they did not make are read each alone.
    if (!held_.empty()) read_held_lines(out);
    return;
  }
  // Other fields and comments: nothing to read. White space left after the one blank is JSON
  // white space before the chunk.
  std::string_view data;
  if (!sse_field(line, "data: ", data)) return;
  if (data == "[DONE]") {
    end(out);
    done_ = true;
    return;
  }
  if (!held_.empty()) {
    switch (held_.add(data)) {
      case MultilineData::Added::Whole: {
        std::string chunk = held_.take();
        chunk.pop_back();
        handle_data(chunk, out, false);
        return;
      }
      case MultilineData::Added::Partial:
        return;
      case MultilineData::Added::Broken:
        read_held_lines(out);  // and then this line, as the first of its own
        if (finished()) return;
        break;
    }
  }
  if (!data.empty()) handle_data(data, out, true);
}

void OpenAIStreamDecoder::read_held_lines(std::vector<LlmStreamItem>& out) {
  const std::string lines = held_.take();
  std::string_view rest = lines;
  while (!rest.empty() && !finished()) {
    const std::size_t eol = rest.find('\n');
    if (eol > 0) handle_data(rest.substr(0, eol), out, false);
    rest.remove_prefix(eol + 1);
  }
}

void OpenAIStreamDecoder::handle_data(std::string_view data, std::vector<LlmStreamItem>& out, bool may_begin) {
  if (base::log_enabled()) base::log_trace(kTarget, masked("SSE data: " + std::string(data)));
  // The text came out of the UTF-8 decoder: its strings need no second check.
  constexpr base::TextUtf8 kValid = base::TextUtf8::Valid;
  if (std::optional<std::string> content = read_content_chunk(data, kValid)) {
    // What handle_chunk makes of such a chunk, without its bookkeeping.
    if (!budget_.take(content->size())) {
      out.emplace_back(budget_.error());
    } else if (!content->empty()) {
      out.emplace_back(LlmEvent(LlmEvent::TextDelta{std::move(*content)}));
    }
    return;
  }
  StreamChunk chunk;
  try {
    chunk = read_stream_chunk(data, kValid);
  } catch (const base::JsonError& e) {
    // Not a chunk: perhaps an error object sent in the stream.
    try {
      // The pull reader: its failures (a number out of range among them) are JsonErrors.
      base::Json value = base::pull_json(data, kValid);
      if (value.is_object() && value.contains("error")) {
        const base::Json& error = value["error"];
        std::string text = "Unknown API error";
        if (error.is_object()) {
          auto it = error.find("message");
          if (it != error.end() && it->is_string()) text = it->get<std::string>();
        }
        out.emplace_back(LlmEvent(LlmEvent::Error{std::move(text)}));
        return;
      }
    } catch (const base::JsonError&) {
    }
    // The start of a chunk printed over several data lines: read once the lines after it make it.
    if (may_begin && held_.begin(data)) return;
    base::log_warn(kTarget, masked("Failed to parse SSE data: " + std::string(e.what()) + " - " + std::string(data)));
    return;
  }
  handle_chunk(std::move(chunk), out);
}

void OpenAIStreamDecoder::handle_chunk(StreamChunk chunk, std::vector<LlmStreamItem>& out) {
  // A huge index would otherwise make the state list grow to it: refuse the chunk as a whole.
  for (const StreamChoice& choice : chunk.choices) {
    if (!choice.delta.tool_calls) continue;
    for (const ToolCallDelta& fragment : *choice.delta.tool_calls) {
      if (fragment.index >= kMaxToolCalls) {
        out.emplace_back(LlmError::parse("Tool call index " + std::to_string(fragment.index) +
                                         " exceeds the limit of " + std::to_string(kMaxToolCalls - 1)));
        return;
      }
    }
  }
  // Counted as the chunk brings it: arguments that arrive before their call's name are kept too.
  if (!budget_.take(reply_bytes(chunk))) {
    out.emplace_back(budget_.error());
    return;
  }
  const bool has_usage = chunk.usage.has_value();
  if (has_usage) usage_ = chunk.usage;
  for (StreamChoice& choice : chunk.choices) {
    if (choice.delta.content && !choice.delta.content->empty()) {
      out.emplace_back(LlmEvent(LlmEvent::TextDelta{std::move(*choice.delta.content)}));
    }
    if (choice.delta.tool_calls) {
      if (base::log_enabled()) {
        base::log_debug(kTarget, masked("Received tool call deltas: " + debug_listing(*choice.delta.tool_calls)));
      }
      for (ToolCallDelta& fragment : *choice.delta.tool_calls) handle_fragment(fragment, out);
    }
    if (choice.finish_reason) finish(out);
  }
  if (has_usage && usage_pending_) report_usage(out);
}

void OpenAIStreamDecoder::handle_fragment(ToolCallDelta& fragment, std::vector<LlmStreamItem>& out) {
  const auto index = static_cast<std::size_t>(fragment.index);
  while (states_.size() <= index) states_.emplace_back();
  ToolCallState* state = &states_[index];
  if (state->closed) {
    // A call already ended takes no more fragments; a different id at its index is a new call.
    if (!fragment.id || fragment.id->empty() || *fragment.id == state->id.str()) return;
    *state = ToolCallState{};
  }
  if (fragment.id) state->id = std::move(*fragment.id);
  if (!fragment.function) return;
  FunctionDelta& fn = *fragment.function;
  if (fn.name) {
    if (!fn.name->empty()) {
      state->name = std::move(*fn.name);
      if (!state->started) {
        state->started = true;
        out.emplace_back(LlmEvent(LlmEvent::ToolUseStart{state->id.str(), state->name}));
      }
    } else {
      base::log_warn(kTarget, "LLM returned empty tool name for call_id=" + state->id.str() + ", skipping");
    }
  }
  if (fn.arguments) {
    if (!state->too_large) {
      if (state->arguments.size() + fn.arguments->size() > kMaxArgumentBytes) {
        state->too_large = true;
        state->arguments.clear();
        state->arguments.shrink_to_fit();
        out.emplace_back(LlmError::parse("Tool call arguments larger than " + std::to_string(kMaxArgumentBytes) +
                                         " bytes"));
      } else {
        state->arguments.append(*fn.arguments);
      }
    }
    if (state->started && !state->too_large) {
      out.emplace_back(LlmEvent(LlmEvent::ToolUseDelta{state->id, std::move(*fn.arguments)}));
    }
  }
}

void OpenAIStreamDecoder::finish(std::vector<LlmStreamItem>& out) {
  for (ToolCallState& state : states_) {
    if (!state.started || state.closed || state.too_large) continue;
    state.closed = true;
    if (base::log_enabled()) {
      base::log_debug(kTarget, masked("Emitting ToolUseEnd: id=" + state.id.str() + ", name=" + state.name +
                                      ", arguments=" + state.arguments));
    }
    base::Json input = base::Json::object();
    if (state.arguments.empty()) {
      base::log_warn(kTarget, "Tool call " + state.name + " has empty arguments, using empty object");
    } else {
      try {
        input = parse_tool_input(state.arguments, base::TextUtf8::Valid);
      } catch (const base::JsonError& e) {
        base::log_warn(kTarget, masked("Failed to parse tool arguments for " + state.name + ": " + e.what() +
                                       " - raw: " + state.arguments));
      }
    }
    out.emplace_back(LlmEvent(LlmEvent::ToolUseEnd{state.id.str(), state.name, std::move(input)}));
  }
  if (!options_.usage_after_finish) {
    report_usage(out);
  } else if (!usage_reported_) {
    // Reported once the chunk that carries the figures has been handled (this one, when it does).
    usage_pending_ = true;
  }
}

void OpenAIStreamDecoder::report_usage(std::vector<LlmStreamItem>& out) {
  usage_pending_ = false;
  if (options_.usage_after_finish) usage_reported_ = true;
  const UsageInfo usage = usage_.value_or(UsageInfo{});
  out.emplace_back(LlmEvent(LlmEvent::Usage{usage.prompt_tokens, usage.completion_tokens, std::nullopt, std::nullopt}));
}

void OpenAIStreamDecoder::end(std::vector<LlmStreamItem>& out) {
  if (!held_.empty()) read_held_lines(out);
  if (usage_pending_ && !finished()) report_usage(out);
}

std::string OpenAIStreamDecoder::masked(std::string text) const {
  return redact_secret(std::move(text), options_.secret);
}

}  // namespace tolvo::llm::openai
