/*
 * Runs the Exa, Brave and DuckDuckGo search back-ends against a local HTTP server and checks both
 * the requests they send and the hits or failure text they give back. A fixture's provider()
 * points one back-end at the fixture's own server, and hits_of or failure_of runs a single search
 * on the fixture's runtime and waits for its outcome. The server tests share one order: register
 * the routes, start the server, search, then look at the request it recorded. Name parsing, query
 * encoding, DuckDuckGo's search text and the parsing of answers are also called directly, with no
 * server in between.
 */
#include "tools/builtin/search_brave.hpp"
#include "tools/builtin/search_duckduckgo.hpp"
#include "tools/builtin/search_exa.hpp"
#include "tools/builtin/search_provider.hpp"

#include "base/json.hpp"
#include "support/web_test_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvo::tools {
namespace {

using test::run_web;

// The back-end's failure text (every failure is ExecutionFailed), or "" when it succeeded.
std::string failure_of(base::Runtime& rt, const std::shared_ptr<const SearchProvider>& p, std::string query,
                       DomainList allowed = std::nullopt, DomainList blocked = std::nullopt) {
  // The hits are dropped, since only a ToolError matters here. An exception of another type is not
  // caught and fails the calling test.
  try {
    // The captures are copies, but they live in the closure and not in the coroutine's frame, so
    // the closure has to outlive the search that reads them.
    run_web(rt, [p, query, allowed, blocked]() -> asio::awaitable<std::vector<SearchResult>> {
      co_return co_await p->search(query, allowed, blocked, base::CancellationToken());
    });
  } catch (const ToolError& e) {
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_EQ(e.kind(), ToolError::Kind::ExecutionFailed);
    return e.text();
  }
  // Success gives an empty string, so comparing with an expected failure text also catches a
  // search that should have failed and did not.
  return {};
}

// Lets a ToolError escape, so a failed search ends the test with the exception and is not mistaken
// for an empty list of hits.
std::vector<SearchResult> hits_of(base::Runtime& rt, const std::shared_ptr<const SearchProvider>& p,
                                  std::string query, DomainList allowed = std::nullopt,
                                  DomainList blocked = std::nullopt) {
  return run_web(rt, [p, query, allowed, blocked]() -> asio::awaitable<std::vector<SearchResult>> {
    co_return co_await p->search(query, allowed, blocked, base::CancellationToken());
  });
}

// Case is ignored but the whole text has to match: a space on either side or a mere beginning such
// as "duck" gives no type. DuckDuckGo has two accepted spellings, and the name given back is the
// long one in lower case.
TEST(SearchProviderType, ParsesNamesCaseInsensitivelyAndNothingElse) {
  struct Row {
    const char* text;
    std::optional<SearchProviderType> type;
  } rows[] = {
      {"exa", SearchProviderType::Exa},          {"EXA", SearchProviderType::Exa},
      {"Brave", SearchProviderType::Brave},      {"BRAVE", SearchProviderType::Brave},
      {"ddg", SearchProviderType::DuckDuckGo},   {"DuckDuckGo", SearchProviderType::DuckDuckGo},
      {"mock", SearchProviderType::Mock},        {" exa", std::nullopt},
      {"exa ", std::nullopt},                    {"google", std::nullopt},
      {"", std::nullopt},                        {"duck", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(search_provider_type_from_str(r.text), r.type) << r.text;
  EXPECT_EQ(search_provider_type_name(SearchProviderType::DuckDuckGo), "duckduckgo");
}

// Encoding works on bytes, so one accented letter, two bytes in UTF-8, becomes two escapes. A
// space becomes %20 and a plus sign %2B, so "c++" survives a server that reads a bare plus as a
// space.
TEST(PercentEncodeQuery, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode_query("a b"), "a%20b");
  EXPECT_EQ(percent_encode_query("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_query("c++ & q=1/2?"), "c%2B%2B%20%26%20q%3D1%2F2%3F");
  EXPECT_EQ(percent_encode_query("é"), "%C3%A9");
}

// ---- Exa ----

class ExaTest : public ::testing::Test {
 protected:
  std::shared_ptr<const SearchProvider> provider() {
    ExaSearchProvider::Options o;
    o.endpoint = site.endpoint();
    o.http = site.client_options();
    return std::make_shared<ExaSearchProvider>(o);
  }
  // Members are destroyed in reverse order, so the server goes before the runtime that the
  // searches ran on.
  base::Runtime rt{2, 2};
  test::WebTestServer site;
};

// Exa's text is not split into separate results: all of it becomes the snippet of a single hit,
// whose title is built from the query and whose address is fixed.
TEST_F(ExaTest, SendsOneJsonRpcCallAndReturnsTheResultTextAsOneHit) {
  site->post("/mcp", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(test::exa_event_stream({"Title: Rust\nURL: https://rust-lang.org\nText: ..."}),
                    "text/event-stream");
  });
  site->start();
  auto hits = hits_of(rt, provider(), "rust lang");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], SearchResult("Search results for: rust lang", "https://exa.ai",
                                  "Title: Rust\nURL: https://rust-lang.org\nText: ..."));
  auto req = site->last_request();
  // The body is compared as exact text, with the keys of each object in alphabetical order. Any
  // argument added, renamed or given another value has to be changed here too.
  EXPECT_EQ(req.body,
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"contextMaxCharacters":10000,)"
            R"("livecrawl":"fallback","numResults":8,"query":"rust lang","type":"auto"},"name":"web_search_exa"}})");
  EXPECT_EQ(req.header("accept"), "application/json, text/event-stream");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("user-agent"), "Tolvo/1.0");
}

