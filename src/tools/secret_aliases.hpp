#pragma once
// Where the user's secrets really are when links move them, as dotfile managers do. For each
// entry of the lists that lies in the home folder ("~/.aws/credentials", "~/.ssh/", "~/.netrc",
// "~/.zsh_history"): the real path of its folder followed by the rest of the entry (~/.aws ->
// ~/dotfiles/aws), and the real path of each link the entry names in that folder (~/.netrc ->
// ~/.dotfiles/netrc; in a folder of its own also a name the entry begins, as
// "~/.cargo/credentials.toml"); for a secret folder ("~/.ssh/"), the real path of every link
// at any depth inside it, the folders its links lead to included (~/.ssh/work_key ->
// ~/keys/work_key, ~/.gnupg/private-keys-v1.d/A.key -> ~/vault/gpg). A path whose real path is
// one of them, or lies in a folder one names, is that secret: reached by its real name,
// "~/.dotfiles/netrc" names nothing.
//
// Bounded, each folder of the home folder within bounds of its own, so that a large one leaves
// the others known: the home folder is never listed (only its listed names are looked at), a
// secret folder's tree is read to the bounds below, and links are walked within a budget of
// steps. The bounds count what may hide a secret elsewhere, folders entered and links followed;
// a plain file leads nowhere, and a folder of many (saved sessions, installed packages) is read
// whole. Where a bound stopped the walk, a link it did not read may lead anywhere: the aliases
// then say which folder was not read whole, and what they do not rule out is for the caller to
// ask about.

#include "tools/tool.hpp"

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::tools {

// The bounds of one secret folder's walk: the deepest folder below it read for links, and the
// folders entered and links followed in all its tree (one folder may take them all).
inline constexpr std::size_t kMaxSecretFolderDepth = 16;
inline constexpr std::size_t kMaxSecretFolderLinksAndFolders = 16384;
// The entries of every kind one folder of the home folder's tree may hold in all: only time is
// spent on plain files, and this bounds it far above what everyday tools fill them with (a
// million saved sessions is about a quarter of it).
inline constexpr std::size_t kMaxHomeFolderEntries = std::size_t{1} << 22;
// Components the links of one folder of the home folder may walk in all, each link walked from
// the folder it lies in: sixteen for each link the folder may hold, so that a folder of links of
// one hop each meets the bound on links first, and only long chains or long targets meet this.
inline constexpr std::size_t kMaxAliasStepsPerLink = 16;
inline constexpr std::size_t kMaxAliasSteps = kMaxAliasStepsPerLink * kMaxSecretFolderLinksAndFolders;

// The walk's bounds: the figures above, smaller in tests.
struct AliasBounds {
  std::size_t depth = kMaxSecretFolderDepth;
  std::size_t links_and_folders = kMaxSecretFolderLinksAndFolders;
  std::size_t entries = kMaxHomeFolderEntries;
  std::size_t steps = kMaxAliasSteps;
};

// The first bound the walk reached: the folder it could not read whole, and why.
struct AliasGap {
  enum class Cause {
    HomeLinks,      // HOME itself is reached through a chain of links past the steps
    LinksAndFolders,  // a secret folder's tree holds more than it reads
    Depth,          // a folder at the deepest level read holds folders
    Steps,          // its links, each walked from its own folder, take more steps than it allows
    Entries,        // more entries than are read at all
    Unlisted,       // a folder one may pass through but not list
    Unread,         // listing it failed part way
  };
  Cause cause = Cause::Unread;
  std::string folder;
  int error = 0;      // Unlisted, Unread: the system's error
  std::size_t bound = 0;  // the figure of the bound reached

  // The folder, what happened and what the user can do about it: "'/home/u/.azure' holds more
  // than 16384 folders and links, so a link in it may lead anywhere unseen; remove those it need
  // not hold".
  std::string text() const;
};

class SecretAliases {
 public:
  SecretAliases() = default;  // none
  // The aliases of the home folder `home`, walked now.
  explicit SecretAliases(std::string_view home, const AliasBounds& bounds = {});
  // The same, kept between calls: each folder of HOME walked once for as long as none of the paths
  // its walk depended on has changed (see home_walk.hpp), and a call that comes while another
  // walks the same HOME waits for that walk. What the tools ask for each call.
  static SecretAliases of_home(std::string_view home);
  // The same, the walk taken to begin at `began` (a test's clock, seconds since the epoch).
  static SecretAliases of_home(std::string_view home, std::time_t began);

  // The entry whose secret the real path is, or none. A folder's path ends in "/".
  std::optional<std::string_view> covering(std::string_view real_path) const;
  // Whether a file it covers may lie directly in this real folder (its path ending in "/"): a
  // walk asks for each folder, then for each file only in those.
  bool holds_file(std::string_view real_dir) const;
  bool empty() const { return !data_ || (data_->prefixes.empty() && data_->files.empty()); }
  // False when a bound stopped the walk: a path it does not cover may still be a secret.
  bool complete() const { return !data_ || !data_->gap; }
  // Where and why the walk stopped; none when complete.
  const std::optional<AliasGap>& gap() const;

  struct Data {
    // Lower-cased text and the entry it stands for: a moved folder (what begins with it, as the
    // list's entries match inside a name: "/.cargo/credentials" also ".toml"), or one file.
    std::vector<std::pair<std::string, std::string_view>> prefixes;
    std::vector<std::pair<std::string, std::string_view>> files;  // sorted
    std::optional<AliasGap> gap;
  };

 private:
  explicit SecretAliases(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;  // shared: the tools take a copy per call
};

// The aliases of the run's HOME (none without one), as SecretAliases::of_home gives them.
SecretAliases secret_aliases(const ToolContext& ctx);

// The words a question adds where the aliases are not complete and that is why it asks: ", and
// the home folder's secrets could not all be found: " and the gap's text; empty when complete.
std::string unfound_secrets_reason(const SecretAliases& aliases);

}  // namespace tolvo::tools
