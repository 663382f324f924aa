#pragma once
// The provider interface every model-service client implements, and the model catalogue record.
// Providers are shared as std::shared_ptr<LlmProvider> and used from several tasks at once.

#include "base/task_scope.hpp"
#include "llm/conversation.hpp"
#include "llm/llm_event_stream.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::llm {

struct ModelInfo {
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;
  std::uint64_t max_output_tokens = 0;
  bool supports_tools = false;
  bool supports_vision = false;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  // The registry key ("anthropic", "openai").
  virtual std::string id() const = 0;
  // The display name ("Anthropic", "OpenAI").
  virtual std::string name() const = 0;
  // The fixed catalogue, in catalogue order.
  virtual std::vector<ModelInfo> supported_models() const = 0;

  // Sends one streaming request. Resolves to the reply stream once a success status has
  // arrived; throws LlmError when the request cannot be sent or the service answers with
  // another status. The reply is read by a child of `scope` (the run's), so the scope's wait
  // covers the transfer. Cancelling the scope's token (an abort, a deadline, shutdown) abandons
  // the request or ends the reply, closing the connection at once; dropping the reply stream
  // does the same. The provider must outlive the call (the caller holds its shared handle).
  virtual asio::awaitable<LlmEventStream> chat_stream(std::vector<ChatMessage> messages, std::vector<ToolDef> tools,
                                                      LlmConfig config, std::shared_ptr<base::TaskScope> scope) = 0;

  // The context window of the catalogue entry with exactly this id, else 200000.
  virtual std::uint64_t context_limit(std::string_view model) const;
  // Byte length / 4.
  virtual std::uint64_t estimate_tokens(std::string_view text) const;
};

}  // namespace tolvo::llm
