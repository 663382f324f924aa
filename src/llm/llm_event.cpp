#include "llm/llm_event.hpp"

namespace tolvo::llm {

const std::string& SharedText::empty() noexcept {
  static const std::string none;
  return none;
}

namespace {

std::string quoted(const std::string& s) { return base::dump_compact(base::Json(s)); }

std::string opt(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "none"; }

}  // namespace

std::string describe(const LlmEvent& event) {
  struct Visitor {
    std::string operator()(const LlmEvent::TextDelta& e) { return "TextDelta(" + quoted(e.text) + ")"; }
    std::string operator()(const LlmEvent::ThinkingStart&) { return "ThinkingStart"; }
    std::string operator()(const LlmEvent::ThinkingDelta& e) {
      return "ThinkingDelta(" + quoted(e.text) + ")";
    }
    std::string operator()(const LlmEvent::ThinkingEnd&) { return "ThinkingEnd"; }
    std::string operator()(const LlmEvent::ToolUseStart& e) {
      return "ToolUseStart(" + quoted(e.id) + ", " + quoted(e.name) + ")";
    }
    std::string operator()(const LlmEvent::ToolUseDelta& e) {
      return "ToolUseDelta(" + quoted(e.id) + ", " + quoted(e.partial_json) + ")";
    }
    std::string operator()(const LlmEvent::ToolUseEnd& e) {
      return "ToolUseEnd(" + quoted(e.id) + ", " + quoted(e.name) + ", " + base::dump_compact(e.input) + ")";
    }
    std::string operator()(const LlmEvent::Usage& e) {
      return "Usage(" + std::to_string(e.input_tokens) + ", " + std::to_string(e.output_tokens) + ", " +
             opt(e.cache_read_tokens) + ", " + opt(e.cache_creation_tokens) + ")";
    }
    std::string operator()(const LlmEvent::Error& e) { return "Error(" + quoted(e.text) + ")"; }
  };
  return std::visit(Visitor{}, event.value);
}

std::string describe(const LlmStreamItem& item) {
  if (const auto* e = std::get_if<LlmEvent>(&item)) return describe(*e);
  return "LlmError(" + quoted(std::get<LlmError>(item).message()) + ")";
}

}  // namespace tolvo::llm
