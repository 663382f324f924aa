#pragma once
// How a run asks the host whether a tool call or a path may go ahead. The facade implements it;
// a run asks one question at a time and waits without a limit of its own.

#include "base/json.hpp"
#include "tools/tool.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace tolvo::agent {

class ConfirmationHandler {
 public:
  virtual ~ConfirmationHandler() = default;
  // True: approved; false: rejected. May throw AgentError, which the run takes as a rejection.
  // Parameters by value: the coroutine outlives the caller's expression.
  virtual asio::awaitable<bool> request_confirmation(std::string id, std::string tool, base::Json params,
                                                     tools::ConfirmationLevel level) = 0;
};

using ConfirmationHandlerPtr = std::shared_ptr<ConfirmationHandler>;

}  // namespace tolvo::agent