// One route serves all four cases and picks its answer by the query, read back from the JSON-RPC
// arguments. The rule under test: the first text found in an event line is the snippet, and when
// no line yields one, the whole body is.
TEST_F(ExaTest, AnswerShapes) {
  site->post("/mcp", [](const httplib::Request& req, httplib::Response& res) {
    auto q = nlohmann::json::parse(req.body)["params"]["arguments"]["query"].get<std::string>();
    if (q == "second item") {
      res.set_content(test::exa_event_stream({"from the second item"}, true), "text/event-stream");
    } else if (q == "plain json") {
      // This body has no "data: " line, so the expected snippet is the entire JSON and not the "x"
      // inside it.
      res.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"x"}]}})",
                      "application/json");
    } else if (q == "rpc error") {
      // The event parses but carries an error in place of a result. The search still succeeds, and
      // the caller sees the raw event, final line break included, as the snippet.
      res.set_content("data: {\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32000,\"message\":\"busy\"}}\n",
                      "text/event-stream");
    } else {
      // Three lines have to be passed over before the fourth gives "late": one is not JSON, one
      // has an empty content list, and one holds 1e999, too large for a double. The last line has
      // no line break after it and must be read all the same.
      res.set_content("data: not json\ndata: {\"result\":{\"content\":[]}}\ndata: {\"n\":1e999}\n"
                      "data: {\"result\":{\"content\":[{\"text\":\"late\"}]}}",
                      "text/event-stream");
    }
  });
  site->start();
  auto p = provider();
  EXPECT_EQ(hits_of(rt, p, "second item")[0].snippet, "from the second item");
  EXPECT_EQ(hits_of(rt, p, "plain json")[0].snippet,
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"x"}]}})");
  EXPECT_EQ(hits_of(rt, p, "rpc error")[0].snippet,
            "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32000,\"message\":\"busy\"}}\n");
  EXPECT_EQ(hits_of(rt, p, "skips bad lines")[0].snippet, "late");
}

TEST_F(ExaTest, Failures) {
  site->post("/mcp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("overloaded", "text/plain");
  });
  site->start();
  // The text joins the status code, its standard phrase and the server's body, so an explanation
  // sent by the service reaches the caller.
  EXPECT_EQ(failure_of(rt, provider(), "q"), "Exa search failed with status 503 Service Unavailable: overloaded");

  ExaSearchProvider::Options o;
  // Nothing should be listening on this port, so the request fails before there is any status to
  // report.
  o.endpoint = "https://127.0.0.1:" + std::to_string(test::unused_local_port());
  o.http = site.client_options();
  auto down = std::make_shared<ExaSearchProvider>(o);
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix. What follows it depends on the network error.
  EXPECT_EQ(failure_of(rt, down, "q").rfind("Exa search request failed: ", 0), 0u);
}

