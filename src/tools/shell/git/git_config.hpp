#pragma once
// A git configuration file's text read as git reads it: its sections, subsections, keys and
// values, in order. A text git would refuse, or one this reading does not model byte for byte,
// gives nothing: what it sets cannot be told.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

struct GitConfigEntry {
  std::string section;                // lower-case
  std::optional<std::string> subsection;  // as git keeps it: quoted ones keep their case
  std::string key;                    // lower-case
  std::optional<std::string> value;   // none: the key alone, which git reads as true

  bool is(std::string_view sec, std::string_view k) const { return section == sec && key == k; }
};

// Larger texts are not read: a configuration is a few kilobytes.
inline constexpr std::size_t kMaxGitConfigBytes = 256 * 1024;

// The entries of a configuration text; none when git would refuse it (a malformed line, an
// unknown escape) or it holds what this reading leaves alone (a NUL byte, a key before any
// section), or it is larger than kMaxGitConfigBytes.
std::optional<std::vector<GitConfigEntry>> parse_git_config(std::string_view text);

// Whether the entries name another file to read ("include.path", "includeIf.<cond>.path").
bool includes_other_files(const std::vector<GitConfigEntry>& entries);

// A boolean as git reads it: no value is true, "" false, yes/on/true and no/off/false in any
// case, or a decimal number (true unless zero); none for what git refuses or scales ("1k").
std::optional<bool> git_config_bool(const std::optional<std::string>& value);

}  // namespace tolvo::tools
