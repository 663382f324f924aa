/*
 * Runs a web search by fetching the service's HTML results page and pulling hits out of the markup
 * with regular expressions. search() folds the domain lists into the query text, fetches the page
 * through the shared search helpers, fails on a bot-check page and hands any other page to
 * parse_page(). That walks the result links in page order, resolves each to its target address and
 * takes the snippet standing before the next link. Matches are views into the page text, so the
 * page must outlive them.
 */
#include "tools/builtin/search_duckduckgo.hpp"

#include "base/ascii.hpp"
#include "base/http_client_url.hpp"
#include "base/utf8.hpp"

#include <re2/re2.h>

namespace tolvo::tools {
namespace {

// Counts links looked at, not hits returned: a link dropped for its address still uses up one of
// the ten.
constexpr std::size_t kExamined = 10;

// Group 1 is the href, group 2 the title. A link matches only with class before href in the tag
// and no nested tag in its title.
const RE2& link_pattern() {
  static const RE2 re(R"re(<a[^>]*class="result__a"[^>]*href="([^"]*)"[^>]*>([^<]*)</a>)re");
  return re;
}

// Lazy on purpose: a greedy repetition would run on to the last "</a>" of the page, and the
// first hit would swallow the snippets of all the others.
const RE2& snippet_pattern() {
  // Group 1 is the inner markup with its tags, which parse_page() strips afterwards.
  static const RE2 re(R"re(<a[^>]*class="result__snippet"[^>]*>([^<]*(?:<[^>]*>[^<]*)*?)</a>)re");
  return re;
}

const RE2& tag_pattern() {
  static const RE2 re("<[^>]*>");
  return re;
}

// `from` must not be empty: start would never advance and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t pos; (pos = s.find(from, start)) != std::string::npos; start = pos + from.size()) {
    out.append(s, start, pos - start);
    out.append(to);
  }
  // start is still 0 only when nothing matched, so s stays untouched.
  if (start == 0) return;
  out.append(s, start, std::string::npos);
  s = std::move(out);
}

// Only these entities, one after another, as the results page uses them.
std::string decode_title(std::string title) {
  replace_all(title, "&amp;", "&");
  replace_all(title, "&lt;", "<");
  replace_all(title, "&gt;", ">");
  replace_all(title, "&quot;", "\"");
  replace_all(title, "&#39;", "'");
  replace_all(title, "&nbsp;", " ");
  return title;
}

// Offsets of a whole match in the searched text, with views of that match (group 0) and up to two
// capture groups.
struct Match {
  std::size_t begin = 0, end = 0;
  re2::StringPiece groups[3];
};

// `groups` leaves out the whole match, hence the + 1 below; more than 2 would overrun
// Match::groups.
std::optional<Match> find(const RE2& re, std::string_view text, std::size_t from, int groups) {
  re2::StringPiece input(text.data(), text.size());
  Match m;
  // The full text goes in with a start position, so the offsets below count from the start of the
  // text, not from `from`.
  if (from > text.size() || !re.Match(input, from, text.size(), RE2::UNANCHORED, m.groups, groups + 1)) {
    return std::nullopt;
  }
  m.begin = static_cast<std::size_t>(m.groups[0].data() - text.data());
  m.end = m.begin + m.groups[0].size();
  return m;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" decoded; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while a final "%4"
    // is copied unchanged. A "+" is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool is_web_address(std::string_view url) {
  return base::ascii_istarts_with(url, "http://") || base::ascii_istarts_with(url, "https://");
}

// The results page links each hit through the service's own redirect,
// "//duckduckgo.com/l/?uddg=<target, percent-encoded>&rut=...": the hit's address is that target.
std::optional<std::string> redirect_target(std::string_view href) {
  std::string_view rest = href;
  if (base::ascii_istarts_with(rest, "https:")) {
    rest.remove_prefix(6);
  } else if (base::ascii_istarts_with(rest, "http:")) {
    rest.remove_prefix(5);
  }
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const auto path = rest.find('/');
  if (path == std::string_view::npos) return std::nullopt;
  const std::string host = base::ascii_lower(rest.substr(0, path));
  // The leading dot in the suffix test keeps out hosts that merely end in the same letters, such
  // as "notduckduckgo.com".
  if (host != "duckduckgo.com" && !host.ends_with(".duckduckgo.com")) return std::nullopt;
  rest.remove_prefix(path);
  if (!rest.starts_with("/l/?")) return std::nullopt;
  rest.remove_prefix(4);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view param = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (param.starts_with("amp;")) param.remove_prefix(4);  // the markup writes "&" as "&amp;"
    if (!param.starts_with("uddg=")) continue;
    std::string target = percent_decode(param.substr(5));
    // The first "uddg" parameter decides: if its target is refused, later parameters are not
    // tried.
    if (!is_web_address(target)) return std::nullopt;
    // A line break or other control byte has no place in an address shown to the model.
    for (unsigned char c : target) {
      if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    // Decoding can bring in spaces or bytes that are not UTF-8, so such a target is encoded again;
    // others stay readable as decoded.
    if (target.find(' ') != std::string::npos || !base::is_valid_utf8(target)) target = base::encode_url_text(target);
    return target;
  }
  return std::nullopt;
}

// The address of a result link: its redirect target, a plain web address as it stands, or
// nothing (any other relative link).
std::optional<std::string> hit_address(std::string url) {
  // The redirect is tried first because one written with a scheme would also pass the plain test
  // below and hide its target.
  if (auto target = redirect_target(url)) return target;
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  return std::nullopt;
}

// A group that took no part in the match has a null data pointer and becomes an empty string.
std::string piece(const re2::StringPiece& p) { return p.data() ? std::string(p.data(), p.size()) : std::string(); }

}  // namespace

DuckDuckGoProvider::DuckDuckGoProvider() : DuckDuckGoProvider(Options{}) {}

// The client is built from options_, since the parameter has been moved from by then; options_
// must stay declared before client_.
DuckDuckGoProvider::DuckDuckGoProvider(Options options)
    : options_(std::move(options)), client_(make_search_client(options_.http)) {}

std::string DuckDuckGoProvider::search_text(std::string_view query, const DomainList& allowed,
                                            const DomainList& blocked) {
  std::string text(query);
  // A present but empty list would add " ()" to the query, so "no list" has to arrive as nullopt.
  if (allowed) {
    text += " (";
    for (std::size_t i = 0; i < allowed->size(); ++i) {
      if (i) text += " OR ";
      text += "site:" + (*allowed)[i];
    }
    text += ")";
  }
  if (blocked) {
    for (const auto& domain : *blocked) text += " -site:" + domain;
  }
  return text;
}

std::vector<SearchResult> DuckDuckGoProvider::parse_page(std::string_view page) {
  // Up to one link match more than examined: the last one only bounds the snippet search.
  std::vector<Match> links;
  // Stops at 11 links, or earlier when the page has no more.
  for (std::size_t from = 0; links.size() <= kExamined;) {
    auto m = find(link_pattern(), page, from, 2);
    if (!m) break;
    from = m->end > m->begin ? m->end : m->end + 1;
    links.push_back(*m);
  }

  std::vector<SearchResult> hits;
  for (std::size_t i = 0; i < links.size() && i < kExamined; ++i) {
    std::optional<std::string> address = hit_address(piece(links[i].groups[1]));
    if (!address) continue;
    std::string url = std::move(*address);
    std::string title = decode_title(piece(links[i].groups[2]));
    // With links at 100 and 500, a snippet found at 620 lies past the first link's limit of 500,
    // so the first hit gets an empty snippet instead of its neighbour's.
    const std::size_t limit = i + 1 < links.size() ? links[i + 1].begin : page.size();
    std::string snippet;
    if (auto s = find(snippet_pattern(), page, links[i].end, 1); s && s->begin < limit) {
      snippet = piece(s->groups[1]);
      RE2::GlobalReplace(&snippet, tag_pattern(), "");
      snippet = std::string(base::trim(snippet));
    }
    hits.emplace_back(std::move(title), std::move(url), std::move(snippet));
  }
  // Also reached when links were found but none gave a usable address.
  if (hits.empty()) {
    hits.emplace_back("Search completed", std::string(kHomePage),
                      "No results could be parsed. Try a different search query or use web_fetch to access "
                      "specific URLs.");
  }
  return hits;
}

asio::awaitable<std::vector<SearchResult>> DuckDuckGoProvider::search(std::string query, DomainList allowed,
                                                                      DomainList blocked,
    base::CancellationToken cancel) const {
  base::HttpRequest request;
  request.method = "GET";
  // The operators are encoded along with the query: "a site:b" is sent as "a%20site%3Ab".
  request.url = options_.endpoint + "/html/?q=" + percent_encode_query(search_text(query, allowed, blocked));
  request.headers = {
      {"user-agent",
       "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36"},
      {"Accept", "text/html,application/xhtml+xml"},
      {"Accept-Language", "en-US,en;q=0.9"}};
  request.timeout = options_.timeout;
  request.cancel = cancel;
  SearchFailureTexts texts{.request = "Search request failed: ",
                           .status = "Search failed with status: ",
                           .status_with_body = false,
                           .read = "Failed to read response: "};
  const std::string page = co_await fetch_search_answer(client_, std::move(request), std::move(texts));
  check_search_cancelled(cancel);

  // Such a page arrives with a success status, so fetch_search_answer() lets it through. Testing
  // before parse_page() keeps it from being reported as a search without results.
  if (page.find("anomaly-modal") != std::string::npos ||
      page.find("confirm this search was made by a human") != std::string::npos) {
    search_failed(
        "DuckDuckGo bot detection triggered. Consider using Brave Search API instead (set BRAVE_SEARCH_API_KEY).");
  }
  co_return parse_page(page);
}

}  // namespace tolvo::tools
