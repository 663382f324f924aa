/*
 * Searches through a JSON-RPC tool call sent as one POST, and returns the service's answer as a
 * single hit. search() builds the body with request_body(), fetches the answer through the shared
 * helpers and lets find_result_text() pick the text out of the event stream. The domain lists are
 * neither sent nor applied to the answer.
 */
#include "tools/builtin/search_exa.hpp"

#include "base/json.hpp"
#include "base/json_pull.hpp"

namespace tolvo::tools {

ExaSearchProvider::ExaSearchProvider() : ExaSearchProvider(Options{}) {}

ExaSearchProvider::ExaSearchProvider(Options options)
    : options_(std::move(options)), client_(make_search_client(options_.http)) {}

std::string ExaSearchProvider::request_body(std::string_view query) {
  base::Json body = base::Json::object();
  body["jsonrpc"] = "2.0";
  body["id"] = 1;
  body["method"] = "tools/call";
  body["params"]["name"] = "web_search_exa";
  // The reference points into body, so body["params"] must not be replaced while it is being
  // filled.
  auto& arguments = body["params"]["arguments"];
  arguments["query"] = std::string(query);
  arguments["type"] = "auto";
  arguments["numResults"] = 8;
  arguments["livecrawl"] = "fallback";
  arguments["contextMaxCharacters"] = 10000;
  return base::dump_compact(body);
}

// Works line by line: "data: {"result":{"content":[{"text":"A"}]}}" gives "A". Lines without the
// exact prefix, space included, are passed over.
std::optional<std::string> ExaSearchProvider::find_result_text(std::string_view answer) {
  constexpr std::string_view kData = "data: ";
  while (!answer.empty()) {
    const auto nl = answer.find('\n');
    std::string_view line = answer.substr(0, nl);
    // Without a further line feed the rest becomes empty, which ends the loop after the last line.
    answer = nl == std::string_view::npos ? std::string_view{} : answer.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kData)) continue;
    base::Json message;
    try {
      message = base::pull_json(line.substr(kData.size()));
    } catch (const base::JsonError&) {
      // One malformed event does not end the search for text; later lines are still tried.
      continue;
    }
    if (!message.is_object()) continue;
    const auto result = message.find("result");
    if (result == message.end() || !result->is_object()) continue;
    const auto content = result->find("content");
    if (content == result->end() || !content->is_array() || content->empty()) continue;
    // The first item with a string "text" wins; further items and events are ignored.
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      const auto text = item.find("text");
      if (text != item.end() && text->is_string()) return text->get<std::string>();
    }
  }
  return std::nullopt;
}

asio::awaitable<std::vector<SearchResult>> ExaSearchProvider::search(std::string query, DomainList /*allowed*/,
                                                                     DomainList /*blocked*/,
    base::CancellationToken cancel) const {
  base::HttpRequest request;
  request.method = "POST";
  request.url = options_.endpoint + "/mcp";
  request.headers = {{"user-agent", "Tolvo/1.0"},
                     {"accept", "application/json, text/event-stream"},
                     {"content-type", "application/json"}};
  request.body = request_body(query);
  request.timeout = options_.timeout;
  request.cancel = cancel;
  SearchFailureTexts texts{.request = "Exa search request failed: ",
                           .status = "Exa search failed with status ",
                           .status_with_body = true,
                           .read = "Failed to read Exa response: "};
  std::string body = co_await fetch_search_answer(client_, std::move(request), std::move(texts));
  check_search_cancelled(cancel);

  // An answer without such a line, for instance a plain JSON body, becomes the snippet whole and
  // unparsed.
  std::string snippet = find_result_text(body).value_or(body);
  std::vector<SearchResult> hits;
  hits.emplace_back("Search results for: " + query, std::string(kHomePage), std::move(snippet));
  co_return hits;
}

}  // namespace tolvo::tools
