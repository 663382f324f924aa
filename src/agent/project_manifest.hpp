#pragma once
// Per-language details read from a project's manifest files. Every reader is bounded: a manifest
// larger than kManifestMaxBytes, unreadable, not UTF-8, not valid in its format or nested deeper
// than the TOML reader allows counts as absent, and the fields it would feed keep their defaults.

#include "agent/project_analysis.hpp"
#include "base/file_system.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::agent::manifest {

inline constexpr std::size_t kManifestMaxBytes = base::kMaxFoundFileBytes;
// Directory entries looked at when searching for main packages.
inline constexpr std::size_t kMaxDirEntries = 100000;
// How many dependency names a details record lists.
inline constexpr std::size_t kMaxDependencies = 10;

// The whole of the file `name` in the project folder `dir` as UTF-8 text, or none. A link is
// followed only while it stays inside the folder, and only a regular file is read (a FIFO
// would block the analysis).
std::optional<std::string> read_text(const std::filesystem::path& dir, const char* name);
// A file or directory of that path, links followed.
bool path_exists(const std::filesystem::path& path);

RustAnalysis analyze_rust(const std::filesystem::path& dir);
NodeAnalysis analyze_node(const std::filesystem::path& dir);
PythonAnalysis analyze_python(const std::filesystem::path& dir);
GoAnalysis analyze_go(const std::filesystem::path& dir);

}  // namespace tolvo::agent::manifest
