/*
 * Runs the web fetch tool against local HTTPS test servers and compares the text, errors, log
 * lines and request counts that result. The fixture registers one route per behaviour, then starts
 * the servers; a test builds a tool from options(), fetches a path and usually strips the header
 * with body_of(). Request counts reveal whether an answer came from the cache or a redirect was
 * followed. The tool reads its time from a counter that the tests move by hand, so cache ages and
 * one deadline are tested without waiting.
 */
#include "tools/builtin/web_fetch.hpp"

#include "support/web_test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace tolvo::tools {
namespace {

using test::run_web;
using namespace std::chrono_literals;

class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = site.server();
    s.get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>T</title><script>x()</script></head><body><h1>Hello</h1>"
                      "<p>World <a href=\"/next\">next</a></p></body></html>",
                      "text/html; charset=utf-8");
    });
    // Byte 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so this
    // page tells the two decodings apart.
    s.get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>caf\xe9 \x80 na\xefve</p>", "text/html; charset=windows-1252");
    });
    // The charset name is in quotes here, which the media type syntax allows; the quotes must not
    // become part of the name.
    s.get("/sjis", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<p>\x93\xfa\x96\x7b</p>", "text/html; charset=\"Shift_JIS\"");
    });
    s.get("/plain-latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("na\xefve\n", "text/plain; charset=iso-8859-1");
    });
    s.get("/unknown-charset", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xc3\xa9", "text/plain; charset=x-no-such-charset");
    });
    s.get("/json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"a": [1, 2]})", "application/json");
    });
    s.get("/pdf", [](const httplib::Request&, httplib::Response& res) {
      // The length is given explicitly: nine bytes of text and line break, then two bytes that are
      // not valid UTF-8.
      res.set_content(std::string("%PDF-1.4\n\xff\xfe", 11), "application/pdf");
    });
    s.get("/bad-type", [](const httplib::Request&, httplib::Response& res) {
      // A type that is not visible ASCII counts as no type at all: HTML. (The test server
      // always sends some type, so this is how the fallback is reached.)
      res.set_content("<ul><li>one</li><li>two</li></ul>", "text/plain; charset=\xc3\xa9");
    });
    // The route is a regular expression, so it answers both /dir and /dir/, which the cache test
    // requests as two addresses.
    s.get("/dir/?", [](const httplib::Request&, httplib::Response& res) { res.set_content("dir", "text/plain"); });
    s.get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    s.get("/blank", [](const httplib::Request&, httplib::Response& res) { res.set_content("  \n", "text/plain"); });
    s.get("/size/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      std::size_t n = std::stoul(req.matches[1]);
      res.set_content(std::string(n, 'a'), "text/plain");
    });
    s.get("/straddle", [](const httplib::Request&, httplib::Response& res) {
      // The two-byte character starts at the last byte within the limit and ends one past it, so a
      // cut at exactly the limit would split it.
      res.set_content(std::string(kWebFetchMaxContentBytes - 1, 'a') + "\xc3\xa9", "text/plain");
    });
    s.get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    s.get("/odd-status", [](const httplib::Request&, httplib::Response& res) {
      // A status without a standard reason phrase, to reach the "Unknown" wording.
      res.status = 599;
      res.set_content("?", "text/plain");
    });
    s.get("/cut", [](const httplib::Request&, httplib::Response& res) {
      test::respond_truncated(res, 1000, "only part", "text/plain");
    });
    // One gate shared by the stalling routes. Each handler captures its own copy and may be held
    // for up to 20 seconds, far beyond the one-second limit used for /slow.
    test::Gate never = s.make_gate();
    s.get("/slow", [never](const httplib::Request&, httplib::Response& res) {
      never.wait(20s);
      res.set_content("late", "text/plain");
    });
    s.get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page", 302); });
    s.get("/hop-http", [this](const httplib::Request&, httplib::Response& res) {
      // Swaps the five letters of "https" for "http" and keeps host and port, so the target is the
      // same TLS server under a plain address.
      res.set_redirect(site.endpoint().replace(0, 5, "http") + "/page", 301);
    });
    s.get("/cross", [this](const httplib::Request&, httplib::Response& res) {
      // Another host name for this very server: if the tool followed the redirect, the request
      // would show up in this server's own count.
      res.set_redirect(site.endpoint("localhost") + "/page", 302);
    });
    s.get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 307); });
    s.get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    s.get("/ftp-redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/file", 302);
    });
    s.get("/file-redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd", 302);
    });
    s.get("/other-port", [this](const httplib::Request&, httplib::Response& res) {
      // The address is built when the request arrives, not when the route is registered, because
      // the other server is started only at the end of SetUp.
      res.set_redirect(other.endpoint() + "/admin", 302);
    });
    s.get("/spaced-redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      // The header is set by hand with a raw space and raw UTF-8 bytes, so encoding them is left
      // to the client.
      res.set_header("Location", "/a page/\xC3\xBC?q=x y");
    });
    // The route is written in decoded form although the request arrives percent-encoded, since the
    // server decodes the path before matching.
    s.get("/a page/\xC3\xBC", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("spaced " + req.get_param_value("q"), "text/plain");
    });
    s.get("/stall-head", [never](const httplib::Request&, httplib::Response&) { never.wait(20s); });
    s.get("/stall-body", [never](const httplib::Request&, httplib::Response& res) {
      test::ChunkedBody body;
      body.chunks = {"<p>first part"};
      body.content_type = "text/html";
      // The first chunk goes out and the end is held back, so the client is stopped in the middle
      // of a body rather than while waiting for headers.
      body.before_end = never;
      test::respond_chunked(res, std::move(body));
    });
    // One row of 60,000 cells, then 20,000 rows of one.
    std::string ragged = "<table><tr>";
    // Padding each later row to the width of the first would make 20,000 x 60,000 = 1.2 billion
    // cells from a small page.
    for (int i = 0; i < 60000; ++i) ragged += "<td>c";
    for (int i = 0; i < 20000; ++i) ragged += "<tr><td>last";
    ragged += "</table>";
    // The page is captured by copy because the handlers run after SetUp has returned and its local
    // string is gone.
    s.get("/ragged", [ragged](const httplib::Request&, httplib::Response& res) { res.set_content(ragged, "text/html"); });
    s.get("/ragged-late", [this, ragged](const httplib::Request&, httplib::Response& res) {
      // The call's time runs out while this page is sent: its turn into text must not begin.
      advance(31s);
      res.set_content(ragged, "text/html");
    });
    // Both servers start only after their routes are registered.
    s.start();
    other->get("/admin", [](const httplib::Request&, httplib::Response& res) { res.set_content("admin", "text/plain"); });
    other->start();
  }

  // Options that reach the test server and read time from the fixture's counter. The clock
  // captures its own copy of the shared pointer, so the counter lives as long as any tool that
  // still holds the clock.
  WebFetchOptions options(std::uint64_t timeout_secs = 10) {
    WebFetchOptions o;
    o.http = site.client_options();
    o.timeout_secs = timeout_secs;
    auto now = now_;
    o.clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load())); };
    return o;
  }

  // Runs one call to its end with a default context. Failures to fetch come back as an output with
  // is_error set, while bad arguments surface as a ToolError.
  ToolOutput fetch(const WebFetchTool& tool, std::string url, std::string prompt = "read it") {
    const WebFetchTool* t = &tool;  // the test waits for the call, so the tool outlives it
    Json args{{"url", url}, {"prompt", prompt}};
    return run_web(rt, [t, args]() -> asio::awaitable<ToolOutput> {
      ToolContext ctx;
      co_return co_await t->execute(args, ctx);
    });
  }

  std::string url(std::string_view path) const { return site.endpoint() + std::string(path); }

  // A fetch whose run is aborted once the server has received the request.
  ToolOutput fetch_cancelled(const WebFetchTool& tool, std::string url) {
    const WebFetchTool* t = &tool;
    // Counted before the call starts, so that requests of earlier fetches in the same test cannot
    // trigger the abort.
    const std::size_t seen = site->request_count();
    base::CancellationToken token;
    // The abort has to come from a second thread because run_web blocks this one. If no request
    // arrives within 20 seconds nothing is cancelled, and the caller's comparison with the
    // cancellation message fails.
    std::thread aborter([this, token, seen] {
      if (site->wait_for_requests(seen + 1, 20s)) token.cancel();
    });
    Json args{{"url", url}, {"prompt", "p"}};
    ToolOutput out = run_web(rt, [t, args, token]() -> asio::awaitable<ToolOutput> {
      ToolContext ctx;
      ctx.cancel_token = token;
      co_return co_await t->execute(args, ctx);
    });
    // The thread uses the fixture and must end before the test can go on to tear it down.
    aborter.join();
    return out;
  }

  // The page text of a successful fetch, without the header.
  std::string body_of(const ToolOutput& out) {
    EXPECT_FALSE(out.is_error) << out.content;
    auto at = out.content.find("\n\n---\n\n");
    // The separator is seven bytes long: two line breaks, three dashes, two line breaks. The first
    // one found ends the header, so a rule inside the page is kept, but a prompt containing this
    // sequence would shift the cut.
    return at == std::string::npos ? "(no header)" : out.content.substr(at + 7);
  }

  // Moves only the time the tool reads through its clock; real waits are unaffected. The counter
  // is atomic because a server handler may advance it while the tool is reading it.
  void advance(std::chrono::milliseconds d) { *now_ += d.count(); }

  base::Runtime rt{2, 2};
  test::WebTestServer site;
  test::WebTestServer other;  // the same host on another port: another site
  std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(1'000'000);
};

