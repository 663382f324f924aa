#include "tools/shell/git_repository.hpp"

#include "base/ascii.hpp"
#include "base/file_system.hpp"
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

// Folders above the command's folder searched for a ".git": far past any real nesting.
constexpr int kMaxSearchDepth = 256;
// A ".git" file or a "commondir" holds one path.
constexpr std::size_t kMaxPointerBytes = 4096;
// packed-refs of a repository with a few hundred thousand refs; a larger one is not read.
constexpr std::size_t kMaxPackedRefsBytes = 32 * 1024 * 1024;
// Remotes looked at for a branch of a name, and pack indexes for an object.
constexpr std::size_t kMaxRemotes = 256;
constexpr std::size_t kMaxPacks = 256;
// The repository's configuration is read for the kind of its object names.
constexpr std::size_t kMaxConfigBytes = 256 * 1024;
constexpr std::size_t kMaxRefNameBytes = 1024;
// Words one repository is asked about: far more than a line of everyday checkouts holds.
constexpr std::size_t kMaxRefWords = 64;

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Where a revision's name ends and its suffix begins: "~", "^", ":" or "@{".
std::size_t suffix_start(std::string_view revision) {
  for (std::size_t i = 0; i < revision.size(); ++i) {
    const char c = revision[i];
    if (c == '~' || c == '^' || c == ':') return i;
    if (c == '@' && i + 1 < revision.size() && revision[i + 1] == '{') return i;
  }
  return revision.size();
}

// Each side of a range ("a..b", "a...b"), without the "^" that excludes it.
std::vector<std::string_view> range_sides(std::string_view revision) {
  std::vector<std::string_view> sides;
  for (;;) {
    const auto dots = revision.find("..");
    std::string_view side = revision.substr(0, dots);
    if (side.starts_with('^')) side.remove_prefix(1);
    sides.push_back(side);
    if (dots == std::string_view::npos) return sides;
    revision.remove_prefix(dots + 2);
    if (revision.starts_with('.')) revision.remove_prefix(1);
  }
}

// A hash, or the "-g<hash>" that ends a name "git describe" made ("v1.2-3-gabc1234").
bool names_hash(std::string_view name) {
  if (name.size() >= 4 && name.size() <= 64 && is_hex(name)) return true;
  const auto g = name.rfind("-g");
  return g != std::string_view::npos && name.size() - g - 2 >= 4 && is_hex(name.substr(g + 2));
}

// A name git accepts for a ref: no empty or hidden component, no "..", no character that a
// revision gives a meaning to, no ".lock" ending.
bool valid_ref_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxRefNameBytes || name == "@" || name.back() == '.' ||
      name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' ||
        c == '\\') {
      return false;
    }
  }
  std::string_view rest = name;
  for (;;) {
    const std::string_view part = rest.substr(0, rest.find('/'));
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    if (part.size() == rest.size()) return true;
    rest.remove_prefix(part.size() + 1);
  }
}

