#pragma once
// Where git finds the repository of a folder, found as git finds it: a ".git" counts only where
// git would take it, and the search stops where git's stops.

#include <filesystem>

namespace tolvo::tools {

// Every path real (links resolved).
struct GitLocation {
  std::filesystem::path git_dir;     // its own git folder; empty: no repository
  std::filesystem::path common_dir;  // where the refs and objects its work trees share are
  std::filesystem::path top;         // the top of its work tree; empty for a bare repository
  bool known = true;                 // false: git would refuse what it finds, or it cannot be told
};

// As git searches: `folder` (absolute), then each folder above it up to a mount point, for a
// ".git" folder, or a ".git" file naming one, that holds a HEAD git reads as a ref and whose
// common folder holds objects/ and refs/; or a folder that is itself such a repository (a bare
// one). A relative folder is never looked up from the host's own.
GitLocation locate_git_repository(const std::filesystem::path& folder);

}  // namespace tolvo::tools
