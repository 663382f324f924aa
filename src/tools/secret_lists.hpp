#pragma once
// The secrets every tool refuses, as lists of texts, and the tests of a path's text against them:
// nothing is looked up here. Where a secret really is when links move it is the home folder's
// aliases (secret_aliases.hpp); whether a path is one, the judgement (path_judgement.hpp).

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvo::tools {

// Fragments that make a path sensitive wherever they occur in its lower-cased text.
extern const std::array<std::string_view, 40> kSensitivePaths;
// File names (lower-cased) that are sensitive alone or followed by ".".
extern const std::array<std::string_view, 20> kSensitiveFileNames;
// File names (lower-cased) that are sensitive by their ending: "*" and the suffix.
extern const std::array<std::string_view, 4> kSensitiveFileSuffixes;
// A process's environment: "/proc/<pid>/environ" and a thread's "/proc/<pid>/task/<tid>/environ"
// ("self" and "thread-self" among them). The engine's own holds its API keys.
inline constexpr std::string_view kProcessEnvironment = "/proc/*/environ";
// What a command reaches under /proc or /dev/fd: another process's view, whose files depend on
// who asks.
inline constexpr std::string_view kProcessView = "/proc/*";

// Why a path that `entry` of the lists covers is refused, in the read side's words or, with
// `writing`, the write side's.
std::string secret_refusal(std::string_view entry, bool writing);

namespace security {

// Lower case as the lists are compared: Unicode's, the short way for plain ASCII (the lists are
// ASCII, and walks ask for every file).
std::string lowered(std::string_view text);

// The entry a path text falls under: a fragment in it, else its last component's file name, else
// a process's environment (kProcessEnvironment, on the text as given, its ".." taken lexically);
// none when it is no secret. A folder's text ends in "/" ("/.ssh/" names one).
std::optional<std::string_view> secret_entry(std::string_view path_text);
// The file-name entry of the text's last component alone (".env", "*.pem"), if it has one.
std::optional<std::string_view> secret_name_entry(std::string_view path_text);
// The fragment a folder (its text ending in "/") is on the way to: reading it whole reads the
// secret in it ("~/.aws/" holds "/.aws/credentials", "~/.config/" "/.config/gh/hosts.yml"). Only
// fragments' hidden folders count, so a project's own "etc" or "var" stays ordinary.
std::optional<std::string_view> held_fragment(std::string_view dir_text);

// True when the read side refuses this path text as sensitive (secret_entry has one).
bool is_sensitive_path(std::string_view path_text);
// The fragment test alone (a folder's text, ending in "/", is refused by it or not at all).
bool has_sensitive_fragment(std::string_view path_text);
// Whether a folder (its text ending in "/") is one a sensitive fragment goes through
// (held_fragment has one).
bool holds_sensitive_fragment(std::string_view dir_text);

// For walks: whether the entry `name` of a folder whose path text `dir` (ending in "/") passed
// these tests is sensitive itself. A folder is tested with a "/" after its name (so ".ssh/"
// counts), a file with the file-name test too.
bool is_sensitive_entry(std::string_view dir, std::string_view name, bool is_dir);

// Whether the path lies inside a folder a sensitive fragment names ("~/.ssh/",
// "~/.config/gcloud/"), judged on its folder's text. Below `base` (a working folder, given and
// real) only the part under it counts, as for the shell's look-ups.
bool in_sensitive_folder(std::string_view path, std::span<const std::string> bases);

}  // namespace security
}  // namespace tolvo::tools