// The title and the script must leave no trace in the text, and the relative link must come out as
// a full address.
TEST_F(WebFetchTest, RendersHtmlUnderTheHeader) {
  WebFetchTool tool(options());
  // The capture is in place before the fetch, so the line logged at its start is seen.
  test::WebLogCapture logs;
  ToolOutput out = fetch(tool, url("/page"), "Find the greeting");
  EXPECT_FALSE(out.is_error);
  EXPECT_FALSE(out.metadata.has_value());
  EXPECT_EQ(out.content, "## Content from: " + url("/page") + "\n\n### Prompt: Find the greeting\n\n---\n\n" +
                             "# Hello\n\nWorld [next](" + url("/next") + ")");
  EXPECT_TRUE(logs.contains(base::LogLevel::Info, "Fetching URL: " + url("/page") + " with prompt: Find the greeting"));
  EXPECT_EQ(site->last_request().header("user-agent"),
            "Mozilla/5.0 (compatible; Tolvo/1.0; +https://tolvo.example)");
}

TEST_F(WebFetchTest, DecodesByTheCharsetOfTheMediaType) {
  WebFetchTool tool(options());
  EXPECT_EQ(body_of(fetch(tool, url("/latin1"))), "café € naïve");
  EXPECT_EQ(body_of(fetch(tool, url("/sjis"))), "日本");
  EXPECT_EQ(body_of(fetch(tool, url("/plain-latin1"))), "naïve\n");
  // A charset nobody knows is no error: the bytes are read as UTF-8.
  EXPECT_EQ(body_of(fetch(tool, url("/unknown-charset"))), "café");
}

