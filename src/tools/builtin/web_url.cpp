/*
 * Parses and resolves URLs with libcurl and copies the pieces into a WebUrl. Both entry points
 * load a fresh handle through set_url(), which encodes the text and reports errors, and then
 * extract the parts with read_back(). The handle is freed on every return path by its unique_ptr.
 */
#include "tools/builtin/web_url.hpp"

#include "base/ascii.hpp"
#include "base/http_client_url.hpp"

#include <curl/curl.h>

#include <memory>

namespace tolvo::tools::web {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::string part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<WebUrl> read_back(CURLU* u) {
  WebUrl url;
  url.text = part(u, CURLUPART_URL);
  url.scheme = base::ascii_lower(part(u, CURLUPART_SCHEME));
  url.host = base::ascii_lower(part(u, CURLUPART_HOST));
  char* port = nullptr;
  if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    url.port = port;
    curl_free(port);
  }
  return url;
}

bool set_url(CURLU* u, std::string_view text, std::string* error) {
  // A NUL inside the text would silently shorten it.
  if (text.find('\0') != std::string_view::npos) {
    if (error) *error = "URL contains a NUL byte";
    return false;
  }
  const std::string copy = base::encode_url_text(text);
  // The flag lets schemes libcurl does not support through, leaving the caller to refuse them.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) return true;
  if (error) {
    if (rc == CURLUE_BAD_SCHEME && copy.find(':') == std::string::npos) {
      *error = "relative URL without a base";
    } else {
      *error = curl_url_strerror(rc);
    }
  }
  return false;
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text, std::string* error) {
  UrlHandle u(curl_url());
  if (!u) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  if (!set_url(u.get(), text, error)) return std::nullopt;
  return read_back(u.get());
}

std::optional<WebUrl> resolve_web_url(std::string_view base, std::string_view location, std::string* error) {
  UrlHandle u(curl_url());
  if (!u) {
    if (error) *error = "out of memory";
    return std::nullopt;
  }
  if (!set_url(u.get(), base, error)) return std::nullopt;
  // Setting a relative URL on a handle that already holds one makes libcurl resolve it against
  // that one, so the base must go in first.
  if (!set_url(u.get(), location, error)) return std::nullopt;
  return read_back(u.get());
}

}  // namespace tolvo::tools::web
