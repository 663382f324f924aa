#pragma once
// The TOML side of the manifest readers: one document parsed from bounded text.

#include <filesystem>
#include <optional>

#include "base/toml.hpp"

namespace tolvo::agent::manifest {

// The file `name` of the project folder `dir` (read_text) parsed as one TOML document, or none
// when it is absent, too large, too deep or invalid.
std::optional<toml::table> read_toml(const std::filesystem::path& dir, const char* name);

}  // namespace tolvo::agent::manifest