TEST_F(WebFetchTest, ConvertsByMediaType) {
  WebFetchTool tool(options());
  EXPECT_EQ(body_of(fetch(tool, url("/json"))), R"({"a": [1, 2]})");
  // The bullets show that the page was converted as HTML although its declared type begins with
  // text/plain.
  EXPECT_EQ(body_of(fetch(tool, url("/bad-type"))), "* one\n* two");
  // Two undecodable bytes become two replacement characters of three bytes each.
  EXPECT_EQ(body_of(fetch(tool, url("/pdf"))), "[Binary content of type: application/pdf]\n\nContent length: 15 bytes");
}

TEST_F(WebFetchTest, EmptyAndBlankContent) {
  WebFetchTool tool(options());
  ToolOutput empty = fetch(tool, url("/empty"));
  EXPECT_TRUE(empty.is_error);
  EXPECT_EQ(empty.content, "No content retrieved from URL");
  // The empty text was cached: the repeat gives the same without a request.
  std::size_t before = site->request_count();
  EXPECT_EQ(fetch(tool, url("/empty")).content, "No content retrieved from URL");
  EXPECT_EQ(site->request_count(), before);

  // Only a text of no bytes counts as no content; white space alone is a success and is returned
  // unchanged.
  EXPECT_EQ(body_of(fetch(tool, url("/blank"))), "  \n");
}

TEST_F(WebFetchTest, CapsTheTextOnACharacterBoundary) {
  WebFetchTool tool(options());
  // Exactly the limit passes without a notice; one byte more brings it.
  EXPECT_EQ(body_of(fetch(tool, url("/size/100000"))), std::string(100000, 'a'));
  EXPECT_EQ(body_of(fetch(tool, url("/size/100001"))),
            std::string(100000, 'a') + "\n\n[Content truncated. Total length: 100001 characters]");
  // 99,999 letters plus a two-byte character make the total of 100,001. The cut steps back to
  // 99,999 so that it does not keep half a character.
  EXPECT_EQ(body_of(fetch(tool, url("/straddle"))),
            std::string(99999, 'a') + "\n\n[Content truncated. Total length: 100001 characters]");
}

