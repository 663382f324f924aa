#include "tools/builtin/search_exa.hpp"

#include "base/json.hpp"
#include "tools/builtin/web_http_status.hpp"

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
  auto& arguments = body["params"]["arguments"];
  arguments["query"] = std::string(query);
  arguments["type"] = "auto";
  arguments["numResults"] = 8;
  arguments["livecrawl"] = "fallback";
  arguments["contextMaxCharacters"] = 10000;
  return base::dump_compact(body);
}

std::optional<std::string> ExaSearchProvider::find_result_text(std::string_view answer) {
  constexpr std::string_view kData = "data: ";
  while (!answer.empty()) {
    const auto nl = answer.find('\n');
    std::string_view line = answer.substr(0, nl);
    answer = nl == std::string_view::npos ? std::string_view{} : answer.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kData)) continue;
    base::Json message;
    try {
      message = base::parse_json(line.substr(kData.size()));
    } catch (const base::JsonError&) {
      continue;
    }
    if (!message.is_object()) continue;
    const auto result = message.find("result");
    if (result == message.end() || !result->is_object()) continue;
    const auto content = result->find("content");
    if (content == result->end() || !content->is_array() || content->empty()) continue;
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      const auto text = item.find("text");
      if (text != item.end() && text->is_string()) return text->get<std::string>();
    }
  }
  return std::nullopt;
}

asio::awaitable<std::vector<SearchResult>> ExaSearchProvider::search(std::string query, DomainList /*allowed*/,
                                                                     DomainList /*blocked*/) const {
  auto client = client_;
  base::HttpRequest request;
  request.method = "POST";
  request.url = options_.endpoint + "/mcp";
  request.headers = {{"user-agent", "Tolvo/1.0"},
                     {"accept", "application/json, text/event-stream"},
                     {"content-type", "application/json"}};
  request.body = request_body(query);
  request.timeout = options_.timeout;
  request.max_body_bytes = kMaxSearchBodyBytes;

  std::unique_ptr<base::HttpResponse> response;
  std::optional<std::string> failure;
  try {
    response = co_await client->send(std::move(request));
  } catch (const base::HttpError& e) {
    failure = std::string("Exa search request failed: ") + e.what();
  }
  if (failure) search_failed(std::move(*failure));

  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    std::string body = co_await read_body_text_or_empty(std::move(response));
    search_failed("Exa search failed with status " + web::status_text(status) + ": " + body);
  }

  std::string body;
  try {
    body = co_await read_body_text(std::move(response));
  } catch (const base::HttpError& e) {
    failure = std::string("Failed to read Exa response: ") + e.what();
  }
  if (failure) search_failed(std::move(*failure));

  std::string snippet = find_result_text(body).value_or(body);
  std::vector<SearchResult> hits;
  hits.emplace_back("Search results for: " + query, std::string(kHomePage), std::move(snippet));
  co_return hits;
}

}  // namespace tolvo::tools
