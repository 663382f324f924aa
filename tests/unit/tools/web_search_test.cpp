#include "tools/builtin/web_search.hpp"

#include "tools/builtin/search_brave.hpp"
#include "tools/builtin/search_duckduckgo.hpp"
#include "tools/builtin/search_mock.hpp"
#include "support/web_test_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <string>

namespace tolvo::tools {
namespace {

using test::run_web;

// A back-end that answers what it is told and remembers what it was asked.
class ScriptedProvider : public SearchProvider {
 public:
  struct Call {
    std::string query;
    DomainList allowed, blocked;
  };
  std::vector<SearchResult> answer;
  std::optional<std::string> failure;

  asio::awaitable<std::vector<SearchResult>> search(std::string query, DomainList allowed, DomainList blocked,
                                                    base::CancellationToken /*cancel*/) const override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{query, allowed, blocked});
    }
    if (failure) search_failed(*failure);
    co_return answer;
  }
  std::string name() const override { return "scripted"; }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

class WebSearchTest : public ::testing::Test {
 protected:
  ToolOutput run(const Tool& tool, Json args) {
    const Tool* t = &tool;  // the test waits for the call, so the tool outlives it
    return run_web(rt, [t, args]() -> asio::awaitable<ToolOutput> {
      ToolContext ctx;
      co_return co_await t->execute(args, ctx);
    });
  }
  // The display text of the ToolError the call fails with.
  std::string error_of(const Tool& tool, Json args) {
    try {
      run(tool, std::move(args));
    } catch (const ToolError& e) {
      return e.display();
    }
    return "(no error)";
  }
  base::Runtime rt{2, 2};
};

TEST_F(WebSearchTest, MockBackEndOutputLayout) {
  WebSearchTool tool(std::make_shared<MockSearchProvider>());
  ToolOutput out = run(tool, Json{{"query", "abc"}});
  EXPECT_FALSE(out.is_error);
  EXPECT_FALSE(out.metadata.has_value());
  EXPECT_EQ(out.content,
            "## Search Results for: abc\n\n"
            "1. **[Result 1 for: abc](https://example.com/result1)**\n"
            "   This is a mock search result snippet for testing purposes.\n\n"
            "2. **[Result 2 for: abc](https://example.org/result2)**\n"
            "   Another mock search result with relevant information.\n\n"
            "\n---\n"
            "*Remember to cite sources in your response using the URLs above.*\n");
}

TEST_F(WebSearchTest, QueryChecks) {
  WebSearchTool tool(std::make_shared<MockSearchProvider>());
  EXPECT_EQ(error_of(tool, Json::object()), "Invalid parameters: query is required");
  EXPECT_EQ(error_of(tool, Json{{"query", 42}}), "Invalid parameters: query is required");
  EXPECT_EQ(error_of(tool, Json{{"query", "a"}}), "Invalid parameters: Query must be at least 2 characters");
  EXPECT_EQ(error_of(tool, Json{{"query", "東"}}), "Invalid parameters: Query must be at least 2 characters");
  EXPECT_FALSE(run(tool, Json{{"query", "  "}}).is_error);
}

TEST_F(WebSearchTest, DomainListsKeepOnlyStringsAndEmptyMeansNone) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->answer = {SearchResult("t", "https://u/", "")};
  WebSearchTool tool(provider);
  run(tool, Json{{"query", "q1"}, {"allowed_domains", Json::array()}, {"blocked_domains", Json::array({1, 2})}});
  run(tool, Json{{"query", "q2"}, {"allowed_domains", Json::array({"a", 3, "b"})}, {"blocked_domains", "c"}});
  auto calls = provider->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[0].allowed.has_value());
  EXPECT_FALSE(calls[0].blocked.has_value());
  EXPECT_EQ(calls[1].allowed, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(calls[1].blocked.has_value());

  // An empty snippet still gives its indented line.
  EXPECT_EQ(run(tool, Json{{"query", "q3"}}).content,
            "## Search Results for: q3\n\n1. **[t](https://u/)**\n   \n\n\n---\n"
            "*Remember to cite sources in your response using the URLs above.*\n");
}

TEST_F(WebSearchTest, TheRunsCancellationEndsAStalledSearch) {
  test::WebTestServer site;
  test::Gate never = site->make_gate();
  site->get("/html/", [never](const httplib::Request&, httplib::Response&) { never.wait(std::chrono::seconds(20)); });
  site->start();
  DuckDuckGoProvider::Options o;
  o.endpoint = site.endpoint();
  o.http = site.client_options();
  WebSearchTool tool(std::make_shared<DuckDuckGoProvider>(o));
  const Tool* t = &tool;
  base::CancellationToken token;
  std::thread aborter([&site, token] {
    if (site->wait_for_requests(1, std::chrono::seconds(20))) token.cancel();
  });
  std::string error = "(no error)";
  try {
    const Json args{{"query", "stalled"}};
    run_web(rt, [t, token, args]() -> asio::awaitable<ToolOutput> {
      ToolContext ctx;
      ctx.cancel_token = token;
      co_return co_await t->execute(args, ctx);
    });
  } catch (const ToolError& e) {
    error = e.display();
  }
  aborter.join();
  EXPECT_EQ(error, "Execution failed: Search cancelled");

  // A run cancelled before the call reaches no back-end at all.
  WebSearchTool mock(std::make_shared<MockSearchProvider>());
  const Tool* m = &mock;
  const Json late{{"query", "late"}};
  EXPECT_THROW(run_web(rt, [m, token, late]() -> asio::awaitable<ToolOutput> {
                 ToolContext ctx;
                 ctx.cancel_token = token;
                 co_return co_await m->execute(late, ctx);
               }),
               ToolError);
}

