#pragma once
// Blocking file steps of the session store, meant to run on the blocking pool. A file is never
// rewritten in place: the new text goes to a uniquely named temporary file in the same folder,
// is flushed to disk, renamed over the target, and the folder is flushed so the rename survives
// a crash. Errors are reported as text in the usual "<description> (os error N)" form.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::session::files {

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// Flushes an open file's data to stable storage (a full flush where the platform has one).
// Returns 0 or the errno value.
int flush_to_disk(int fd);

// Writes text to a new, uniquely named file "<stem>.<random>.tmp" in dir and flushes it. The
// file takes the permission bits of dir/<stem>.json when that exists. Returns the temporary
// path, or throws std::runtime_error with the cause (the partial file is removed).
std::filesystem::path write_temporary(const std::filesystem::path& dir, std::string_view stem, std::string_view text);

// Renames temp over target and flushes the folder. Throws std::runtime_error with the cause;
// on failure the temporary file is removed.
void replace_with(const std::filesystem::path& temp, const std::filesystem::path& target);

struct ReadResult {
  bool missing = false;              // the path's metadata could not be read
  std::optional<std::string> error;  // a read failure, as text
  std::string text;
};

// Reads a whole file. A path whose metadata cannot be read is `missing`, not an error.
ReadResult read_whole_file(const std::filesystem::path& path);

// Removes a file if its metadata can be read. Returns the failure's text, if any.
std::optional<std::string> remove_if_present(const std::filesystem::path& path);

struct DirListing {
  std::optional<std::string> open_error;   // the folder could not be opened
  std::optional<std::string> entry_error;  // reading an entry failed part way
  std::vector<std::string> names;          // in the order the folder yields them, without . and ..
};

DirListing list_names(const std::filesystem::path& dir);

}  // namespace tolvo::session::files