TEST_F(WebFetchTest, OversizedBodyIsCutWhileReading) {
  WebFetchTool tool(options());
  // Asks for 2 MiB more than the body limit. The total in the notice is then the limit itself, not
  // the size sent, because reading stopped there. Only the text after the first 100,000 bytes is
  // compared.
  std::string text = body_of(fetch(tool, url("/size/" + std::to_string(kWebFetchMaxBodyBytes + (2u << 20)))));
  EXPECT_EQ(text.substr(100000),
            "\n\n[Content truncated. Total length: " + std::to_string(kWebFetchMaxBodyBytes) + " characters]");
}

TEST_F(WebFetchTest, NetworkAndStatusFailuresAreErrorOutputs) {
  // Only the row about the time-out gets a short one: the others' answers must never race it.
  WebFetchTool patient(options(30));
  // The fixture's clock stands still for this row, so the one-second limit on /slow must run out
  // in real time.
  WebFetchTool hasty(options(1));
  struct Row {
    std::string url;
    std::string expected;  // the whole content, or its beginning when it ends with "..."
    // Only rows that need another tool name one.
    WebFetchTool* tool = nullptr;  // the patient one when null
  } rows[] = {
      {url("/missing"), "Failed to fetch " + url("/missing") + ": Execution failed: HTTP error: 404 Not Found"},
      {url("/odd-status"), "Failed to fetch " + url("/odd-status") + ": Execution failed: HTTP error: 599 Unknown"},
      {url("/no-location"), "Failed to fetch " + url("/no-location") + ": Execution failed: HTTP error: 302 Found"},
      {url("/slow"), "Failed to fetch " + url("/slow") + ": Timeout after 1 seconds", &hasty},
      {url("/cut"), "Failed to fetch " + url("/cut") + ": Execution failed: Failed to read response body: ..."},
      {url("/loop"), "Failed to fetch " + url("/loop") +
                         ": Execution failed: Request failed: too many redirects (more than 10)"},
      {url("/ftp-redirect"), "Failed to fetch " + url("/ftp-redirect") +
                                 ": Execution failed: Request failed: redirect to unsupported scheme ftp"},
      {url("/file-redirect"), "Failed to fetch " + url("/file-redirect") +
                                  ": Execution failed: Request failed: redirect to unsupported scheme file"},
      {"ftp://example.com/file",
       "Failed to fetch ftp://example.com/file: Invalid parameters: Unsupported URL scheme: ftp. Only http/https are "
       "allowed."},
      {"example.com/page", "Failed to fetch example.com/page: Invalid parameters: Invalid URL: ..."},
      {"https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/",
       "Failed to fetch https://127.0.0.1:...: Execution failed: Connection failed: ..."},
  };
  for (const auto& r : rows) {
    ToolOutput out = fetch(r.tool ? *r.tool : patient, r.url);
    EXPECT_TRUE(out.is_error) << r.url;
    if (r.expected.ends_with("...")) {
      std::string prefix = r.expected.substr(0, r.expected.size() - 3);
      if (auto dots = prefix.find("..."); dots != std::string::npos) prefix = prefix.substr(0, dots);
      // Searching backwards from position 0 can match only at the start, so this is a test for a
      // prefix.
      EXPECT_EQ(out.content.rfind(prefix, 0), 0u) << out.content;
    } else {
      EXPECT_EQ(out.content, r.expected);
    }
  }
}

TEST_F(WebFetchTest, TheRunsCancellationEndsTheTransfer) {
  WebFetchTool tool(options(30));
  // The two paths stop the transfer at different stages, before any headers and after part of the
  // body, and must give the same message.
  for (const char* path : {"/stall-head", "/stall-body"}) {
    ToolOutput out = fetch_cancelled(tool, url(path));
    EXPECT_TRUE(out.is_error) << path;
    EXPECT_EQ(out.content, "Failed to fetch " + url(path) + ": Execution failed: Request cancelled") << path;
  }
  // Nothing of a cancelled call is cached.
  test::WebLogCapture logs;
  // Had a cut-off page been stored above, this repeat would be answered from the cache and log the
  // hit.
  fetch_cancelled(tool, url("/stall-body"));
  EXPECT_FALSE(logs.mentions("Cache hit"));
}

