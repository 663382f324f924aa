#pragma once
// The error of the prompt layer; each kind prints a fixed text followed by its payload.

#include <exception>
#include <string>

namespace tolvo::infra {

class PromptError : public std::exception {
 public:
  enum class Kind { Load, Parse, PersonaNotFound, TemplateNotFound, Io };

  static PromptError load(std::string text);
  static PromptError parse(std::string text);
  static PromptError persona_not_found(std::string name);
  static PromptError template_not_found(std::string name);
  static PromptError io(std::string os_error_text);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& message() const { return display_; }

 private:
  PromptError(Kind kind, std::string text);

  Kind kind_;
  std::string text_;
  std::string display_;
};

}  // namespace tolvo::infra
