/*
 * Builds canned search answers and records log output for tests. The answer builders share no
 * state: each turns a list of hits or texts into the body of one reply, and
 * duckduckgo_redirect_link() makes a string that can serve as a hit's url in duckduckgo_page().
 * The log capture installs a sink when constructed, gathers records under its mutex while alive,
 * and removes the sink when destroyed.
 */
#include "support/web_test_server.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

namespace tolvo::test {

// With texts {"a", "b"} and the flag set, the content holds three items, the image first, so a
// reader that takes the first item blindly finds no text.
std::string exa_event_stream(const std::vector<std::string>& texts, bool first_item_without_text) {
  nlohmann::json content = nlohmann::json::array();
  if (first_item_without_text) content.push_back({{"type", "image"}, {"data", "AAAA"}});
  for (const auto& t : texts) content.push_back({{"type", "text"}, {"text", t}});
  nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"content", content}}}};
  // dump() without an indent gives one line and escapes newlines inside the texts, so the JSON
  // fits a single data line. The blank line after it ends the event.
  return "event: message\r\ndata: " + message.dump() + "\r\n\r\n";
}

std::string brave_answer(const std::vector<BraveHit>& hits) {
  nlohmann::json results = nlohmann::json::array();
  for (const auto& h : hits) {
    nlohmann::json r = {{"title", h.title},
                        {"description", h.description},
                        {"type", "search_result"},
                        {"is_source_local", false},
                        {"language", "en"},
                        {"profile", {{"name", "Example"}, {"url", h.url}}}};
    // An empty url drops only this member; profile.url is still written, as "".
    if (!h.url.empty()) r["url"] = h.url;
    results.push_back(r);
  }
  nlohmann::json answer = {{"type", "search"},
                           {"query", {{"original", "q"}, {"more_results_available", true}}},
                           {"mixed", {{"type", "mixed"}, {"main", nlohmann::json::array()}}},
                           {"web", {{"type", "search"}, {"results", results}, {"family_friendly", true}}}};
  return answer.dump();
}

std::string duckduckgo_redirect_link(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string link = "//duckduckgo.com/l/?uddg=";
  // The bytes are read as unsigned, since a negative char must not reach std::isalnum and would
  // give a bad index into kHex. For ':' (0x3A) the two digits are 3 and A, giving "%3A".
  for (unsigned char c : target) {
    const bool keep = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                      c == '\'' || c == '(' || c == ')';
    if (keep) {
      link += static_cast<char>(c);
    } else {
      link += '%';
      link += kHex[c >> 4];
      link += kHex[c & 0x0F];
    }
  }
  return link + "&amp;rut=5f0b3c1e9a7d2e4b6c8a0f1e3d5b7a9c2e4f6a8b0c1d3e5f7a9b1c3d5e7f9a0b";
}

// Hits and extra_body go in unescaped, so callers pass finished markup; extra_body lands after the
// last hit, still inside the "links" div.
std::string duckduckgo_page(const std::vector<DuckDuckGoHit>& hits, std::string_view extra_body) {
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head><meta charset=\"UTF-8\"><title>q at DuckDuckGo</title></head>\n"
      "<body>\n<div id=\"links\" class=\"results\">\n";
  for (const auto& h : hits) {
    page += "<div class=\"result results_links results_links_deep web-result \">\n"
            "  <div class=\"links_main links_deep result__body\">\n"
            "    <h2 class=\"result__title\">\n"
            "      <a rel=\"nofollow\" class=\"result__a\" href=\"" + h.url + "\">" + h.title_html + "</a>\n"
            "    </h2>\n"
            "    <div class=\"result__extras\"><div class=\"result__extras__url\">\n"
            "      <a class=\"result__url\" href=\"" + h.url + "\">example</a>\n"
            "    </div></div>\n";
    if (!h.snippet_html.empty()) {
      page += "    <a class=\"result__snippet\" href=\"" + h.url + "\">" + h.snippet_html + "</a>\n";
    }
    page += "    <div class=\"clear\"></div>\n  </div>\n</div>\n";
  }
  page += std::string(extra_body);
  page += "</div>\n</body>\n</html>\n";
  return page;
}

WebLogCapture::WebLogCapture() {
  // The sink keeps a pointer to this object, so the destructor must replace it before the members
  // go.
  base::set_log_sink([this](const base::LogRecord& r) {
    std::lock_guard lock(mutex_);
    lines_.push_back(Line{r.level, std::string(r.target), std::string(r.message)});
    for (const auto& f : r.fields) fields_.push_back(f.value);
  });
}

WebLogCapture::~WebLogCapture() { base::set_log_sink({}); }

std::vector<WebLogCapture::Line> WebLogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Matches the whole message at exactly this level, while mentions() looks for a substring at any
// level and also in field values, though not in targets or field keys.
bool WebLogCapture::contains(base::LogLevel level, std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_) {
    if (l.level == level && l.message == message) return true;
  }
  return false;
}

bool WebLogCapture::mentions(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_) {
    if (l.message.find(text) != std::string::npos) return true;
  }
  for (const auto& f : fields_) {
    if (f.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tolvo::test