TEST_F(WebFetchTest, TheDeadlineCoversTurningThePageIntoText) {
  WebFetchTool tool(options(30));
  // The handler moves the clock 31 seconds on, past the limit of 30, while the real transfer stays
  // short. A deadline checked only during the transfer would let this page through.
  ToolOutput out = fetch(tool, url("/ragged-late"));
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.content, "Failed to fetch " + url("/ragged-late") + ": Timeout after 30 seconds");
}

TEST_F(WebFetchTest, AHostilePageComesBackCapped) {
  WebFetchTool tool(options(30));
  const std::string text = body_of(fetch(tool, url("/ragged")));
  EXPECT_EQ(text.rfind("| c | c |", 0), 0u);
  // The total shows that short rows are not padded. The first row takes 60,000 x 4 + 1 = 240,001
  // bytes, and each later row "| last |" with its line break takes 9, so 20,000 of them add
  // 180,000, making 420,001.
  EXPECT_EQ(text.substr(kWebFetchMaxContentBytes), "\n\n[Content truncated. Total length: 420001 characters]");
}

TEST_F(WebFetchTest, TlsIsVerified) {
  WebFetchOptions o = options();
  // Replaces the client settings that options() took from the test server, so this must stay after
  // that call.
  o.http = {};  // the system's trust store, which does not know the test certificate
  WebFetchTool tool(o);
  ToolOutput out = fetch(tool, url("/page"));
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.content.rfind("Failed to fetch " + url("/page") + ": Execution failed: Connection failed: ", 0), 0u)
      << out.content;
}

TEST_F(WebFetchTest, PlainHttpIsUpgradedButTheHeaderShowsTheAddressAsSent) {
  WebFetchTool tool(options());
  // The scheme is in mixed case and the port is that of the TLS server, so the fetch can succeed
  // only if the prefix is recognised in any case and upgraded.
  std::string plain = "HtTp://127.0.0.1:" + std::to_string(site->port()) + "/page";
  ToolOutput out = fetch(tool, plain);
  EXPECT_EQ(out.content.rfind("## Content from: " + plain + "\n\n", 0), 0u) << out.content;
  // The link is resolved against the upgraded address, not the one shown in the header.
  EXPECT_EQ(body_of(out), "# Hello\n\nWorld [next](" + url("/next") + ")");
  // The upgraded form is the cache key: the https:// form is a hit.
  std::size_t before = site->request_count();
  fetch(tool, url("/page"));
  EXPECT_EQ(site->request_count(), before);
}

TEST_F(WebFetchTest, RedirectsStayOnTheSameHost) {
  WebFetchTool tool(options());
  EXPECT_EQ(body_of(fetch(tool, url("/hop"))), "# Hello\n\nWorld [next](" + url("/next") + ")");
  // A same-host redirect to plain http is followed over https.
  EXPECT_EQ(body_of(fetch(tool, url("/hop-http"))), "# Hello\n\nWorld [next](" + url("/next") + ")");

  std::size_t before = site->request_count();
  ToolOutput out = fetch(tool, url("/cross"));
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.content, "URL redirected to a different host: " + site.endpoint("localhost") +
                             "/page\nPlease make a new request with this URL if you want to fetch the content.");
  // Following the redirect would add a second request here, since localhost leads back to the same
  // server.
  EXPECT_EQ(site->request_count(), before + 1) << "the other host must not be requested";
  EXPECT_EQ(site->last_request().path, "/cross");
  // Notices are not cached.
  fetch(tool, url("/cross"));
  // Each call asks the server once more, whereas a cached notice would have left the count at one
  // above the start.
  EXPECT_EQ(site->request_count(), before + 2);

  // The same host on another port is another site.
  out = fetch(tool, url("/other-port"));
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.content, "URL redirected to a different host: " + other.endpoint() +
                             "/admin\nPlease make a new request with this URL if you want to fetch the content.");
  // The other server has its own count, and zero proves that the redirect target was never
  // contacted.
  EXPECT_EQ(other->request_count(), 0u);
}

TEST_F(WebFetchTest, SpacesAndNonAsciiAreEncodedAsABrowserDoes) {
  WebFetchTool tool(options());
  EXPECT_EQ(body_of(fetch(tool, url("/a page/\xC3\xBC?q=a b"))), "spaced a b");
  // The target is what was sent on the wire: a space becomes %20 in the path and in the query
  // alike, not "+", and the letter becomes its two UTF-8 bytes. The body above shows the same
  // value decoded again by the server.
  EXPECT_EQ(site->last_request().target, "/a%20page/%C3%BC?q=a%20b");
  EXPECT_EQ(body_of(fetch(tool, url("/spaced-redirect"))), "spaced x y");
  EXPECT_EQ(site->last_request().target, "/a%20page/%C3%BC?q=x%20y");
}