// 599 has no standard phrase, so a fixed placeholder takes its place. The body is empty, which is
// why the expected text ends right after the colon and space.
TEST_F(ExaTest, UnknownStatusCodeIsNamedAsSuch) {
  site->post("/mcp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 599;
    res.set_content("", "text/plain");
  });
  site->start();
  EXPECT_EQ(failure_of(rt, provider(), "q"), "Exa search failed with status 599 <unknown status code>: ");
}

// ---- Brave Search ----

class BraveTest : public ::testing::Test {
 protected:
  // Passing nullopt builds a back-end with no key at all, which is a different case from a key
  // that cannot be sent.
  std::shared_ptr<const SearchProvider> provider(std::optional<std::string> key = "secret-key") {
    BraveSearchProvider::Options o;
    o.endpoint = site.endpoint();
    o.http = site.client_options();
    o.api_key = std::move(key);
    return std::make_shared<BraveSearchProvider>(o);
  }
  base::Runtime rt{2, 2};
  test::WebTestServer site;
};

// Twelve results are served and the third has an empty address. The limit of ten applies before
// unusable results are dropped, so nine remain and T11 does not move up to fill the gap.
TEST_F(BraveTest, SendsKeyAndQueryAndKeepsFirstTenUsableResults) {
  std::vector<test::BraveHit> many;
  for (int i = 1; i <= 12; ++i) {
    std::string n = std::to_string(i);
    many.push_back({"T" + n, i == 3 ? "" : "https://r" + n + ".example/", "D" + n});
  }
  // The handler keeps its own copy of the list, because the server belongs to the fixture and
  // outlives the test body's local variables.
  site->get("/res/v1/web/search", [many](const httplib::Request&, httplib::Response& res) {
    res.set_content(test::brave_answer(many), "application/json");
  });
  site->start();
  auto hits = hits_of(rt, provider(), "rust & c++");
  ASSERT_EQ(hits.size(), 9u);  // ten looked at, the third has no url
  EXPECT_EQ(hits.front(), SearchResult("T1", "https://r1.example/", "D1"));
  EXPECT_EQ(hits.back(), SearchResult("T10", "https://r10.example/", "D10"));
  auto req = site->last_request();
  // The ampersand is sent as %26; left bare it would end the q parameter early. The count asked
  // for matches the ten results that are looked at.
  EXPECT_EQ(req.target, "/res/v1/web/search?q=rust%20%26%20c%2B%2B&count=10");
  EXPECT_EQ(req.header("x-subscription-token"), "secret-key");
  EXPECT_EQ(req.header("accept"), "application/json");
}

TEST_F(BraveTest, RedirectsAreFollowedButTheKeyStaysWithItsOrigin) {
  site->get("/res/v1/web/search", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string q = req.get_param_value("q");
    // "localhost" names the same server under another host: another origin.
    const std::string host = q == "away" ? "localhost" : "127.0.0.1";
    // The query goes into the new address unescaped, which works only because the test uses the
    // plain words "home" and "away".
    res.set_redirect(site.endpoint(host) + "/v2/search?q=" + q, 307);
  });
  site->get("/v2/search", [](const httplib::Request& req, httplib::Response& res) {
    // The test sees only the hits, so the title carries back whether the key's header arrived with
    // the redirected request.
    const bool keyed = req.has_header("X-Subscription-Token");
    res.set_content(test::brave_answer({{keyed ? "keyed" : "unkeyed", "https://r.example/", "d"}}), "application/json");
  });
  site->start();
  EXPECT_EQ(hits_of(rt, provider(), "home").at(0).title, "keyed");
  EXPECT_EQ(hits_of(rt, provider(), "away").at(0).title, "unkeyed");
  EXPECT_EQ(site->last_request().path, "/v2/search");
}

