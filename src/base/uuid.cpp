/*
 * Makes, reads, prints and hashes 16-byte UUIDs. Reading takes two passes: fast_parse picks a form
 * by the text's length and decodes it, and only when that fails does explain go over the text
 * again to build the error message. Generation fills all 16 bytes from the first random source
 * that delivers, then overwrites the version and variant bits. The value itself is the only state.
 */
#include "base/uuid.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <random>

#include "base/utf8.hpp"

#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

namespace tolvo::base {

namespace {

// Reads until n bytes have arrived, since one read may return fewer. An interrupted read is
// repeated; end of file or another error ends the loop, and the short count then makes the result
// false.
bool read_urandom(std::uint8_t* out, std::size_t n) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  return got == n;
}

// Tries the sources in order. getentropy refuses requests above 256 bytes, in which case the
// device file serves; the 16 bytes of a UUID are well within that limit.
void secure_random(std::uint8_t* out, std::size_t n) {
#if __has_include(<sys/random.h>)
  if (::getentropy(out, n) == 0) return;  // n <= 256
#endif
  if (read_urandom(out, n)) return;
  // Last resort; libstdc++ backs it with a hardware or kernel source where one exists.
  std::random_device rd;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(rd());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Reads exactly 32 hex digits, skipping hyphens at the given positions. False on any mismatch.
bool decode(std::string_view s, bool hyphenated, Uuid::Bytes& out) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Positions count from the first digit, so the caller must have cut off braces or prefix:
    // groups of 8, 4, 4 and 4 digits put the hyphens at 8, 13, 18 and 23.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return false;
      continue;
    }
    int v = hex_value(s[i]);
    if (v < 0 || k >= 32) return false;
    // An even digit sets the high half and clears the low one, the next fills it in: "6" gives
    // 0x60, then "7" gives 0x67.
    out[k / 2] = static_cast<std::uint8_t>((k % 2 == 0) ? (v << 4) : (out[k / 2] | v));
    ++k;
  }
  return k == 32;
}

// The length selects the form: 36 is the hyphenated text, 38 adds two braces, 45 the nine
// characters of the prefix. Bytes half written by a failed decode are dropped.
std::optional<Uuid> fast_parse(std::string_view text) {
  Uuid::Bytes bytes{};
  bool ok = false;
  if (text.size() == 32) {
    ok = decode(text, false, bytes);
  } else if (text.size() == 36) {
    ok = decode(text, true, bytes);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    ok = decode(text.substr(1, 36), true, bytes);
  } else if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
    ok = decode(text.substr(kUrnPrefix.size()), true, bytes);
  }
  if (!ok) return std::nullopt;
  return Uuid(bytes);
}

// Says precisely why a text is not a UUID.
std::string explain(std::string_view input) {
  if (!is_valid_utf8(input)) return "non-UTF8 input";
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with(kUrnPrefix)) {
    body = input.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    simple = false;
  }

  std::size_t hyphens = 0;
  // Index in body of each of the first four hyphens; further ones are only counted, for the
  // message.
  std::size_t bounds[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_value(static_cast<char>(c)) < 0) {
      // Name the whole character when it is a multi-byte UTF-8 one.
      std::size_t len = 1;
      // The input is valid UTF-8 and all bytes before this one were ASCII, so a byte from C0 up is
      // the lead of its character and gives its length.
      if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      len = std::min(len, body.size() - i);
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
             std::string(body.substr(i, len)) + "` at " + std::to_string(i + offset + 1);
    }
  }
  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " + std::to_string(input.size());
  }
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
  constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  std::size_t start = 0;
  for (std::size_t g = 0; g < 4; ++g) {
    std::size_t len = bounds[g] - start;
    // Each hyphen must stand just before the next group's start: the first at 9 - 1 = 8. With
    // "1234-..." it is at 4, so group 0 is reported with length 4.
    if (bounds[g] != kStarts[g + 1] - 1) {
      return "invalid group length in group " + std::to_string(g) + ": expected " + std::to_string(kLengths[g]) +
             ", found " + std::to_string(len);
    }
    start = bounds[g] + 1;
  }
  // The fourth hyphen was found at 23, so body has at least 24 bytes and the subtraction cannot
  // wrap.
  return "invalid group length in group 4: expected 12, found " + std::to_string(body.size() - kStarts[4]);
}

}  // namespace

Uuid Uuid::new_v4() {
  Bytes b;
  secure_random(b.data(), b.size());
  // The high half becomes 4 and the low half stays random: 0xAB turns into 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

Uuid Uuid::parse(std::string_view text) {
  if (auto id = fast_parse(text)) return *id;
  throw UuidError(explain(text));
}

std::optional<Uuid> Uuid::try_parse(std::string_view text) noexcept { return fast_parse(text); }

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits per byte: a hyphen before byte 4 lands at text position 8, and four of them bring
    // 32 digits to 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

bool Uuid::is_nil() const noexcept {
  for (auto b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace tolvo::base

std::size_t std::hash<tolvo::base::Uuid>::operator()(const tolvo::base::Uuid& id) const noexcept {
  // The bytes are random for v4 ids; fold them FNV-1a style so any UUID spreads well.
  std::uint64_t h = 1469598103934665603ULL;
  for (auto b : id.bytes()) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(h);
}
