#pragma once
// File helpers of the prompt loader: whole-file UTF-8 reads with the loader's error texts, and
// the quoted form in which its log records show paths.

#include "base/file_system.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvo::infra {

// Persona, template and settings files are small; anything larger is not a prompt.
inline constexpr std::uintmax_t kMaxPromptFileBytes = base::kMaxFoundFileBytes;

// What one load of a prompts folder may keep in all (every persona switch copies it).
inline constexpr std::size_t kMaxPromptsFolderBytes = 32 * 1024 * 1024;

// Counts what one load keeps, so a folder of many files cannot exhaust memory.
class PromptBudget {
 public:
  // Throws PromptError::Load "<path>: prompt files larger than N bytes in all" past the bound.
  void take(const std::filesystem::path& path, std::size_t bytes);

 private:
  std::size_t left_ = kMaxPromptsFolderBytes;
};

// The whole file as UTF-8 text. `path` names a file below `folder`, the folder it was looked up
// in: a regular file only (a FIFO or a device would block the loader), and a link is followed
// only while it stays inside that folder (a repository's "prompts/system.md" linked to a private
// key must not become the system prompt). Throws PromptError::Load "<path>: <error>".
std::string read_text_file(const std::filesystem::path& folder, const std::filesystem::path& path);

// The path in double quotes, with backslash escapes for quotes, backslashes and control
// characters.
std::string quote_path(const std::filesystem::path& path);

}  // namespace tolvo::infra
