#pragma once
// Link targets for rendered pages: relative addresses made absolute against the page's own
// address, so that a reader can fetch them as they stand.

#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools::html {

class LinkBase {
 public:
  // The page's address; an address without "scheme://" leaves relative links as written.
  explicit LinkBase(std::string_view page_url);

  // The absolute target of an href, or empty when the link leads nowhere a reader could
  // follow (a script, inline data, an anchor on the same page, an empty href).
  std::string resolve(std::string_view href) const;

 private:
  static std::optional<std::string> scheme_of(std::string_view href);

  bool valid_ = false;
  std::string scheme_;  // "https"
  std::string origin_;  // "https://host:port"
  std::string path_;    // "/a/b.html"
  std::string dir_;     // "/a/"
};

}  // namespace tolvo::tools::html