TEST_F(BraveTest, PlaceholderWhenNothingUsable) {
  // A result without an address is dropped, and a list left empty is replaced by one placeholder
  // hit. Finding nothing is therefore not a failure. An object where the list should be, or an
  // array at the top level, ends the same way.
  EXPECT_EQ(BraveSearchProvider::parse_answer(base::parse_json(R"({"web":{"results":[{"title":"no url"}]}})")),
            std::vector<SearchResult>{SearchResult("No results found", "https://search.brave.com",
                                                   "Try a different search query.")});
  EXPECT_EQ(BraveSearchProvider::parse_answer(base::parse_json(R"({"web":{"results":{}}})")).front().title,
            "No results found");
  EXPECT_EQ(BraveSearchProvider::parse_answer(base::parse_json(R"([1,2])")).front().title, "No results found");
  // Only the address is required. A title that is a number and a description that is null both
  // become empty strings, and the hit is kept.
  auto hits = BraveSearchProvider::parse_answer(
      base::parse_json(R"({"web":{"results":[{"url":"https://a/","title":7,"description":null}]}})"));
  EXPECT_EQ(hits, std::vector<SearchResult>{SearchResult("", "https://a/", "")});
}

TEST_F(BraveTest, MissingOrUnsendableKeyFailsWithoutARequest) {
  // The route gives a valid answer, so a request sent by mistake would succeed and be counted, and
  // both checks below would notice.
  site->get("/res/v1/web/search", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  site->start();
  EXPECT_EQ(failure_of(rt, provider(std::nullopt), "q"),
            "BRAVE_SEARCH_API_KEY environment variable not set. Get a free key at https://brave.com/search/api/");
  test::WebLogCapture logs;
  // A carriage return and line feed inside a header value would end that header and begin another,
  // so such a key has to be refused before anything is sent. Neither the failure text nor the log
  // may repeat it.
  std::string text = failure_of(rt, provider("sec\r\nInjected: yes"), "q");
  EXPECT_EQ(text.rfind("Search request failed: ", 0), 0u);
  EXPECT_EQ(text.find("sec"), std::string::npos) << "the key must never be shown";
  EXPECT_FALSE(logs.mentions("Injected"));
  // Covers both searches above, the one without a key and the one with a key that cannot be sent.
  EXPECT_EQ(site->request_count(), 0u);
}

TEST_F(BraveTest, StatusAndParseFailures) {
  site->get("/res/v1/web/search", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("q") == "limited") {
      res.status = 429;
      res.set_content(R"({"error":"rate"})", "application/json");
    } else if (req.get_param_value("q") == "huge") {
      res.set_content(R"({"web":{"results":[]},"n":1e999})", "application/json");
    } else {
      res.set_content("<html>not json</html>", "text/html");
    }
  });
  site->start();
  auto p = provider();
  EXPECT_EQ(failure_of(rt, p, "limited"), R"(Search failed with status 429 Too Many Requests: {"error":"rate"})");
  EXPECT_EQ(failure_of(rt, p, "broken").rfind("Failed to parse response: ", 0), 0u);
  // The body is well-formed JSON, but 1e999 does not fit a double. The number takes up columns 27
  // to 31, so the reported column is that of its last digit.
  EXPECT_EQ(failure_of(rt, p, "huge"), "Failed to parse response: number out of range at line 1 column 31");
}

// ---- DuckDuckGo ----

class DuckDuckGoTest : public ::testing::Test {
 protected:
  std::shared_ptr<const SearchProvider> provider() {
    DuckDuckGoProvider::Options o;
    o.endpoint = site.endpoint();
    o.http = site.client_options();
    return std::make_shared<DuckDuckGoProvider>(o);
  }
  base::Runtime rt{2, 2};
  test::WebTestServer site;
};

// Allowed domains are alternatives and share one parenthesised OR group, while each blocked domain
// is an exclusion of its own. A missing list adds nothing, not even a space.
TEST(DuckDuckGoSearchText, DomainListsBecomeOperators) {
  using V = std::vector<std::string>;
  EXPECT_EQ(DuckDuckGoProvider::search_text("news", V{"a", "b"}, V{"c"}), "news (site:a OR site:b) -site:c");
  EXPECT_EQ(DuckDuckGoProvider::search_text("news", V{"a", "b"}, std::nullopt), "news (site:a OR site:b)");
  EXPECT_EQ(DuckDuckGoProvider::search_text("news", std::nullopt, V{"c", "d"}), "news -site:c -site:d");
  EXPECT_EQ(DuckDuckGoProvider::search_text("news", std::nullopt, std::nullopt), "news");
}

TEST_F(DuckDuckGoTest, EachHitKeepsItsOwnSnippet) {
  // A greedy snippet pattern would give the first hit the text of all three.
  std::vector<test::DuckDuckGoHit> hits = {
      {"Q&amp;A site", "https://one.example/", "First <b>bold</b> snippet\n  "},
      {"&amp;lt; escaped", "https://two.example/", "  Second snippet"},
      {"Plain &quot;quoted&quot; &#39;x&#39;&nbsp;y", "http://three.example/", "Third"},
  };
  site->get("/html/", [hits](const httplib::Request&, httplib::Response& res) {
    res.set_content(test::duckduckgo_page(hits), "text/html; charset=UTF-8");
  });
  site->start();
  auto found = hits_of(rt, provider(), "q a", std::vector<std::string>{"one.example"}, std::nullopt);
  std::vector<SearchResult> expected = {
      SearchResult("Q&A site", "https://one.example/", "First bold snippet"),
      SearchResult("< escaped", "https://two.example/", "Second snippet"),
      SearchResult("Plain \"quoted\" 'x' y", "http://three.example/", "Third"),
  };
  // All three hits are expected although only one.example was allowed: the restriction travels in
  // the query as a site operator, and the hits that come back are not filtered again.
  EXPECT_EQ(found, expected);
  auto req = site->last_request();
  EXPECT_EQ(req.target, "/html/?q=q%20a%20%28site%3Aone.example%29");
  EXPECT_EQ(req.header("accept"), "text/html,application/xhtml+xml");
  EXPECT_EQ(req.header("accept-language"), "en-US,en;q=0.9");
  EXPECT_NE(req.header("user-agent")->find("Chrome/120.0.0.0"), std::string::npos);
}

TEST(DuckDuckGoPage, RelativeLinksAreSkippedButCountAmongTheTenExamined) {
  std::vector<test::DuckDuckGoHit> hits;
  // Ten links that give no address, five starting with two slashes and five with one, use up all
  // ten places. The eleventh is usable but is not reached, so the placeholder is returned.
  for (int i = 0; i < 5; ++i) hits.push_back({"rel", "//duckduckgo.com/l/?u=" + std::to_string(i), "s"});
  for (int i = 0; i < 5; ++i) hits.push_back({"root", "/l/?u=" + std::to_string(i), "s"});
  hits.push_back({"eleventh", "https://late.example/", "s"});
  auto found = DuckDuckGoProvider::parse_page(test::duckduckgo_page(hits));
  EXPECT_EQ(found, std::vector<SearchResult>{SearchResult(
                       "Search completed", "https://duckduckgo.com",
                       "No results could be parsed. Try a different search query or use web_fetch to access "
                       "specific URLs.")});

  // A snippet belongs to its link only when it comes before the next link.
  auto two = DuckDuckGoProvider::parse_page(
      test::duckduckgo_page({{"a", "https://a.example/", ""}, {"b", "https://b.example/", "for b"}}));
  // Fatal, because the lines below index both hits.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].snippet, "");
  EXPECT_EQ(two[1].snippet, "for b");
}

TEST(DuckDuckGoPage, RedirectLinksGiveTheirTarget) {
  using test::duckduckgo_redirect_link;
  struct Case {
    const char* name;
    std::string href;
    std::optional<std::string> address;  // none: the link is skipped
  };
  // Only http and https targets are accepted, and only from the /l/ path of duckduckgo.com with a
  // uddg parameter. The target is decoded but has to remain a usable address: a space goes back to
  // %20, and the byte FF, which is not valid UTF-8, stays escaped, while a valid accented letter
  // comes out decoded.
  const std::vector<Case> cases = {
      {"the live page's link", duckduckgo_redirect_link("https://en.wikipedia.org/wiki/Rust_(programming_language)?a=1&b=2"),
       "https://en.wikipedia.org/wiki/Rust_(programming_language)?a=1&b=2"},
      {"plain http target", duckduckgo_redirect_link("http://old.example/x"), "http://old.example/x"},
      {"absolute redirect link", "https:" + duckduckgo_redirect_link("https://a.example/"), "https://a.example/"},
      {"uddg after another parameter", "//duckduckgo.com/l/?kh=-1&amp;uddg=https%3A%2F%2Fb.example%2F", "https://b.example/"},
      {"non-ASCII target", duckduckgo_redirect_link("https://de.example/M\xC3\xBCller"), "https://de.example/M\xC3\xBCller"},
      {"a space in the target", duckduckgo_redirect_link("https://s.example/a b"), "https://s.example/a%20b"},
      {"bytes that are no UTF-8", "//duckduckgo.com/l/?uddg=https%3A%2F%2Fx.example%2F%FF", "https://x.example/%FF"},
      {"a script target", duckduckgo_redirect_link("javascript:alert(1)"), std::nullopt},
      {"a file target", duckduckgo_redirect_link("file:///etc/passwd"), std::nullopt},
      {"a line break in the target", duckduckgo_redirect_link("https://x.example/\nInjected"), std::nullopt},
      {"no uddg", "//duckduckgo.com/l/?u=https%3A%2F%2Fa.example%2F", std::nullopt},
      {"another host's redirect", "//evil.example/l/?uddg=https%3A%2F%2Fa.example%2F", std::nullopt},
      {"an advert link", "//duckduckgo.com/y.js?ad_domain=a.example&amp;u3=https%3A%2F%2Fa.example", std::nullopt},
      {"a root-relative link", "/l/?uddg=https%3A%2F%2Fa.example%2F", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hits = DuckDuckGoProvider::parse_page(test::duckduckgo_page({{"Title", c.href, "the snippet"}}));
    // Holds for skipped links too, since the placeholder then stands in as the single hit. The
    // title tells the two apart.
    ASSERT_EQ(hits.size(), 1u) << c.name;
    if (c.address) {
      EXPECT_EQ(hits[0], SearchResult("Title", *c.address, "the snippet")) << c.name;
    } else {
      EXPECT_EQ(hits[0].title, "Search completed") << c.name;
    }
  }
}

TEST_F(DuckDuckGoTest, FollowsRedirectsToTheResultsPage) {
  site->get("/html/", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(site.endpoint() + "/moved/html/?q=" + req.get_param_value("q"), 302);
  });
  site->get("/moved/html/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(test::duckduckgo_page({{"Moved", test::duckduckgo_redirect_link("https://m.example/"), "s"}}),
                    "text/html; charset=UTF-8");
  });
  site->start();
  EXPECT_EQ(hits_of(rt, provider(), "q"), std::vector<SearchResult>{SearchResult("Moved", "https://m.example/", "s")});
  // Shows that the hit came from the second page, so the redirect was followed and not parsed as a
  // results page itself.
  EXPECT_EQ(site->last_request().path, "/moved/html/");
}

TEST_F(DuckDuckGoTest, Failures) {
  site->get("/html/", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("q") == "bot") {
      // This page comes with status 200 and a perfectly usable hit beside the notice, so the check
      // for the notice has to win over parsing the results.
      res.set_content(test::duckduckgo_page({{"t", "https://x.example/", "s"}},
                                            "<div class=\"anomaly-modal__modal\">Unfortunately, bots use DuckDuckGo too.</div>"),
                      "text/html");
    } else {
      res.status = 500;
      res.set_content("oops", "text/plain");
    }
  });
  site->start();
  auto p = provider();
  EXPECT_EQ(failure_of(rt, p, "bot"),
            "DuckDuckGo bot detection triggered. Consider using Brave Search API instead (set BRAVE_SEARCH_API_KEY).");
  // Unlike the other two back-ends, this one leaves the body out: "oops" does not appear in the
  // text.
  EXPECT_EQ(failure_of(rt, p, "down"), "Search failed with status: 500 Internal Server Error");
}

}  // namespace
}  // namespace tolvo::tools
