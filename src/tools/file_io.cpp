/*
 * Hands opening, reading and replacing files to the base layer, adding only a UTF-8 check on text
 * reads.
 */
#include "tools/file_io.hpp"

#include "base/utf8.hpp"

namespace tolvo::tools {
namespace fs = std::filesystem;

int open_regular_file(const fs::path& path) { return base::open_regular_file(path); }

std::string read_text_file(const fs::path& path, std::size_t max_bytes) {
  std::string text = base::read_file(path, max_bytes);
  // A single stray byte such as 0xFF refuses the whole file; no partial text is returned.
  if (!base::is_valid_utf8(text)) {
    throw base::FileError(base::FileError::Stage::Read, "stream did not contain valid UTF-8");
  }
  return text;
}

void write_file_atomic(const fs::path& path, std::string_view data) { base::replace_file(path, data); }

}  // namespace tolvo::tools
