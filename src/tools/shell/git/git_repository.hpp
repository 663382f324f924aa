#pragma once
// What a git command's words name, as git resolves them: read from the repository's own files
// (its git folder found as git finds it, its loose and packed refs, its objects, its index and
// the configuration git reads), within fixed bounds. No process is started and nothing is
// written or locked. Whatever cannot be read exactly counts against vouching.

#include "tools/shell/git/git_config.hpp"
#include "tools/shell/git/git_index.hpp"
#include "tools/shell/git/git_location.hpp"
#include "tools/shell/git/git_packed_refs.hpp"
#include "tools/shell/site.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// Whether a revision reaches the stash's commits, its untracked files among them: "stash",
// "stash@{1}", "refs/stash", with any suffix ("stash^3", "stash@{0}:x"), in a range too; or
// searches every ref for a message (":/text"), which finds them as well.
bool reaches_stash(std::string_view revision);

// Whether a revision may name a commit by its hash ("a1b2c3d", "a1b2c3d^3", the "-g<hash>" of a
// name "git describe" made): one of the stash's commits among them, once its hash was printed.
bool may_name_object(std::string_view revision);

// The configuration files git reads besides a repository's own.
struct GitUserConfig {
  // Those it reads, in its order: the system's where GIT_CONFIG_SYSTEM names it, then the
  // user's (GIT_CONFIG_GLOBAL's, else $XDG_CONFIG_HOME/git/config and ~/.gitconfig).
  std::vector<std::filesystem::path> files;
  // Those it may read or not: where a git build may keep the system's, and the defaults a git
  // older than 2.32 reads in place of those GIT_CONFIG_SYSTEM and GIT_CONFIG_GLOBAL name. One
  // that sets anything a checkout reads makes the guess of a remote's branch unknown.
  std::vector<std::filesystem::path> unsure_files;
  // False: which files it reads cannot be told (no HOME, a relative path, a GIT_CONFIG_NOSYSTEM
  // git refuses).
  bool known = true;
};

// The files for a run's environment (its HOME, XDG_CONFIG_HOME and GIT_CONFIG_* variables).
GitUserConfig git_user_config(const ShellSite& site);

// The repository of a folder, read on demand and at most once.
class GitRepository {
 public:
  explicit GitRepository(const std::filesystem::path& folder, GitUserConfig user = {});
  GitRepository(GitLocation where, GitUserConfig user);
  // One whose files cannot be read: no word is vouched for and a stash may be kept.
  static GitRepository unknown();

  // Whether "git checkout <word>" (one word, no "--"), run in `folder`, can only switch to a
  // branch, detach at a commit or fail, and never takes the word for paths whose changes it
  // discards. True for a name git resolves (a ref by git's rules, a full hash, or a prefix of
  // exactly one object's hash), for one remote's branch where git's own guess makes a branch of
  // it, and for such a name with a suffix ("main~2"), "-" or "@{-n}" where no file of the index
  // is what git would restore. False outside a repository and past a bound of words asked about.
  bool checkout_switches(std::string_view word, const std::filesystem::path& folder);

  // Whether the repository holds a stash; true when its refs cannot be read.
  bool has_stash();

 private:
  struct Settings;
  // Whether git resolves a ref of this full name to an object name, following symbolic refs.
  bool ref_resolves(const std::string& name, int depth);
  // Whether git's get_oid resolves a name with no suffix.
  bool name_resolves(std::string_view name);
  // Whether git guesses "git checkout <name>" means one remote's branch of that name.
  bool guesses_remote_branch(std::string_view name);
  // Whether the word, taken for a pathspec in `folder`, names no file of the index.
  bool restores_nothing(std::string_view word, const std::filesystem::path& folder);
  const PackedRefs& packed();
  const Settings* settings();

  GitLocation where_;
  GitUserConfig user_;
  std::size_t hash_bytes_ = 0;  // 20 or 32; 0: the repository's form is not one this reading knows
  bool worktree_config_ = false;
  bool top_known_ = false;      // the work tree is where ".git" was found
  std::optional<PackedRefs> packed_;
  std::optional<GitIndexPaths> index_;
  std::optional<std::vector<GitConfigEntry>> local_config_;
  bool settings_read_ = false;
  std::shared_ptr<const Settings> settings_;
  std::optional<bool> has_stash_;
  std::size_t words_left_;
};

}  // namespace tolvo::tools
