#pragma once
// The scripts the project's package.json defines: "npm test" and "npm run <name>" run unasked only
// for one of them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvo::tools {

// The most of package.json that is read; a larger one defines nothing.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

class ManifestScripts {
 public:
  explicit ManifestScripts(std::filesystem::path working_dir) : working_dir_(std::move(working_dir)) {}

  // Whether the working folder's package.json defines a script of that name. The file is read
  // once, at the first question, and only while it stays in the folder (no link out of it).
  bool defines(std::string_view name);

 private:
  std::filesystem::path working_dir_;
  std::optional<std::set<std::string, std::less<>>> names_;
};

}  // namespace tolvo::tools
