#pragma once
// The facade's one error type. Each kind prints a fixed text, followed by its payload when it
// has one; lower errors enter it by their printed text.

#include <stdexcept>
#include <string>

namespace tolvo::core {

class TolvoError : public std::runtime_error {
 public:
  enum class Kind { Config, SessionNotFound, NoActiveSession, Agent, Llm, Storage, InvalidConfirmationId };

  static TolvoError config(const std::string& text) { return {Kind::Config, "Configuration error: " + text}; }
  static TolvoError session_not_found(const std::string& text) {
    return {Kind::SessionNotFound, "Session not found: " + text};
  }
  static TolvoError no_active_session() { return {Kind::NoActiveSession, "No active session"}; }
  static TolvoError agent(const std::string& text) { return {Kind::Agent, "Agent error: " + text}; }
  static TolvoError llm(const std::string& text) { return {Kind::Llm, "LLM error: " + text}; }
  static TolvoError storage(const std::string& text) { return {Kind::Storage, "Storage error: " + text}; }
  static TolvoError invalid_confirmation_id(const std::string& id) {
    return {Kind::InvalidConfirmationId, "Invalid confirmation ID: " + id};
  }
  // The usual Llm error: no provider serves the model.
  static TolvoError no_provider(const std::string& model) { return llm("No provider found for model: " + model); }

  Kind kind() const noexcept { return kind_; }

 private:
  TolvoError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

}  // namespace tolvo::core
