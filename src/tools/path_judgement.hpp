#pragma once
// Whether a path may be touched, judged in one place for every caller: the file tools' checks
// (security.hpp), the shell's look-up of a command's words (shell/resolve.hpp) and the walk of a
// pattern a program expands itself (shell/lookup.hpp). Each maps this answer onto its own.
//
// The path is walked as the kernel walks it (path_walk.hpp). It is a secret when a text it is
// known by names an entry of the lists (secret_lists.hpp) or is where a link of the home folder
// puts one (secret_aliases.hpp): its real path, the path as given and each path the walk passes
// at a link (its target with the rest of the path), each as written and with its ".." taken
// lexically. Otherwise it lies inside the working folder or outside it, or it is unknown: the
// walk met its bound, or it lies outside the working folder while the home folder's secrets could
// not all be found (a link no walk read may lead there).

#include "tools/path_walk.hpp"
#include "tools/secret_aliases.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// Who reads the path, which decides what counts as a secret.
enum class PathReader {
  // The engine's own file tools. A link into /proc or /dev/fd is the engine's own and is followed.
  // Each text is judged whole, so a file of a project kept under "/root/" is refused. A folder is
  // not judged by the secrets in it: the tools look into it entry by entry.
  Tools,
  // A command run in the working folder. /proc and /dev/fd are another process's view, whose
  // files depend on who asks: a secret (kProcessView). Inside the working folder only the part
  // below it is judged, as the command's words are: a project kept under "/root/" reads its own
  // files, though not its ".env". A folder a secret lies in is one, as the command may read it
  // whole ("~/.aws" holds "~/.aws/credentials").
  Command,
};

// What makes a path a secret.
struct PathSecret {
  std::string_view entry;       // the entry of the lists, or of the aliases, it falls under
  std::string_view name_entry;  // the file-name entry of the same text, where it has one too
  bool holds = false;           // a folder a secret lies in, not one itself (Command only)
};

struct PathJudgement {
  enum class Kind { Secret, Inside, Outside, Unknown };
  enum class Bound {
    // The walk took more components than its budget, its paths passed grew past their bound, a
    // path on its way is longer than the system takes whole, or the text holds a NUL byte
    // (walk.error says which: ELOOP, ENAMETOOLONG, EINVAL).
    Walk,
    Aliases,  // outside the working folder, and a bound stopped the walk of the home folder's secrets
  };

  Kind kind = Kind::Outside;
  PathSecret secret;        // Secret
  Bound bound = Bound::Walk;  // Unknown
  // Unknown by the aliases: the words a question adds after the path (unfound_secrets_reason).
  std::string why;

  // Where the path leads, apart from any secret: its real path (whose last component may be
  // missing), else where the folders it names would take it once made, else its lexical form;
  // empty when it has none. Whether that lies in the working folder, taken by its real path
  // (`base`; the working folder as given when it has none, empty for none).
  std::string path;
  bool inside = false;
  std::string base;
  ResolvedPath walk;  // the walk itself
  // The texts it is known by: its real path, the path as given and each path the walk passes at
  // a link, each followed by its lexical form where that differs (the path as given alone past
  // the walk's bound).
  std::vector<std::string> texts;

  // The words that refuse a secret: the read side's, or with `writing` the write side's, which
  // name a file-name entry first.
  std::string refusal(bool writing) const;
};

// Judges the path `text`, a relative one taken in `read_from` (with none it reaches nothing),
// against `working_dir` and the home folder's `aliases`. Its walk takes from `steps_left` (see
// resolve_path): a budget one command line shares among its words.
PathJudgement judge_path(std::string_view text, const std::filesystem::path& read_from,
                         const std::filesystem::path& working_dir, const SecretAliases& aliases, PathReader reader,
                         std::size_t& steps_left);

// The secret a real path, walked by the caller itself, is: its text judged as `reader` judges one
// (below the first of `bases`, the working folder's real and given paths, for a command), then
// where the links of HOME put secrets. A folder's `is_dir`.
std::optional<PathSecret> secret_of_real_path(std::string_view real, bool is_dir, std::span<const std::string> bases,
                                              const SecretAliases& aliases, PathReader reader);

namespace security {

// The texts a path is judged by (above), for the walks of the search tools: its real path, the
// path as given and each path its links pass, each as written and normalised, the walk taken in
// the process's folder for a relative path. nullopt when the walk is past its bounds.
struct PathTexts {
  std::vector<std::string> texts;
  bool is_dir = false;  // the path names a folder
};
std::optional<PathTexts> path_texts(std::string_view path);

}  // namespace security
}  // namespace tolvo::tools
