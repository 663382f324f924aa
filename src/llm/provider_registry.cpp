/*
 * Resolves a model name to a provider through an index filled at registration. Every route ends in
 * a lookup by provider id, which gives null when that id is not stored. Name rules and the default
 * come into play only when the index has no match.
 */
#include "llm/provider_registry.hpp"

#include "base/unicode.hpp"

namespace tolvo::llm {

void ProviderRegistry::register_provider(std::shared_ptr<LlmProvider> provider) {
  std::string id = provider->id();
  for (const ModelInfo& m : provider->supported_models()) model_index_[m.id] = id;
  if (!default_provider_) default_provider_ = id;
  // The id is moved last because the index and the default above still copy it.
  providers_[std::move(id)] = std::move(provider);
}

void ProviderRegistry::set_default(std::string_view id) {
  if (providers_.find(id) != providers_.end()) default_provider_ = std::string(id);
}

std::shared_ptr<LlmProvider> ProviderRegistry::stored(std::string_view id) const {
  auto it = providers_.find(id);
  return it == providers_.end() ? nullptr : it->second;
}

std::shared_ptr<LlmProvider> ProviderRegistry::get_for_model(std::string_view model) const {
  if (!model_index_.empty()) {
    if (auto it = model_index_.find(model); it != model_index_.end()) return stored(it->second);
    if (auto it = model_index_.find(std::string_view("*")); it != model_index_.end()) return stored(it->second);
    for (const auto& [key, id] : model_index_) {
      if (key == "*") continue;
      // The first match in key order wins, not the longest. The key "gpt-4o" matches both
      // "gpt-4o-mini" and "gpt-4"; an empty model name matches any key.
      if (model.starts_with(key) || std::string_view(key).starts_with(model)) return stored(id);
    }
  }
  return infer_provider(model);
}

std::shared_ptr<LlmProvider> ProviderRegistry::infer_provider(std::string_view model) const {
  const std::string lower = base::to_lower(model);
  // This name may stand anywhere in the model id, while the prefixes below must begin it.
  if (lower.find("claude") != std::string::npos) return stored("anthropic");
  for (std::string_view prefix : {"gpt-", "o1-", "o3-", "glm-", "qwen", "deepseek", "llama", "mistral", "yi-"}) {
    if (lower.starts_with(prefix)) return stored("openai");
  }
  if (default_provider_) return stored(*default_provider_);
  return nullptr;
}

}  // namespace tolvo::llm
