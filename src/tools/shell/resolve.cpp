#include "tools/shell/resolve.hpp"

#include "tools/path_text.hpp"
#include "tools/secret_lists.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

// The working folder's real path (as given when it has none); empty for none.
std::string real_working_dir(const fs::path& working_dir) {
  if (working_dir.empty()) return {};
  char* r = ::realpath(working_dir.c_str(), nullptr);
  if (!r) return working_dir.native();
  std::string out(r);
  std::free(r);
  return out;
}

}  // namespace

SecretReach resolves_to_sensitive_path(std::string_view path, const fs::path& working_dir, std::size_t& steps_left,
                                       const SecretAliases& aliases) {
  ResolvedPath resolved = resolve_path(path, working_dir, steps_left);
  switch (resolved.kind) {
    case ResolvedPath::Kind::Nothing: return SecretReach::None;
    case ResolvedPath::Kind::ProcessView: return SecretReach::Secret;
    case ResolvedPath::Kind::TooComplex: return SecretReach::Unread;
    case ResolvedPath::Kind::Found: break;
  }
  // Inside the working folder only the part below it is judged, as the words' text is: a
  // project kept under "/root/" is not a secret as a whole, its ".env" is.
  const std::string bases[] = {real_working_dir(working_dir), working_dir.native()};
  auto sensitive = [&](std::string text) {
    if (auto below = security::below_base(text, bases)) text = std::move(*below);
    if (resolved.is_dir) {
      if (text.back() != '/') text.push_back('/');
      if (security::holds_sensitive_fragment(text)) return true;
    }
    return security::is_sensitive_path(text);
  };
  // Where a link of the home folder puts a secret counts as that secret, on whole texts.
  auto moved = [&](std::string text) {
    if (aliases.empty()) return false;
    if (resolved.is_dir && text.back() != '/') text.push_back('/');
    return aliases.covering(text).has_value();
  };
  // Where a bound stopped the walk of the home folder's secret folders, a link it did not read
  // may put a secret anywhere: what is there outside the working folder is not ruled out.
  const bool unsure = !aliases.complete() && !security::path_starts_with(resolved.path, bases[0]) && [&] {
    struct stat st;
    return ::lstat(resolved.path.c_str(), &st) == 0;
  }();
  std::string given(path);
  if (given.front() != '/') given = working_dir.native() + "/" + given;
  resolved.passed.push_back(std::move(given));
  resolved.passed.push_back(std::move(resolved.path));
  for (auto& text : resolved.passed) {
    auto normal = security::normalize_lexically(text);
    if (moved(text) || sensitive(text)) return SecretReach::Secret;
    if (normal && *normal != text && (moved(*normal) || sensitive(std::move(*normal)))) return SecretReach::Secret;
  }
  return unsure ? SecretReach::Unknown : SecretReach::None;
}

}  // namespace tolvo::tools
