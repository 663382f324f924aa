#include "tools/file_io.hpp"

#include "base/file_system.hpp"
#include "base/utf8.hpp"

#include <system_error>

namespace tolvo::tools {
namespace fs = std::filesystem;

FileError FileError::from_errno(int code) { return FileError(std::system_category().message(code)); }

int open_regular_file(const fs::path& path) {
  try {
    return base::open_regular_file(path);
  } catch (const base::FileError& e) {
    throw FileError(e.what());
  }
}

std::string read_text_file(const fs::path& path, std::size_t max_bytes) {
  std::string text;
  try {
    text = base::read_file(path, max_bytes);
  } catch (const base::FileError& e) {
    throw FileError(e.what());
  }
  if (!base::is_valid_utf8(text)) throw FileError("stream did not contain valid UTF-8");
  return text;
}

void write_file_atomic(const fs::path& path, std::string_view data) {
  try {
    base::replace_file(path, data);
  } catch (const base::FileError& e) {
    throw FileError(e.what());
  }
}

}  // namespace tolvo::tools