TEST_F(WebSearchTest, NoHitsAndBackEndFailure) {
  auto provider = std::make_shared<ScriptedProvider>();
  WebSearchTool tool(provider);
  ToolOutput none = run(tool, Json{{"query", "nothing"}});
  EXPECT_EQ(none.content, "No results found for query: nothing");
  EXPECT_FALSE(none.is_error);

  provider->failure = "Search failed with status: 500 Internal Server Error";
  EXPECT_EQ(error_of(tool, Json{{"query", "qq"}}), "Execution failed: Search failed with status: 500 Internal Server Error");
}

TEST_F(WebSearchTest, ToolSlots) {
  WebSearchTool tool(std::make_shared<MockSearchProvider>());
  EXPECT_EQ(tool.name(), "web_search");
  EXPECT_EQ(tool.confirmation_level(Json::object()), ConfirmationLevel::None);
  EXPECT_EQ(tool.retry_config(), (RetryConfig{1000, 3, true}));
  EXPECT_EQ(base::dump_compact(tool.parameters_schema()),
            R"js({"properties":{"allowed_domains":{"description":"Only include results from these domains (optional)",)js"
            R"js("items":{"type":"string"},"type":"array"},"blocked_domains":{"description":"Exclude results from these )js"
            R"js(domains (optional)","items":{"type":"string"},"type":"array"},"query":{"description":"The search query )js"
            R"js(to use","minLength":2,"type":"string"}},"required":["query"],"type":"object"})js");
  EXPECT_FALSE(tool.description().empty());
}

TEST_F(WebSearchTest, BackEndChosenFromTheEnvironment) {
  struct Row {
    const char* value;
    const char* chosen;
    const char* log;  // nullptr: nothing logged
    base::LogLevel level;
  } rows[] = {
      {nullptr, "exa", nullptr, base::LogLevel::Info},
      {"Brave", "brave", "Using search provider from env: brave", base::LogLevel::Info},
      {"BRAVE", "brave", "Using search provider from env: brave", base::LogLevel::Info},
      {"DDG", "duckduckgo", "Using search provider from env: duckduckgo", base::LogLevel::Info},
      {"DuckDuckGo", "duckduckgo", "Using search provider from env: duckduckgo", base::LogLevel::Info},
      {"mock", "mock", "Using search provider from env: mock", base::LogLevel::Info},
      {" exa", "exa", "Unknown search provider ' exa', using default (exa)", base::LogLevel::Warn},
      {"google", "exa", "Unknown search provider 'google', using default (exa)", base::LogLevel::Warn},
      {"\xff\xfe", "exa", nullptr, base::LogLevel::Info},
  };
  for (const auto& r : rows) {
    std::map<std::string, std::string> env;
    if (r.value) env["TOLVO_SEARCH_PROVIDER"] = r.value;
    test::WebLogCapture logs;
    auto tool = WebSearchTool::from_env(env);
    EXPECT_EQ(tool->provider()->name(), r.chosen) << (r.value ? r.value : "(unset)");
    if (r.log) {
      EXPECT_TRUE(logs.contains(r.level, r.log)) << r.log;
    } else {
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

TEST_F(WebSearchTest, BraveKeyComesFromTheEnvironmentGiven) {
  // The environment the host's call was made with.
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {nullptr, std::nullopt}, {"k", "k"}, {"", ""}, {"\xff\xfe", std::nullopt}};
  for (const auto& [value, key] : rows) {
    std::map<std::string, std::string> env{{"TOLVO_SEARCH_PROVIDER", "brave"}};
    if (value) env["BRAVE_SEARCH_API_KEY"] = value;
    EXPECT_EQ(BraveSearchProvider::api_key_from_env(env), key) << (value ? value : "(unset)");
    auto tool = WebSearchTool::from_env(env);
    EXPECT_EQ(tool->provider()->name(), "brave");
    if (!key) {
      EXPECT_EQ(error_of(*tool, Json{{"query", "qq"}}),
                "Execution failed: BRAVE_SEARCH_API_KEY environment variable not set. Get a free key at "
                "https://brave.com/search/api/");
    }
  }
}

}  // namespace
}  // namespace tolvo::tools
