#pragma once
// URL parsing for the web tools, over libcurl's URL API. Unlike the HTTP client's own parser it
// accepts any scheme, so that a refusal can name the scheme it saw.

#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools::web {

struct WebUrl {
  std::string text;    // the URL as the parser normalises it
  std::string scheme;  // lower case
  std::string host;    // lower-cased; empty when the URL has none
  std::string port;    // explicit, or the scheme's default; empty when neither is known

  // Host and port: what a redirect must keep to count as the same site.
  bool same_site(const WebUrl& other) const { return host == other.host && port == other.port; }
};

// Spaces, quotes and bytes outside ASCII are percent-encoded first, as a browser does.

// An absolute URL; nullopt with the parser's reason in *error otherwise.
std::optional<WebUrl> parse_web_url(std::string_view text, std::string* error);

// A redirect's location (absolute or relative) resolved against the URL it came from.
std::optional<WebUrl> resolve_web_url(std::string_view base, std::string_view location, std::string* error);

}  // namespace tolvo::tools::web
