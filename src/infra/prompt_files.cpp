#include "infra/prompt_files.hpp"

#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "infra/prompt_error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tolvo::infra {

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

std::string read_text_file(const std::filesystem::path& path) {
  auto fail = [&](const std::string& why) { return PromptError::load(path.string() + ": " + why); };
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) throw fail(os_error_text(ec));
  if (std::filesystem::is_directory(status)) throw fail(os_error_text(std::make_error_code(std::errc::is_a_directory)));
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxPromptFileBytes) throw fail("file is larger than " + std::to_string(kMaxPromptFileBytes) + " bytes");
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fail(os_error_text(std::error_code(errno ? errno : EIO, std::generic_category())));
  std::string text;
  text.reserve(ec ? 0 : static_cast<std::size_t>(size));
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPromptFileBytes) throw fail("file is larger than " + std::to_string(kMaxPromptFileBytes) + " bytes");
  }
  if (in.bad()) throw fail(os_error_text(std::error_code(EIO, std::generic_category())));
  if (!base::is_valid_utf8(text)) throw fail("stream did not contain valid UTF-8");
  return text;
}

std::string quote_path(const std::filesystem::path& path) {
  return base::quoted_for_message(base::utf8_lossy(path.native()));
}

}  // namespace tolvo::infra
