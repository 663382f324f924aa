#include "infra/prompt_files.hpp"

#include "base/file_system.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "infra/prompt_error.hpp"

namespace tolvo::infra {

void PromptBudget::take(const std::filesystem::path& path, std::size_t bytes) {
  if (bytes > left_) {
    throw PromptError::load(path.string() + ": prompt files larger than " + std::to_string(kMaxPromptsFolderBytes) +
                            " bytes in all");
  }
  left_ -= bytes;
}

std::string read_text_file(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::string text;
  try {
    text = base::read_file_in_folder(folder, path, kMaxPromptFileBytes);
  } catch (const base::FileError& e) {
    throw PromptError::load(path.string() + ": " + e.with_code());
  }
  if (!base::is_valid_utf8(text)) throw PromptError::load(path.string() + ": stream did not contain valid UTF-8");
  return text;
}

std::string quote_path(const std::filesystem::path& path) {
  return base::quoted_for_message(base::utf8_lossy(path.native()));
}

}  // namespace tolvo::infra
