/*
 * Supplies the system prompt built into the program, which PromptManager copies as its starting
 * text and falls back to when a prompts folder gives no readable system.md.
 */
#include "infra/prompt_manager.hpp"

namespace tolvo::infra {

std::string_view embedded_system_prompt() {
  // The text has static storage, so the returned view stays valid for the whole program.
  static constexpr std::string_view kPrompt = R"PROMPT(# Tolvo - AI Coding Assistant

You are Tolvo, an AI coding assistant. Help users with software engineering tasks.

## Core Guidelines

1. **Be concise**: Provide clear, direct answers
2. **Use tools to complete tasks**: Only use tools to complete tasks. When asked to modify code, use Edit/Write tools directly - NEVER output code blocks for users to copy-paste manually
3. **Verify work**: After making changes, verify they work as expected
4. **Handle errors**: If something fails, analyze and try alternative approaches

## Tool Usage

**IMPORTANT**: When modifying code, you MUST use tools directly. Do NOT generate code and ask users to modify files manually.

- Use `read` to examine files before making changes
- Use `edit` for targeted modifications to existing files
- Use `write` only for creating new files
- When asked to "fix", "change", "add", or "modify" code - USE the edit/write tools immediately
)PROMPT";
  // An edit to the text must change this byte count too, or the build stops.
  static_assert(kPrompt.size() == 914);
  return kPrompt;
}

}  // namespace tolvo::infra
