#pragma once
// File input and output of the file tools: reading refuses anything that is not a regular
// file (a FIFO would hang the run), writing follows the engine's one rule for replacing a file
// (base/file_system.hpp) so a failed write leaves the old content in place.

#include "base/file_system.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvo::tools {

// Every function here throws base::FileError, whose what() is the operating system's text ("No
// such file or directory", "Is a directory"), or "stream did not contain valid UTF-8", "not a
// regular file", "file is too large".

// Opens a regular file for reading without blocking on special files.
int open_regular_file(const std::filesystem::path& path);

// The whole file as UTF-8 text.
std::string read_text_file(const std::filesystem::path& path, std::size_t max_bytes);

// Replaces the file's content (base::replace_file), keeping its permission bits, hard links and
// owner; an existing file the process may not write is refused.
void write_file_atomic(const std::filesystem::path& path, std::string_view data);

}  // namespace tolvo::tools
