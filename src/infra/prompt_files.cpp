/*
 * Reads a whole prompt file as checked UTF-8 text and quotes paths for log records; a failed read
 * ends in PromptError::load with the path before the cause.
 */
#include "infra/prompt_files.hpp"

#include "base/file_system.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "infra/prompt_error.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tolvo::infra {

std::string read_text_file(const std::filesystem::path& path) {
  auto fail = [&](const std::string& why) { return PromptError::load(path.string() + ": " + why); };
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) throw fail(base::os_error_text(ec.value()));
  if (std::filesystem::is_directory(status)) throw fail(base::os_error_text(EISDIR));
  auto size = std::filesystem::file_size(path, ec);
  // Rejects an oversized file before reading it. A failed size query is tolerated, since the loop
  // below counts the bytes itself.
  if (!ec && size > kMaxPromptFileBytes) throw fail("file is larger than " + std::to_string(kMaxPromptFileBytes) + " bytes");
  // Cleared so that an older error is not reported for this open.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fail(base::os_error_text(errno ? errno : EIO));
  std::string text;
  text.reserve(ec ? 0 : static_cast<std::size_t>(size));
  char buf[65536];
  // A last chunk shorter than the buffer fails the read yet leaves gcount above zero, so testing
  // both keeps the tail.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPromptFileBytes) throw fail("file is larger than " + std::to_string(kMaxPromptFileBytes) + " bytes");
  }
  if (in.bad()) throw fail(base::os_error_text(EIO));
  if (!base::is_valid_utf8(text)) throw fail("stream did not contain valid UTF-8");
  return text;
}

std::string quote_path(const std::filesystem::path& path) {
  return base::quoted_for_message(base::utf8_lossy(path.native()));
}

}  // namespace tolvo::infra
