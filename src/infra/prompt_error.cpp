/*
 * Builds the prompt layer's errors: each factory passes its kind and payload to the private
 * constructor, which composes the displayed text once.
 */
#include "infra/prompt_error.hpp"

#include <utility>

namespace tolvo::infra {

// text_ keeps the bare payload, which load_system_prompt reads to cut off the path. display_ is
// stored because what() returns a pointer into it: persona_not_found("x") gives "Persona not
// found: x".
PromptError::PromptError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  switch (kind_) {
    case Kind::Load: display_ = "Failed to load prompt: " + text_; break;
    case Kind::Parse: display_ = "Failed to parse config: " + text_; break;
    case Kind::PersonaNotFound: display_ = "Persona not found: " + text_; break;
    case Kind::TemplateNotFound: display_ = "Template not found: " + text_; break;
    case Kind::Io: display_ = "IO error: " + text_; break;
  }
}

PromptError PromptError::load(std::string text) { return {Kind::Load, std::move(text)}; }
PromptError PromptError::parse(std::string text) { return {Kind::Parse, std::move(text)}; }
PromptError PromptError::persona_not_found(std::string name) { return {Kind::PersonaNotFound, std::move(name)}; }
PromptError PromptError::template_not_found(std::string name) { return {Kind::TemplateNotFound, std::move(name)}; }
PromptError PromptError::io(std::string os_error_text) { return {Kind::Io, std::move(os_error_text)}; }

}  // namespace tolvo::infra
