/*
 * Gives providers default answers about sizes: a linear catalogue search by model id, and a token
 * estimate from text length.
 */
#include "llm/provider.hpp"

namespace tolvo::llm {

std::uint64_t LlmProvider::context_limit(std::string_view model) const {
  for (const ModelInfo& m : supported_models()) {
    if (m.id == model) return m.context_window;
  }
  return 200000;
}

// Integer division rounds down, so 3 bytes give 0 and 10 give 2.
std::uint64_t LlmProvider::estimate_tokens(std::string_view text) const { return text.size() / 4; }

}  // namespace tolvo::llm
