#include "tools/shell/git/git_objects.hpp"

#include "base/ascii.hpp"
#include "base/unique_fd.hpp"
#include "tools/shell/git/git_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

// An alternates list holds a line or a few.
constexpr std::size_t kMaxAlternatesBytes = 4096;
// Pack indexes looked at for an object.
constexpr std::size_t kMaxPacks = 256;
// Entries read from one folder of loose objects, and from the folder of packs (an index, its
// pack and a few files beside each).
constexpr std::size_t kMaxLooseEntries = 64 * 1024;
constexpr std::size_t kMaxPackFolderEntries = 8 * kMaxPacks;

}  // namespace

std::optional<int> objects_starting(const fs::path& objects, const std::string& hex, std::size_t hash_bytes) {
  std::string text;
  // Objects borrowed from another repository, or listed in a multi-pack index, are not read here.
  switch (read_git_file(objects / "info/alternates", kMaxAlternatesBytes, text)) {
    case GitRead::Ok: {
      std::string_view rest = text;
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.front() != '#') return std::nullopt;
      }
      break;
    }
    case GitRead::Missing: break;
    case GitRead::Unknown: return std::nullopt;
  }
  struct stat st;
  if (::lstat((objects / "pack/multi-pack-index").c_str(), &st) == 0) return std::nullopt;
  std::set<std::string> names;
  const std::size_t hex_digits = hash_bytes * 2;
  const std::string rest = hex.substr(2);
  const GitRead loose = list_git_folder(objects / hex.substr(0, 2), kMaxLooseEntries, [&](std::string_view entry) {
    if (entry.size() != hex_digits - 2 || !is_hex(entry)) return;
    std::string name = base::ascii_lower(entry);
    if (name.starts_with(rest)) names.insert(hex.substr(0, 2) + name);
  });
  if (loose == GitRead::Unknown) return std::nullopt;
  std::vector<std::string> indexes;
  bool too_many = false;
  const GitRead pack_folder = list_git_folder(objects / "pack", kMaxPackFolderEntries, [&](std::string_view entry) {
    if (!entry.ends_with(".idx")) return;
    if (indexes.size() >= kMaxPacks) too_many = true;
    if (!too_many) indexes.emplace_back(entry);
  });
  if (pack_folder == GitRead::Unknown || too_many) return std::nullopt;
  // A pack index (version 2): a magic number and the version, 256 big-endian counts of the
  // names up to each first byte, then the names in order. Searched in place, a few reads.
  std::vector<unsigned char> prefix;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    prefix.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  const bool odd = hex.size() % 2 != 0;
  const int half = odd ? nibble(hex.back()) : 0;
  for (const auto& index : indexes) {
    if (names.size() > 1) break;
    // git leaves out an index whose pack is not there.
    const std::string pack = index.substr(0, index.size() - 4) + ".pack";
    if (::stat((objects / "pack" / pack).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    base::UniqueFd fd(::open((objects / "pack" / index).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    unsigned char head[8 + 256 * 4];
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < 256 * 4 + 2 * hash_bytes) continue;
    if (size < sizeof head || ::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
      return std::nullopt;
    }
    // An index of the first version has no magic number: not read here.
    if (head[0] != 0xff || head[1] != 't' || head[2] != 'O' || head[3] != 'c') return std::nullopt;
    if (head[4] != 0 || head[5] != 0 || head[6] != 0 || head[7] != 2) continue;
    auto count_to = [&](int byte) {
      const unsigned char* p = head + 8 + byte * 4;
      return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
    };
    bool monotonic = true;
    for (int b = 1; b < 256; ++b) monotonic = monotonic && count_to(b - 1) <= count_to(b);
    const std::uint64_t total = count_to(255);
    // git takes the index only at a size its counts allow.
    const std::uint64_t least = sizeof head + total * (hash_bytes + 8) + 2 * hash_bytes;
    const std::uint64_t most = least + (total > 0 ? (total - 1) * 8 : 0);
    if (!monotonic || size < least || size > most) continue;
    const int first = prefix[0];
    std::uint64_t lo = first == 0 ? 0 : count_to(first - 1), hi = count_to(first);
    std::vector<unsigned char> name(hash_bytes);
    bool ok = true;
    auto read_name = [&](std::uint64_t i) {
      const auto at = static_cast<off_t>(sizeof head + i * hash_bytes);
      ok = ok && ::pread(fd.get(), name.data(), name.size(), at) == static_cast<ssize_t>(name.size());
    };
    auto order = [&]() {
      const int o = std::memcmp(name.data(), prefix.data(), prefix.size());
      if (o != 0 || !odd) return o;
      return (name[prefix.size()] >> 4) - half;
    };
    // The first name not below the prefix, then each one that starts with it.
    while (lo < hi && ok) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      read_name(mid);
      if (order() < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    for (std::uint64_t i = lo; i < total && ok && names.size() < 2; ++i) {
      read_name(i);
      if (!ok || order() != 0) break;
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string found;
      for (unsigned char b : name) {
        found.push_back(kDigits[b >> 4]);
        found.push_back(kDigits[b & 15]);
      }
      names.insert(std::move(found));
    }
    if (!ok) return std::nullopt;
  }
  return static_cast<int>(std::min<std::size_t>(names.size(), 2));
}

}  // namespace tolvo::tools
