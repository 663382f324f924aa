/*
 * Turns URL text into a checked HttpUrl, with libcurl's URL API as the parser. Both entry points
 * pass the incoming text through encode_url_text, load it into a fresh CURLU handle, and let
 * finish read the parts back and admit only http or https with a host. Scheme and host come out
 * lower-cased and the port filled in, so origins can be compared as plain strings. Failures return
 * nullopt and write to *error without a null check, so callers must pass a real string.
 */
#include "base/http_client_url.hpp"

#include "base/ascii.hpp"

#include <curl/curl.h>

#include <memory>

namespace tolvo::base {

std::string encode_url_text(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && (is_space(text.front()) || static_cast<unsigned char>(text.front()) < 0x20)) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (is_space(text.back()) || static_cast<unsigned char>(text.back()) < 0x20)) {
    text.remove_suffix(1);
  }
  // The host is left alone (a name in another script is no percent-encoded name): it runs from
  // after "//" to the first "/", "?" or "#".
  std::size_t host_begin = std::string_view::npos;
  std::size_t host_end = std::string_view::npos;
  if (auto slashes = text.find("//"); slashes != std::string_view::npos) {
    const auto first_delim = text.find_first_of("/?#");
    // "//" opens the authority only where it is the first delimiter of the text.
    if (first_delim == slashes) {
      host_begin = slashes + 2;
      host_end = text.find_first_of("/?#", host_begin);
      if (host_end == std::string_view::npos) host_end = text.size();
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Skipping a byte here cannot shift the host range, because the range indexes text and not
    // out.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool in_host = host_begin != std::string_view::npos && i >= host_begin && i < host_end;
    const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`';
    // The bytes C3 A9 become "%C3%A9" in a path but pass unchanged in the host, while a space is
    // encoded in both. "%" is not in the set, so text that is already encoded is not encoded
    // twice.
    if (encode && !(in_host && c >= 0x80)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tolvo::base

namespace tolvo::base::detail {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string allocated by curl_url_get, which has to be released with curl_free on both return
// paths of get_part.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

bool get_part(CURLU* u, CURLUPart part, unsigned flags, std::string& out) {
  CurlText t;
  if (curl_url_get(u, part, &t.text, flags) != CURLUE_OK || !t.text) return false;
  out = t.text;
  return true;
}

// Reads back the parts of a parsed URL and checks scheme and host.
std::optional<HttpUrl> finish(CURLU* u, std::string* error) {
  HttpUrl url;
  if (!get_part(u, CURLUPART_SCHEME, 0, url.scheme)) {
    *error = "URL without a scheme";
    return std::nullopt;
  }
  url.scheme = ascii_lower(url.scheme);
  // Both callers let unknown schemes through the parser, so this check is what keeps them out.
  if (url.scheme != "http" && url.scheme != "https") {
    *error = "unsupported URL scheme \"" + url.scheme + "\" (only http and https)";
    return std::nullopt;
  }
  if (!get_part(u, CURLUPART_HOST, 0, url.host) || url.host.empty()) {
    *error = "URL without a host";
    return std::nullopt;
  }
  url.host = ascii_lower(url.host);
  if (!get_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT, url.port)) {
    url.port = url.scheme == "https" ? "443" : "80";
  }
  if (!get_part(u, CURLUPART_URL, 0, url.text)) {
    *error = "URL cannot be rebuilt";
    return std::nullopt;
  }
  return url;
}

std::string url_error_text(CURLUcode code) {
  return std::string("invalid URL: ") + curl_url_strerror(code);
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view text, std::string* error) {
  UrlHandle u(curl_url());
  if (!u) {
    *error = "out of memory";
    return std::nullopt;
  }
  std::string copy = encode_url_text(text);
  // Unknown schemes parse too, so that they get our own clear refusal below.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    *error = url_error_text(rc);
    return std::nullopt;
  }
  return finish(u.get(), error);
}

std::optional<HttpUrl> resolve_http_url(const HttpUrl& base, std::string_view location,
                                        std::string* error) {
  UrlHandle u(curl_url());
  if (!u) {
    *error = "out of memory";
    return std::nullopt;
  }
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), 0);
  if (rc == CURLUE_OK) {
    // Servers do send raw spaces and non-ASCII bytes in a location; encode rather than refuse.
    std::string copy = encode_url_text(location);
    rc = curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (rc != CURLUE_OK) {
    *error = url_error_text(rc);
    return std::nullopt;
  }
  return finish(u.get(), error);
}

}  // namespace tolvo::base::detail