TEST_F(WebFetchTest, CacheHoldsFinalTextsForFifteenMinutes) {
  WebFetchTool tool(options());
  test::WebLogCapture logs;
  // Costs two requests, one for the redirect and one for the page it leads to. The count is taken
  // afterwards, so both are included.
  fetch(tool, url("/hop"), "first");
  std::size_t after_first = site->request_count();

  ToolOutput again = fetch(tool, url("/hop"), "second prompt");
  // The entry is found under the address asked for, not the one the redirect ended at, and the
  // prompt plays no part in finding it. The header is built anew for each call, so the second
  // prompt appears.
  EXPECT_EQ(site->request_count(), after_first);
  EXPECT_EQ(again.content.rfind("## Content from: " + url("/hop") + "\n\n### Prompt: second prompt\n\n", 0), 0u);
  EXPECT_TRUE(logs.contains(base::LogLevel::Debug, "Cache hit for URL: " + url("/hop")));

  fetch(tool, url("/dir"));
  fetch(tool, url("/dir/"));
  EXPECT_EQ(site->request_count(), after_first + 2) << "a trailing slash makes another entry";

  std::size_t count = site->request_count();
  // Age is compared in whole seconds. After 900.9 seconds it counts as 900 and the entry still
  // serves; the next 100 ms make it 901 and the page is fetched again. The clock moves only
  // through advance(), so the ages are exact.
  advance(900s + 900ms);
  fetch(tool, url("/hop"));
  EXPECT_EQ(site->request_count(), count) << "900.9 seconds old is still fresh";
  advance(100ms);
  fetch(tool, url("/hop"));
  // Compared as "more than", because fetching this address again takes more than one request.
  EXPECT_GT(site->request_count(), count) << "901 whole seconds is stale";
}

TEST_F(WebFetchTest, ArgumentsAndSlots) {
  WebFetchTool tool(options());
  // Turns the exception for bad arguments into its text. The plain fetch() helper cannot be used,
  // as it always supplies both arguments as strings.
  auto error_of = [&](Json args) -> std::string {
    const WebFetchTool* t = &tool;
    try {
      run_web(rt, [t, args]() -> asio::awaitable<ToolOutput> {
        ToolContext ctx;
        co_return co_await t->execute(args, ctx);
      });
    } catch (const ToolError& e) {
      return e.display();
    }
    return "(no error)";
  };
  // A url of the wrong type gives the same message as a missing one.
  EXPECT_EQ(error_of(Json{{"url", 5}, {"prompt", "p"}}), "Invalid parameters: url is required");
  EXPECT_EQ(error_of(Json{{"prompt", "p"}}), "Invalid parameters: url is required");
  EXPECT_EQ(error_of(Json{{"url", url("/page")}}), "Invalid parameters: prompt is required");
  // The arguments are checked before anything is sent.
  EXPECT_EQ(site->request_count(), 0u);

  EXPECT_EQ(tool.name(), "web_fetch");
  EXPECT_EQ(tool.confirmation_level(Json::object()), ConfirmationLevel::Once);
  EXPECT_EQ(tool.retry_config(), (RetryConfig{1000, 3, true}));
  // Compared as one compact string, so a change to a key, a description or the list of required
  // arguments shows up here.
  EXPECT_EQ(base::dump_compact(tool.parameters_schema()),
            R"js({"properties":{"prompt":{"description":"What information to extract or how to process the content",)js"
            R"js("type":"string"},"url":{"description":"The URL to fetch content from","format":"uri","type":"string"}},)js"
            R"js("required":["url","prompt"],"type":"object"})js");
}

TEST(WebFetchNormalize, UpgradesOnlyTheHttpPrefix) {
  EXPECT_EQ(WebFetchTool::normalize_url("http://a.b/C"), "https://a.b/C");
  EXPECT_EQ(WebFetchTool::normalize_url("HTTP://a.b"), "https://a.b");
  EXPECT_EQ(WebFetchTool::normalize_url("https://a.b"), "https://a.b");
  EXPECT_EQ(WebFetchTool::normalize_url("http://"), "https://");
  EXPECT_EQ(WebFetchTool::normalize_url("http:/"), "http:/");
  EXPECT_EQ(WebFetchTool::normalize_url(" http://a"), " http://a");
}

}  // namespace
}  // namespace tolvo::tools
