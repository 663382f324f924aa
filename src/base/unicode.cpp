/*
 * Lower-cases UTF-8 text one character at a time and searches by comparing lower-cased copies.
 * Most characters map on their own, but a capital sigma depends on its neighbours, so helpers
 * decode backwards and forwards from it to see whether it ends a word. They read the source text,
 * not the output built so far.
 */
#include "base/unicode.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace tolvo::base {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// The character starting at s[i], or nullopt when the bytes there are not valid UTF-8.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0 || cp < 0) return std::nullopt;
  return Decoded{static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

// The character ending just before s[end], or nullopt.
std::optional<Decoded> decode_before(std::string_view s, std::size_t end) {
  std::size_t start = end;
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  auto d = decode_at(s.substr(0, end), start);
  // The character must end exactly at end: for "a" followed by a stray 0x80 the walk stops at "a",
  // whose length of 1 falls short, so the result is nullopt.
  if (!d || start + d->len != end) return std::nullopt;
  return d;
}

bool is_cased(char32_t c) {
  auto cp = static_cast<utf8proc_int32_t>(c);
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return utf8proc_islower(cp) || utf8proc_isupper(cp);
  }
}

// Both scans below ask this before is_cased, so a character that is cased and ignorable is
// skipped.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    // Word_Break MidLetter, MidNumLet and Single_Quote.
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x055F: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55:
    case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// Skipping case-ignorable characters, is the next one (backwards or forwards) cased?
bool cased_before(std::string_view s, std::size_t pos) {
  while (pos > 0) {
    auto d = decode_before(s, pos);
    // Invalid bytes end the word, as a space would.
    if (!d) return false;
    if (!is_case_ignorable(d->cp)) return is_cased(d->cp);
    pos -= d->len;
  }
  return false;
}

bool cased_after(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    auto d = decode_at(s, pos);
    if (!d) return false;
    if (!is_case_ignorable(d->cp)) return is_cased(d->cp);
    pos += d->len;
  }
  return false;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
      ++i;
      continue;
    }
    auto d = decode_at(text, i);
    if (!d) {
      out.push_back(static_cast<char>(b));
      // Moves one byte only, so a valid character right after the bad byte is still decoded.
      ++i;
      continue;
    }
    if (d->cp == 0x03A3) {  // capital sigma: final form at the end of a word
      // In "ΟΣ" a cased letter precedes and none follows, giving the final form; a lone "Σ" has
      // none before it and becomes the ordinary "σ".
      bool final = cased_before(text, i) && !cased_after(text, i + d->len);
      out += final ? "\xCF\x82" : "\xCF\x83";
    } else if (d->cp == 0x0130) {  // the one lower-case mapping of more than one character
      // Two bytes become three here, so the output can outgrow the reserved size.
      out += "i\xCC\x87";
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d->cp))));
    }
    i += d->len;
  }
  return out;
}

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // Bytes are compared without normalization: "i" is found in U+0130, but a precomposed "é" does
  // not match "e" plus a combining accent.
  return to_lower(haystack).find(to_lower(needle)) != std::string::npos;
}

}  // namespace tolvo::base
