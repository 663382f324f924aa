#pragma once
// What a git command's words name, as git resolves them: read from the repository's own files
// (its ".git" found as git finds it, its loose and packed refs), within fixed bounds. No process
// is started and nothing is written or locked.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvo::tools {

// Whether a revision reaches the stash's commits, its untracked files among them: "stash",
// "stash@{1}", "refs/stash", with any suffix ("stash^3", "stash@{0}:x"), in a range too; or
// searches every ref for a message (":/text"), which finds them as well.
bool reaches_stash(std::string_view revision);

// Whether a revision may name a commit by its hash ("a1b2c3d", "a1b2c3d^3", the "-g<hash>" of a
// name "git describe" made): one of the stash's commits among them, once its hash was printed.
bool may_name_object(std::string_view revision);

// The repository whose work tree holds a folder.
class GitRepository {
 public:
  // Found as git finds it: a ".git" folder in `folder` or a folder above it, or a ".git" file
  // naming the real one (a linked work tree, a submodule). `folder` is absolute.
  explicit GitRepository(const std::filesystem::path& folder);
  // One whose refs cannot be read.
  static GitRepository unknown();

  // Whether a ref names the word, so that "git checkout <word>" switches to it: a branch, a tag,
  // a remote's branch (or one remote's branch of that name, which git makes a branch of), HEAD
  // and its kin, with any "~n", "^n" or "@{...}" after the name; "-" and "@{-n}", the branches
  // checked out before. False with no repository, or refs in a form this reading does not know,
  // and past a bound of words asked about (a line of thousands of checkouts).
  bool names_ref(std::string_view word);

  // Whether the word names an object of the repository by its hash (or the start of it), with any
  // suffix after it ("a1b2c3d~2"): what "git checkout <hash>" detaches at. Looked up in the loose
  // objects and the pack indexes, within the same bound of words.
  bool names_object(std::string_view word);

  // Whether the repository holds a stash; true when its refs cannot be read.
  bool has_stash();

 private:
  // Whether a ref of this full name ("refs/heads/main", "HEAD") exists; nullopt: cannot tell.
  std::optional<bool> has_ref(const std::string& name);
  // The names in packed-refs, read once; false when they cannot be read.
  bool load_packed();
  // How many remotes have a branch of this name, up to 2.
  int remotes_with(std::string_view branch);
  // Whether a pack index lists an object whose name starts with the hex digits.
  bool pack_lists(const std::filesystem::path& index, std::string_view hex) const;

  std::filesystem::path git_dir_;     // empty: no repository
  std::filesystem::path common_dir_;  // where the shared refs are
  bool readable_ = true;              // false: refs in a form this reading does not know
  std::size_t hash_bytes_ = 20;       // 32 in a repository of SHA-256 names
  // The names in packed-refs, as views into its text (kept where a move leaves it).
  struct Packed {
    std::string text;
    std::unordered_set<std::string_view> names;
  };
  std::unique_ptr<const Packed> packed_;
  std::optional<std::vector<std::string>> remotes_;
  std::optional<bool> has_stash_;
  std::size_t words_left_;
};

}  // namespace tolvo::tools
