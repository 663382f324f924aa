#pragma once
// File helpers of the prompt loader: whole-file UTF-8 reads with the loader's error texts, and
// the quoted form in which its log records show paths.

#include <filesystem>
#include <string>

namespace tolvo::infra {

// Persona, template and settings files are small; anything larger is not a prompt.
inline constexpr std::uintmax_t kMaxPromptFileBytes = 4 * 1024 * 1024;

// The whole file as UTF-8 text; throws PromptError::Load "<path>: <error>".
std::string read_text_file(const std::filesystem::path& path);

// The path in double quotes, with backslash escapes for quotes, backslashes and control
// characters.
std::string quote_path(const std::filesystem::path& path);

}  // namespace tolvo::infra
