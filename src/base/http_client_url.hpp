#pragma once
// URL handling for the HTTP client: parsing with libcurl's URL API, resolving a redirect's
// location against the current URL, and origins (scheme, lower-cased host, port).

#include <optional>
#include <string>
#include <string_view>

namespace tolvo::base {

// A URL as typed or sent by a server, made fit for a strict URL parser the way a browser does
// it: surrounding white space trimmed, tabs and line breaks removed, and spaces, control bytes,
// quotes, angle brackets, backquotes and every byte from 0x80 up percent-encoded (upper-case
// hexadecimal) outside the host. Everything else, "%" included, is left as it stands.
std::string encode_url_text(std::string_view text);

}  // namespace tolvo::base

namespace tolvo::base::detail {

struct HttpUrl {
  std::string text;    // the whole URL as libcurl normalises it
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-cased (IPv6 literals keep their brackets)
  std::string port;    // explicit, or the scheme's default

  bool same_origin(const HttpUrl& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

// An absolute http or https URL with a host (its text passed through encode_url_text first). On failure, nullopt and a reason in *error
// (which never repeats the URL: it may carry a secret in its query).
std::optional<HttpUrl> parse_http_url(std::string_view text, std::string* error);

// A redirect location (absolute or relative, passed through encode_url_text) resolved against
// base; only http and https.
std::optional<HttpUrl> resolve_http_url(const HttpUrl& base, std::string_view location,
                                        std::string* error);

}  // namespace tolvo::base::detail
