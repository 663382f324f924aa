#pragma once
// UTF-8 helpers: validation, lossy decoding (one U+FFFD per maximal invalid subpart, the Unicode
// recommended practice), a chunk-by-chunk decoder for streamed bodies, UTF-16 for JavaScript,
// character-boundary cuts and Unicode white-space trimming.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo::base {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

bool is_valid_utf8(std::string_view bytes) noexcept;
bool is_ascii(std::string_view bytes) noexcept;
// Length of the longest prefix made of whole, valid sequences (bytes.size() when all is valid),
// so the first bad byte can be named.
std::size_t utf8_valid_prefix(std::string_view bytes) noexcept;

// Valid input comes back unchanged; every maximal invalid subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes a byte stream cut into arbitrary chunks. A character split across chunks is held back
// until its remaining bytes arrive, so it comes out whole; invalid bytes become U+FFFD as in
// utf8_lossy.
class Utf8StreamDecoder {
 public:
  // The text decodable so far (possibly empty when the chunk only completes a held prefix).
  std::string push(std::string_view chunk);
  // The same text without a copy of what needs no change: on_text(std::string_view) is called
  // with it in order, in a few pieces (a held character completed, the valid text as it lies in
  // `chunk`, the rest with replacements). The views last until `chunk` or `scratch` changes.
  template <class OnText>
  void push(std::string_view chunk, std::string& scratch, OnText&& on_text) {
    while (!chunk.empty()) {
      const std::string_view piece = next_piece(chunk, scratch);
      if (!piece.empty()) on_text(piece);
    }
  }
  // End of stream: a held incomplete character becomes one U+FFFD. The decoder is reset.
  std::string finish();
  bool has_pending() const noexcept { return pending_len_ > 0; }
  // Bytes held back as the start of a character not yet complete.
  std::size_t pending_size() const noexcept { return pending_len_; }

 private:
  // Decodes the front of `chunk` and removes what it used.
  std::string_view next_piece(std::string_view& chunk, std::string& scratch);

  char pending_[4] = {};
  std::size_t pending_len_ = 0;
};

// Appends the UTF-8 form of a Unicode scalar value (surrogates and values past U+10FFFF give U+FFFD).
void append_utf8(std::string& out, char32_t cp);
// The same written at `out`, which has room for four bytes; returns the bytes written.
std::size_t encode_utf8(char32_t cp, char* out) noexcept;

// Appends the UTF-16 form of the bytes, decoded as utf8_lossy does.
void append_utf16(std::u16string& out, std::string_view bytes);

// Number of Unicode scalar values; each maximal invalid subpart counts as one (as U+FFFD would).
std::size_t count_chars(std::string_view text) noexcept;

// The largest character boundary at or below max_bytes (the text itself when it is shorter).
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;
// The longest prefix of at most max_bytes bytes that does not split a character.
std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// Unicode White_Space property (tab, line feed, NBSP, ideographic space, ...).
bool is_unicode_whitespace(char32_t cp) noexcept;
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;

}  // namespace tolvo::base
