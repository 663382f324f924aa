#include "llm/conversation.hpp"

namespace tolvo::llm {

const char* role_name(ChatRole role) { return role == ChatRole::User ? "user" : "assistant"; }

}  // namespace tolvo::llm
