#pragma once
// One earlier message handed to a run; it enters the conversation as text of the same role.

#include "llm/conversation.hpp"

#include <string>

namespace tolvo::agent {

struct HistoryMessage {
  llm::ChatRole role = llm::ChatRole::User;
  std::string content;

  friend bool operator==(const HistoryMessage&, const HistoryMessage&) = default;
};

}  // namespace tolvo::agent
