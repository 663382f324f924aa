/*
 * Turns an href into an address that stands on its own. The constructor cuts the page's address
 * once into scheme, origin, path and directory; resolve then picks which of these pieces to put in
 * front of an href, judged by its first characters. Both work on the text alone and decode
 * nothing.
 */
#include "tools/builtin/html_link.hpp"

#include "base/ascii.hpp"

namespace tolvo::tools::html {
namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

LinkBase::LinkBase(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return;
  // Starts behind the three characters of "://", so that its slashes are not taken for the path.
  auto path_start = url.find_first_of("/?#", sep + 3);
  if (path_start == std::string_view::npos) path_start = url.size();
  auto path_end = url.find_first_of("?#", path_start);
  if (path_end == std::string_view::npos) path_end = url.size();
  scheme_ = url.substr(0, sep);
  origin_ = url.substr(0, path_start);
  std::string_view path = url.substr(path_start, path_end - path_start);
  if (path.empty() || path.front() != '/') path_.push_back('/');
  path_.append(path);
  dir_ = path_.substr(0, path_.rfind('/') + 1);
  valid_ = true;
}

std::optional<std::string> LinkBase::scheme_of(std::string_view href) {
  auto colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // A colon behind one of these characters belongs to a path, as in "a/b:c". When none is found
  // the result is npos, which is not below colon.
  if (href.find_first_of("/?#") < colon) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = href[i];
    bool ok = is_alpha(c) || (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme += base::ascii_lower(c);
  }
  return scheme;
}

std::string LinkBase::resolve(std::string_view href) const {
  while (!href.empty() && is_space(href.front())) href.remove_prefix(1);
  while (!href.empty() && is_space(href.back())) href.remove_suffix(1);
  if (href.empty() || href.front() == '#') return {};
  if (auto scheme = scheme_of(href)) {
    if (*scheme == "javascript" || *scheme == "data" || *scheme == "vbscript") return {};
    return std::string(href);
  }
  if (!valid_) return std::string(href);
  if (href.starts_with("//")) return scheme_ + ":" + std::string(href);
  if (href.front() == '/') return origin_ + std::string(href);
  if (href.front() == '?') return origin_ + path_ + std::string(href);
  std::string dir = dir_;
  while (true) {
    if (href.starts_with("./")) {
      href.remove_prefix(2);
    } else if (href.starts_with("../")) {
      href.remove_prefix(3);
      // For "/a/b/" the search starts at index 3, before the closing slash, finds the slash at 2
      // and leaves "/a/". A bare "/" stays, so surplus "../" steps end at the root.
      if (dir.size() > 1) dir.erase(dir.rfind('/', dir.size() - 2) + 1);
    } else if (href == "." || href == "..") {
      if (href == ".." && dir.size() > 1) dir.erase(dir.rfind('/', dir.size() - 2) + 1);
      href = {};
    } else {
      break;
    }
  }
  return origin_ + dir + std::string(href);
}

}  // namespace tolvo::tools::html
