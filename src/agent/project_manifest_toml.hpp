#pragma once
// The TOML side of the manifest readers: one document parsed from bounded text.

#include <filesystem>
#include <optional>

#include <toml++/toml.h>

namespace tolvo::agent::manifest {

// The file parsed as one TOML document, or none when it is absent, too large or invalid.
std::optional<toml::table> read_toml(const std::filesystem::path& path);

}  // namespace tolvo::agent::manifest
