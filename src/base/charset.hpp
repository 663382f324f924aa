#pragma once
// Turning bytes in a named character set into UTF-8 text (WHATWG encoding labels, BOM sniffing,
// lossy), and reading the media type of a Content-Type header value.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::base {

// The canonical WHATWG encoding name for a label ("latin1" -> "windows-1252", " UTF8 " -> "UTF-8"),
// case-insensitive and trimmed of ASCII white space; nullopt for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes bytes to UTF-8 text, never failing: a UTF-8 or UTF-16 byte order mark wins (and is
// dropped); otherwise the encoding the label names; an empty or unknown label means UTF-8.
// Malformed bytes become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view label);

// A parsed Content-Type value such as `text/html; charset="Shift_JIS"`.
struct MediaType {
  std::string type;     // lower-cased
  std::string subtype;  // lower-cased
  // Names lower-cased, values as written (quoted strings unquoted and unescaped), in order.
  std::vector<std::pair<std::string, std::string>> parameters;

  std::string essence() const { return type + "/" + subtype; }
  // First parameter of that name (compared case-insensitively).
  std::optional<std::string> parameter(std::string_view name) const;
  std::optional<std::string> charset() const { return parameter("charset"); }
};

// nullopt when the text is not `type/subtype *( ; name=value )`.
std::optional<MediaType> parse_media_type(std::string_view text);

// A response body as text: decoded by the charset of its Content-Type value (UTF-8 when there
// is none, when the value does not parse, or when the charset is unknown).
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace tolvo::base