// HEAD, FETCH_HEAD, ORIG_HEAD and the like: refs of the work tree's own folder.
bool is_pseudo_ref(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

bool is_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The path a pointer file holds ("gitdir: ../.git/worktrees/x", a commondir's "../.."), taken
// from `base` when relative; empty when there is none.
fs::path read_pointer(const fs::path& file, const fs::path& base, std::string_view prefix) {
  std::string text;
  try {
    text = base::read_file(file, kMaxPointerBytes);
  } catch (const std::exception&) {
    return {};
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!text.starts_with(prefix)) return {};
  fs::path target = text.substr(prefix.size());
  if (target.empty()) return {};
  return target.is_relative() ? base / target : target;
}

}  // namespace

bool reaches_stash(std::string_view revision) {
  const auto sides = range_sides(revision);
  return std::any_of(sides.begin(), sides.end(), [](std::string_view side) {
    if (side.starts_with(":/")) return true;
    const std::string_view name = side.substr(0, suffix_start(side));
    return base::ascii_iequals(name, "stash") || base::ascii_iequals(name, "refs/stash");
  });
}

bool may_name_object(std::string_view revision) {
  const auto sides = range_sides(revision);
  return std::any_of(sides.begin(), sides.end(),
                     [](std::string_view side) { return names_hash(side.substr(0, suffix_start(side))); });
}

GitRepository::GitRepository(const fs::path& folder) : words_left_(kMaxRefWords) {
  if (folder.empty()) return;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  fs::path dir = real ? fs::path(real.get()) : folder.lexically_normal();
  for (int depth = 0; depth < kMaxSearchDepth; ++depth) {
    const fs::path dot = dir / ".git";
    fs::path found;
    if (is_dir(dot)) {
      found = dot;
    } else if (is_file(dot)) {
      found = read_pointer(dot, dir, "gitdir: ");
    }
    // git passes over a ".git" that is no repository.
    if (!found.empty() && is_file(found / "HEAD")) {
      git_dir_ = found;
      break;
    }
    if (!dir.has_relative_path()) return;
    dir = dir.parent_path();
  }
  if (git_dir_.empty()) return;
  common_dir_ = is_file(git_dir_ / "commondir") ? read_pointer(git_dir_ / "commondir", git_dir_, "") : git_dir_;
  // Refs kept in a reftable are not files this reading knows.
  readable_ = !common_dir_.empty() && !path_exists(common_dir_ / "reftable");
  try {
    const std::string config = base::ascii_lower(base::read_file(common_dir_ / "config", kMaxConfigBytes));
    if (const auto at = config.find("objectformat"); at != std::string::npos) {
      const auto line = config.substr(at, config.find('\n', at) - at);
      if (line.find("sha256") != std::string::npos) hash_bytes_ = 32;
    }
  } catch (const std::exception&) {
  }
}

GitRepository GitRepository::unknown() {
  GitRepository out({});
  out.git_dir_ = "/";
  out.readable_ = false;
  return out;
}

bool GitRepository::load_packed() {
  if (packed_) return true;
  auto packed = std::make_unique<Packed>();
  try {
    packed->text = base::read_file_if_present(common_dir_ / "packed-refs", kMaxPackedRefsBytes).value_or("");
  } catch (const std::exception&) {
    return false;
  }
  std::string_view rest = packed->text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == '^') continue;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      packed->names.emplace(line.substr(space + 1));
    }
  }
  packed_ = std::move(packed);
  return true;
}

std::optional<bool> GitRepository::has_ref(const std::string& name) {
  if (git_dir_.empty()) return false;
  if (!readable_) return std::nullopt;
  // The work tree's own refs lie in its folder, the rest in the shared one.
  const bool own = is_pseudo_ref(name) || name.starts_with("refs/bisect/") || name.starts_with("refs/worktree/");
  if (is_file((own ? git_dir_ : common_dir_) / name)) return true;
  if (own && name != "HEAD") return false;
  if (!load_packed()) return std::nullopt;
  return packed_->names.contains(name);
}

int GitRepository::remotes_with(std::string_view branch) {
  if (!remotes_) {
    remotes_.emplace();
    try {
      remotes_ = base::list_names(common_dir_ / "refs/remotes");
    } catch (const std::exception&) {
    }
  }
  if (remotes_->size() > kMaxRemotes) return 2;
  // The remotes with such a branch, loose or packed.
  std::vector<std::string_view> with;
  for (const auto& remote : *remotes_) {
    if (is_file(common_dir_ / "refs/remotes" / remote / branch)) with.push_back(remote);
  }
  if (with.size() < 2 && load_packed()) {
    for (std::string_view name : packed_->names) {
      if (!name.starts_with("refs/remotes/")) continue;
      name.remove_prefix(13);
      const auto slash = name.find('/');
      if (slash == std::string_view::npos || name.substr(slash + 1) != branch) continue;
      const std::string_view remote = name.substr(0, slash);
      if (std::find(with.begin(), with.end(), remote) == with.end()) with.push_back(remote);
      if (with.size() > 1) break;
    }
  }
  return static_cast<int>(std::min<std::size_t>(with.size(), 2));
}

