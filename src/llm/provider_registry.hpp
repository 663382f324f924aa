#pragma once
// The providers by identifier, an index from model id to provider built from their catalogues,
// and a default provider. Filled once by its owner, then only read (from any number of tasks).

#include "llm/provider.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::llm {

class ProviderRegistry {
 public:
  // Indexes the provider's models (a later registration wins for a model id), makes it the
  // default when it is the first, and stores it under its id (replacing one of the same id).
  void register_provider(std::shared_ptr<LlmProvider> provider);
  // Only an identifier that is registered becomes the default.
  void set_default(std::string_view id);

  // Exact model id, then a "*" entry, then a prefix match either way, then the name rules
  // ("claude" -> anthropic; gpt-, o1-, o3-, glm-, qwen, deepseek, llama, mistral, yi- -> openai),
  // then the default. The first rule that applies decides, even when its provider is missing.
  std::shared_ptr<LlmProvider> get_for_model(std::string_view model) const;

  const std::optional<std::string>& default_provider() const { return default_provider_; }

 private:
  std::shared_ptr<LlmProvider> stored(std::string_view id) const;
  std::shared_ptr<LlmProvider> infer_provider(std::string_view model) const;

  std::map<std::string, std::shared_ptr<LlmProvider>, std::less<>> providers_;
  std::map<std::string, std::string, std::less<>> model_index_;
  std::optional<std::string> default_provider_;
};

}  // namespace tolvo::llm
