#include "tools/shell/git/git_index.hpp"

#include "base/ascii.hpp"

#include <cstdint>

namespace tolvo::tools {
namespace {

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Times, device, inode, mode, owner and size before an entry's object name.
constexpr std::size_t kStatBytes = 40;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kNameMask = 0x0fff;

}  // namespace

GitIndexPaths::GitIndexPaths(std::string_view bytes, std::size_t hash_bytes) {
  known_ = false;
  if (bytes.size() > kMaxGitIndexBytes || bytes.size() < 12 + hash_bytes || bytes.substr(0, 4) != "DIRC") return;
  const std::uint32_t version = be32(bytes, 4);
  const std::uint32_t count = be32(bytes, 8);
  if (version < 2 || version > 4) return;
  // Each entry takes more than its fixed part: a count past what the bytes hold is no index.
  const std::size_t end = bytes.size() - hash_bytes;
  if (count > end / (kStatBytes + hash_bytes + 2)) return;
  names_.reserve(end / 4);
  std::string previous;
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t fixed = kStatBytes + hash_bytes;
    if (at + fixed + 2 > end) return;
    const std::uint16_t flags = be16(bytes, at + fixed);
    std::size_t name_at = at + fixed + 2;
    if (flags & kExtended) {
      if (name_at + 2 > end) return;
      name_at += 2;
    }
    std::size_t length = flags & kNameMask;
    std::string name;
    if (version == 4) {
      // How much of the previous path to drop, as git's varint; then the rest, NUL-terminated.
      std::uint64_t strip = 0;
      std::size_t p = name_at;
      for (int digits = 0;; ++digits) {
        if (p >= end || digits > 9) return;
        const auto c = static_cast<unsigned char>(bytes[p++]);
        strip = (strip << 7) | (c & 127);
        if (!(c & 128)) break;
        ++strip;
      }
      if (strip > previous.size()) return;
      const std::size_t kept = previous.size() - strip;
      const auto nul = bytes.find('\0', p);
      if (nul == std::string_view::npos || nul >= end) return;
      if (length == kNameMask) length = kept + (nul - p);
      // git copies as much of the rest as the length says.
      if (length < kept || p + (length - kept) > nul) return;
      name = previous.substr(0, kept);
      name.append(bytes.substr(p, length - kept));
      at = p + (length - kept) + 1;
    } else {
      if (length == kNameMask) {
        const auto nul = bytes.find('\0', name_at);
        if (nul == std::string_view::npos || nul >= end) return;
        length = nul - name_at;
      }
      if (name_at + length >= end) return;
      name.assign(bytes.substr(name_at, length));
      // Padded with NULs to a multiple of eight bytes from the entry's start.
      at += (name_at - at + length + 8) & ~std::size_t{7};
    }
    names_.push_back('\0');
    for (char c : name) names_.push_back(base::ascii_lower(c));
    previous = std::move(name);
  }
  // Extensions: a split index keeps its entries in another file, a sparse one lists folders in
  // place of their files; other extensions add nothing to the list.
  while (at + 8 <= end) {
    const std::string_view signature = bytes.substr(at, 4);
    if (signature == "link" || signature == "sdir") return;
    const std::uint64_t size = be32(bytes, at + 4);
    if (at + 8 + size > end) return;
    at += 8 + size;
  }
  names_.push_back('\0');
  known_ = true;
}

bool GitIndexPaths::lists_at_or_below(std::string_view path) const {
  // The empty path is the whole work tree.
  if (!known_ || path.empty()) return true;
  std::string needle(1, '\0');
  for (char c : path) needle.push_back(base::ascii_lower(c));
  for (auto at = names_.find(needle); at != std::string::npos; at = names_.find(needle, at + 1)) {
    const char after = at + needle.size() < names_.size() ? names_[at + needle.size()] : '\0';
    if (after == '\0' || after == '/') return true;
  }
  return false;
}

}  // namespace tolvo::tools
