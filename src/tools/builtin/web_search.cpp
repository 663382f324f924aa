/*
 * Runs a web search through a pluggable back-end and formats the hits as Markdown. The factories
 * pick the back-end, from a given type or from the environment, and the tool keeps it for its
 * lifetime. execute() validates the query, reduces the domain arguments to optional lists, awaits
 * the back-end and numbers what it returns. Filtering by domain is left to the back-end, and an
 * exception from it passes through to the caller.
 */
#include "tools/builtin/web_search.hpp"

#include "base/env_vars.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/builtin/search_brave.hpp"
#include "tools/builtin/search_duckduckgo.hpp"
#include "tools/builtin/search_exa.hpp"
#include "tools/builtin/search_mock.hpp"
#include "tools/description.hpp"

namespace tolvo::tools {
namespace {

constexpr std::string_view kTarget = "tolvo_tools::builtin::web_search";

// Only the JSON strings of an array; no list when nothing is left.
DomainList domain_list(const Json& args, std::string_view key) {
  // A key that is missing or holds something other than an array means no restriction and raises
  // no error. ["a.com", 5] gives a list with "a.com" alone; [] and [5] both give no list.
  const Json* value = arg_member(args, key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> domains;
  for (const auto& item : *value) {
    if (item.is_string()) domains.push_back(item.get<std::string>());
  }
  if (domains.empty()) return std::nullopt;
  return domains;
}

}  // namespace

WebSearchTool::WebSearchTool(SearchProviderPtr provider) : provider_(std::move(provider)) {}

std::shared_ptr<WebSearchTool> WebSearchTool::with_provider_type(SearchProviderType type,
                                                                 const std::map<std::string, std::string>& env) {
  SearchProviderPtr provider;
  BraveSearchProvider::Options brave;
  // There is no default case: a new SearchProviderType needs its own branch, or provider stays
  // null and execute() would dereference it.
  switch (type) {
    case SearchProviderType::Exa: provider = std::make_shared<ExaSearchProvider>(); break;
    case SearchProviderType::Brave:
      brave.api_key = BraveSearchProvider::api_key_from_env(env);
      provider = std::make_shared<BraveSearchProvider>(std::move(brave));
      break;
    case SearchProviderType::DuckDuckGo: provider = std::make_shared<DuckDuckGoProvider>(); break;
    case SearchProviderType::Mock: provider = std::make_shared<MockSearchProvider>(); break;
  }
  return std::make_shared<WebSearchTool>(std::move(provider));
}

std::shared_ptr<WebSearchTool> WebSearchTool::from_env(const std::map<std::string, std::string>& env) {
  const auto value = base::env_setting(env, "TOLVO_SEARCH_PROVIDER");
  if (!value) return with_provider_type(SearchProviderType::Exa, env);
  if (auto type = search_provider_type_from_str(*value)) {
    base::log_info(kTarget, "Using search provider from env: " + std::string(search_provider_type_name(*type)));
    return with_provider_type(*type, env);
  }
  base::log_warn(kTarget, "Unknown search provider '" + *value + "', using default (exa)");
  return with_provider_type(SearchProviderType::Exa, env);
}

std::string WebSearchTool::name() const { return "web_search"; }

std::string WebSearchTool::description() const {
  // Looked up on the first call and kept for the life of the process; the built-in text serves
  // when no description file for this tool was loaded.
  static const std::string desc = ToolDescriptions::get("web_search", kWebSearchDescription);
  return desc;
}

Json WebSearchTool::parameters_schema() const {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"]["query"] = {
      {"type", "string"}, {"description", "The search query to use"}, {"minLength", 2}};
  schema["properties"]["allowed_domains"] = {
      {"type", "array"},
      {"items", {{"type", "string"}}},
      {"description", "Only include results from these domains (optional)"}};
  schema["properties"]["blocked_domains"] = {
      {"type", "array"},
      {"items", {{"type", "string"}}},
      {"description", "Exclude results from these domains (optional)"}};
  schema["required"] = Json::array({"query"});
  return schema;
}

asio::awaitable<ToolOutput> WebSearchTool::execute(Json args, ToolContext ctx) const {
  const std::string query = required_string(args, "query");
  // Counts characters, not bytes, in line with minLength in the schema: a lone "é" takes two bytes
  // in UTF-8 but is one character, so it is refused.
  if (base::count_chars(query) < 2) throw ToolError::invalid_parameters("Query must be at least 2 characters");
  DomainList allowed = domain_list(args, "allowed_domains");
  DomainList blocked = domain_list(args, "blocked_domains");

  // A reference of its own keeps the back-end alive across the await, even if the tool is
  // destroyed meanwhile.
  auto provider = provider_;
  base::log_info(kTarget, "Searching for: " + query + " (provider: " + provider->name() + ")");
  std::vector<SearchResult> hits = co_await provider->search(query, std::move(allowed), std::move(blocked), ctx.cancel_token);

  // Finding nothing is a valid answer, so it is returned as success and not as an error.
  if (hits.empty()) co_return ToolOutput::success("No results found for query: " + query);
  std::string out = "## Search Results for: " + query + "\n\n";
  std::size_t number = 0;
  for (const auto& hit : hits) {
    // Incremented before use, so the list starts at 1. The three spaces line the snippet up under
    // the item's text.
    out += std::to_string(++number) + ". **[" + hit.title + "](" + hit.url + ")**\n   " + hit.snippet + "\n\n";
  }
  out += "\n---\n";
  out += "*Remember to cite sources in your response using the URLs above.*\n";
  co_return ToolOutput::success(std::move(out));
}

ConfirmationLevel WebSearchTool::confirmation_level(const Json& /*args*/) const { return ConfirmationLevel::None; }

}  // namespace tolvo::tools