bool GitRepository::names_ref(std::string_view word) {
  if (word == "-") return true;
  const std::size_t cut = suffix_start(word);
  std::string name(word.substr(0, cut));
  const std::string_view suffix = word.substr(cut);
  if (name.empty()) return suffix.starts_with("@{-");
  if (name == "@") name = "HEAD";
  if (git_dir_.empty() || !valid_ref_name(name) || words_left_ == 0) return false;
  --words_left_;
  // In the order git tries them.
  std::vector<std::string> candidates;
  if (is_pseudo_ref(name) || name.starts_with("refs/")) candidates.push_back(name);
  for (const char* folder : {"refs/", "refs/tags/", "refs/heads/", "refs/remotes/"}) candidates.push_back(folder + name);
  candidates.push_back("refs/remotes/" + name + "/HEAD");
  for (const auto& candidate : candidates) {
    if (has_ref(candidate).value_or(false)) return true;
  }
  // "git checkout topic" makes a branch of the one remote's "topic".
  return suffix.empty() && readable_ && remotes_with(name) == 1;
}

// A pack index (version 2): a magic number and the version, 256 big-endian counts of the names
// up to each first byte, then the names in order. Searched in place, a few reads.
bool GitRepository::pack_lists(const fs::path& index, std::string_view hex) const {
  base::UniqueFd fd(::open(index.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  unsigned char head[8 + 256 * 4];
  if (::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  if (head[0] != 0xff || head[1] != 't' || head[2] != 'O' || head[3] != 'c' || head[7] != 2) return false;
  auto count_to = [&](int byte) {
    const unsigned char* p = head + 8 + byte * 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  auto nibble = [](char c) { return c <= '9' ? c - '0' : base::ascii_lower(c) - 'a' + 10; };
  std::vector<unsigned char> prefix;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    prefix.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  const bool odd = hex.size() % 2 != 0;
  const int half = odd ? nibble(hex.back()) : 0;
  const int first = prefix[0];
  std::uint64_t lo = first == 0 ? 0 : count_to(first - 1), hi = count_to(first);
  const std::uint64_t names = count_to(255);
  if (lo > hi || hi > names || sizeof head + names * hash_bytes_ > static_cast<std::uint64_t>(st.st_size)) return false;
  // The first name not below the prefix.
  std::vector<unsigned char> name(hash_bytes_);
  auto below = [&](std::uint64_t i, bool& ok) {
    const auto at = static_cast<off_t>(sizeof head + i * hash_bytes_);
    ok = ::pread(fd.get(), name.data(), name.size(), at) == static_cast<ssize_t>(name.size());
    const int order = std::memcmp(name.data(), prefix.data(), prefix.size());
    return order < 0 || (order == 0 && odd && (name[prefix.size()] >> 4) < half);
  };
  bool ok = true;
  while (lo < hi && ok) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (below(mid, ok)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (!ok || lo >= count_to(first)) return false;
  below(lo, ok);
  return ok && std::memcmp(name.data(), prefix.data(), prefix.size()) == 0 && (!odd || (name[prefix.size()] >> 4) == half);
}

bool GitRepository::names_object(std::string_view word) {
  std::string hex = base::ascii_lower(word.substr(0, suffix_start(word)));
  if (git_dir_.empty() || hex.size() < 4 || hex.size() > hash_bytes_ * 2 || !is_hex(hex) || words_left_ == 0) {
    return false;
  }
  --words_left_;
  const fs::path objects = common_dir_ / "objects";
  const fs::path loose = objects / hex.substr(0, 2);
  const std::string rest = hex.substr(2);
  if (hex.size() == hash_bytes_ * 2) {
    if (is_file(loose / rest)) return true;
  } else {
    try {
      for (const auto& entry : base::list_names(loose)) {
        if (entry.starts_with(rest)) return true;
      }
    } catch (const std::exception&) {
    }
  }
  std::vector<std::string> packs;
  try {
    packs = base::list_names(objects / "pack");
  } catch (const std::exception&) {
    return false;
  }
  std::size_t indexes = 0;
  for (const auto& pack : packs) {
    if (!pack.ends_with(".idx")) continue;
    if (++indexes > kMaxPacks) return false;
    if (pack_lists(objects / "pack" / pack, hex)) return true;
  }
  return false;
}

bool GitRepository::has_stash() {
  if (git_dir_.empty()) return false;
  if (!has_stash_) has_stash_ = has_ref("refs/stash").value_or(true) || path_exists(common_dir_ / "logs/refs/stash");
  return *has_stash_;
}

}  // namespace tolvo::tools
