/*
 * Runs HttpClient against HTTP servers inside the test process and checks both ends: what the
 * client hands back and what the server recorded. The shared fixture owns a runtime, a server and
 * a client; a test registers routes, starts the server, spawns a coroutine on the runtime and
 * blocks the test thread on its future. An exception thrown in the coroutine comes out of that
 * future, which is how failures are checked by kind. Where the order of events matters, handlers
 * wait on gates that hold back a head or a body until the test opens them or the server stops.
 * Redirect tests extend the fixture with a second server as another origin, and the TLS test
 * builds its own runtime, server and clients.
 */
#include "base/http_client.hpp"
#include "base/http_client_url.hpp"

#include "base/cancellation.hpp"
#include "base/runtime.hpp"
#include "base/timeout.hpp"
#include "support/local_http_server.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

using namespace tolvo::base;
using namespace std::chrono_literals;
using tolvo::test::ChunkedBody;
using tolvo::test::Gate;
using tolvo::test::LocalHttpServer;
using tolvo::test::SelfSignedCertificate;

namespace {

using Kind = HttpError::Kind;

// Turns the kind into text so that a coroutine can return it joined to what it read before the
// error, and one string comparison covers both. A value outside the listed kinds gives "?".
std::string kind_name(Kind k) {
  switch (k) {
    case Kind::InvalidRequest: return "InvalidRequest";
    case Kind::Connect: return "Connect";
    case Kind::Timeout: return "Timeout";
    case Kind::Status: return "Status";
    case Kind::BodyTooLarge: return "BodyTooLarge";
    case Kind::Interrupted: return "Interrupted";
    case Kind::Cancelled: return "Cancelled";
    case Kind::Redirect: return "Redirect";
    case Kind::Other: return "Other";
  }
  return "?";
}

// Leaves the other request fields at their defaults; tests set headers, body, limits or a token on
// the result before sending it.
HttpRequest request_for(std::string url, std::string method = "GET") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// A whole exchange as the test thread sees it.
struct Fetched {
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::string url;
  std::string body;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Blocks the calling thread until the coroutine ends, and get() rethrows what it threw. That
  // wait is why the lambdas passed in may capture the test's locals by reference. T must be
  // spelled out by the caller, since it cannot be deduced from a lambda given for a std::function.
  template <class T>
  T run(std::function<asio::awaitable<T>()> f) {
    return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
  }

  // Uses the fixture's client unless another is given. Both send() and read_all() run inside the
  // one coroutine, so an error from either leaves through run().
  Fetched fetch(HttpRequest request, HttpClient* with = nullptr) {
    HttpClient& c = with ? *with : client;
    return run<Fetched>([&]() -> asio::awaitable<Fetched> {
      auto response = co_await c.send(std::move(request));
      // Everything is copied out here because the response is destroyed together with the
      // coroutine.
      Fetched f;
      f.status = response->status();
      f.headers = response->headers();
      f.url = response->url();
      f.body = co_await response->read_all();
      co_return f;
    });
  }

  // The error a request fails with, whether from send() or from reading the body.
  HttpError fetch_error(HttpRequest request, HttpClient* with = nullptr) {
    // Any exception other than HttpError passes through and fails the test by itself.
    try {
      fetch(std::move(request), with);
    } catch (const HttpError& e) {
      return e;
    }
    // ADD_FAILURE records the failure and carries on, which is needed here: the ASSERT macros
    // return without a value and do not fit a function that returns one.
    ADD_FAILURE() << "the request did not fail";
    return HttpError(Kind::Other, "no error");
  }

  // Clients go before servers: a server's stop() waits for connections a client keeps open.
  void TearDown() override { owned_client_.reset(); }

  // Members are destroyed in reverse order of declaration, so the runtime outlives the server and
  // the client that work with it.
  Runtime rt{2, 2};
  LocalHttpServer server;
  std::unique_ptr<HttpClient> owned_client_ = std::make_unique<HttpClient>();
  // Lets tests write "client" while TearDown() can still destroy the object early. The reference
  // dangles after that, so nothing may use it once TearDown() has run.
  HttpClient& client = *owned_client_;
};

// ---------------------------------------------------------------- requests and responses

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheResponse) {
  server.post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-First", "1");
    res.set_header("X-Padded", "  spaced value\t");
    res.set_header("X-First", "again");
    res.set_content("echo:" + req.body, "text/plain");
  });
  server.start();

  auto request = request_for(server.url("/echo?q=1"), "POST");
  request.headers = {{"X-Custom", "a b"}, {"content-type", "application/json"}};
  request.body = "{\"k\":\"payload\"}";
  auto f = fetch(std::move(request));

  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "echo:{\"k\":\"payload\"}");
  EXPECT_EQ(f.url, server.url("/echo?q=1"));
  std::vector<std::pair<std::string, std::string>> mine;
  for (const auto& [name, value] : f.headers) {
    // Names come back in lower case, although the handler above set them with capitals.
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    // Keeps just the handler's own headers; the server adds others, such as the content type, that
    // this comparison is not about.
    if (name.rfind("x-", 0) == 0) mine.emplace_back(name, value);
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"x-first", "1"}, {"x-padded", "spaced value"}, {"x-first", "again"}};
  // Repeats stay, in arrival order (httplib writes headers sorted by name, repeats in order).
  std::map<std::string, std::vector<std::string>> by_name, expected_by_name;
  for (auto& [n, v] : mine) by_name[n].push_back(v);
  for (auto& [n, v] : expected) expected_by_name[n].push_back(v);
  EXPECT_EQ(by_name, expected_by_name);

  auto seen = server.last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/echo");
  EXPECT_EQ(seen.target, "/echo?q=1");
  EXPECT_EQ(seen.body, "{\"k\":\"payload\"}");
  EXPECT_EQ(seen.header("x-custom"), "a b");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  // The request did not set this one: it is the default that goes out when the caller names no
  // accept header.
  EXPECT_EQ(seen.header("accept"), "*/*");
  EXPECT_FALSE(seen.has_header("expect"));
}

TEST_F(HttpClientTest, HeaderHelperFindsTheFirstValue) {
  server.get("/h", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Twice", "one");
    res.set_header("X-Twice", "two");
    res.set_content("", "text/plain");
  });
  server.start();
  // Both lookups happen while the response is alive, and the values leave the coroutine as copies.
  // The name is looked up in lower case, the first of two values wins, and an absent header gives
  // nullopt instead of an empty string.
  auto [first, missing] = run<std::pair<std::optional<std::string>, std::optional<std::string>>>(
      [&]() -> asio::awaitable<std::pair<std::optional<std::string>, std::optional<std::string>>> {
        auto request = request_for(server.url("/h"));
        auto response = co_await client.send(std::move(request));
        co_return std::make_pair(response->header("x-twice"), response->header("x-absent"));
      });
  EXPECT_EQ(first, "one");
  EXPECT_EQ(missing, std::nullopt);
}

TEST_F(HttpClientTest, EveryMethodReachesTheServerWithItsBody) {
  server.any("/m", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  });
  server.start();
  // The handler echoes method and body, so the response shows what arrived. HEAD expects nothing
  // back although the handler sets content, because a HEAD response carries no body and the client
  // must not wait for one. POST also appears with an empty body and must stay a POST.
  struct Case {
    std::string method;
    std::string body;
    std::string expected_body;
  };
  std::vector<Case> cases = {
      {"GET", "", "GET:"},           {"POST", "p", "POST:p"},       {"PUT", "u", "PUT:u"},
      {"PATCH", "a", "PATCH:a"},     {"DELETE", "", "DELETE:"},     {"POST", "", "POST:"},
      {"HEAD", "", ""},              {"OPTIONS", "", "OPTIONS:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " with body \"" + c.body + "\"");
    auto request = request_for(server.url("/m"), c.method);
    request.body = c.body;
    auto f = fetch(std::move(request));
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, c.expected_body);
    auto seen = server.last_request();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    // No form content-type of libcurl's own.
    EXPECT_FALSE(seen.has_header("content-type"));
  }
}

TEST_F(HttpClientTest, InterimContinueResponseIsSkipped) {
  server.post("/upload", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("got " + std::to_string(req.body.size()), "text/plain");
  });
  server.start();
  auto request = request_for(server.url("/upload"), "POST");
  request.headers = {{"expect", "100-continue"}};
  request.body = std::string(5000, 'b');
  auto f = fetch(std::move(request));
  // The server answers such a request with "100 Continue" before its real response.
  EXPECT_EQ(server.last_request().header("expect"), "100-continue");
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "got 5000");
  // Shows that the headers handed out belong to the final response and not to the interim one,
  // which has no x-final.
  bool final_header = false;
  for (const auto& [name, value] : f.headers) final_header |= name == "x-final";
  EXPECT_TRUE(final_header);
}

TEST_F(HttpClientTest, StatusAndHeadersArriveBeforeTheBody) {
  // The handler captures a copy of the gate, yet opening this one releases it: the copies stand
  // for one gate.
  Gate body_gate = server.make_gate();
  server.get("/slow", [body_gate](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Ready", "now");
    ChunkedBody body;
    body.chunks = {"late ", "body"};
    body.before_first = body_gate;
    tolvo::test::respond_chunked(res, std::move(body));
  });
  server.start();

  auto result = run<std::pair<std::string, std::string>>(
      [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
        auto request = request_for(server.url("/slow"));
        auto response = co_await client.send(std::move(request));
        // Only now may the server send the body: send() must not have waited for it.
        std::string head = std::to_string(response->status()) + " " +
                           response->header("x-ready").value_or("-");
        // If send() waited for the body, this line would not be reached and the body would stay
        // held back.
        body_gate.open();
        auto body = co_await response->read_all();
        co_return std::make_pair(head, body);
      });
  EXPECT_EQ(result.first, "200 now");
  EXPECT_EQ(result.second, "late body");
}

TEST_F(HttpClientTest, ChunkedBodyArrivesWholeAndInOrder) {
  std::string text;
  // Numbered lines make every part of the text different, so a lost, repeated or swapped chunk
  // changes the result.
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  struct Case {
    std::size_t chunk_size;
    std::chrono::milliseconds pause;
  };
  // One-byte chunks are cut to the first 3000 bytes of the text, which makes 3000 chunks instead
  // of over 200000. The last case pauses between chunks, so the reader has to wait for data in the
  // middle of the body.
  std::vector<Case> cases = {{1, 0ms}, {7, 0ms}, {1000, 0ms}, {65536, 0ms}, {4096, 1ms}};
  int index = 0;
  for (const auto& c : cases) {
    // Each case gets its own path, "/stream0" to "/stream4". The second loop counts from 0 again
    // over the same list, so the numbers must stay in step.
    std::string path = "/stream" + std::to_string(index++);
    std::string body = c.chunk_size == 1 ? text.substr(0, 3000) : text;
    server.get(path, [body, c](const httplib::Request&, httplib::Response& res) {
      ChunkedBody b;
      b.chunks = tolvo::test::split_into_chunks(body, c.chunk_size);
      b.pause = c.pause;
      tolvo::test::respond_chunked(res, std::move(b));
    });
  }
  server.start();
  index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("chunk size " + std::to_string(c.chunk_size));
    std::string expected = c.chunk_size == 1 ? text.substr(0, 3000) : text;
    auto [got, pieces] = run<std::pair<std::string, int>>([&]() -> asio::awaitable<std::pair<std::string, int>> {
      auto request = request_for(server.url("/stream" + std::to_string(index)));
      auto response = co_await client.send(std::move(request));
      std::string all;
      int n = 0;
      // An empty optional marks the end of the body; the loop relies on it to stop.
      while (auto chunk = co_await response->next_chunk()) {
        all += *chunk;
        ++n;
      }
      // The end is sticky.
      auto again = co_await response->next_chunk();
      // Extra data after the end is made visible by making the text longer than expected.
      if (again) all += "<more after the end>";
      co_return std::make_pair(all, n);
    });
    ++index;
    EXPECT_EQ(got.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 200000 bytes.
    EXPECT_TRUE(got == expected);
    // The number of pieces is otherwise left open, because the network may join or split what the
    // server wrote.
    EXPECT_GE(pieces, 1);
  }
}

TEST_F(HttpClientTest, SlowReaderGetsEveryByteOfALargeBody) {
  // 8 MiB, held by a shared pointer so that the handler shares the text instead of copying it.
  auto big = std::make_shared<std::string>(8 << 20, '\0');
  // The letters repeat every 26 bytes, and i / 4096 shifts them by one per 4096-byte block, so a
  // misplaced block does not pass for the right one. At i = 4096 the sum is 28673, which leaves 21
  // and gives 'v'; without the shift it would be 'u'.
  for (std::size_t i = 0; i < big->size(); ++i) (*big)[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  server.get("/big", [big](const httplib::Request&, httplib::Response& res) {
    ChunkedBody b;
    b.chunks = tolvo::test::split_into_chunks(*big, 64 * 1024);
    b.content_type = "application/octet-stream";
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.start();
  auto got = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto request = request_for(server.url("/big"));
    auto response = co_await client.send(std::move(request));
    // Let the buffer fill so that the transfer pauses, then read with pauses of our own.
    co_await sleep_for(100ms);
    std::string all;
    int n = 0;
    while (auto chunk = co_await response->next_chunk()) {
      all += *chunk;
      // A short sleep after every 64th chunk keeps the reader slower than the server without
      // making the test long.
      if (++n % 64 == 0) co_await sleep_for(1ms);
    }
    co_return all;
  });
  EXPECT_EQ(got.size(), big->size());
  EXPECT_TRUE(got == *big);
}

TEST_F(HttpClientTest, ConcurrentSendsOnOneClient) {
  // The digits captured by the route come back in the body, so an answer delivered to the wrong
  // request would show.
  server.get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string n = req.matches[1];
    ChunkedBody b;
    b.chunks = {"value ", n, " ", std::string(20000, 'z')};
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.start();
  // Six at once: cpp-httplib 0.11 listens with a backlog of 5, and a larger burst of new
  // connections waits a second for the kernel's SYN retry.
  constexpr int kRequests = 6;
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < kRequests; ++i) {
    // The index is captured by value because the coroutine runs on after its pass of the loop has
    // ended.
    auto task = [this, i]() -> asio::awaitable<std::string> {
      auto request = request_for(server.url("/n/" + std::to_string(i)));
      auto response = co_await client.send(std::move(request));
      co_return co_await response->read_all();
    };
    results.push_back(asio::co_spawn(rt.executor(), std::move(task), asio::use_future));
  }
  // All requests were started before the first get(). Collecting them by index makes the order in
  // which they finish irrelevant.
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(results[i].get(), "value " + std::to_string(i) + " " + std::string(20000, 'z'));
  }
}

TEST_F(HttpClientTest, SequentialRequestsReuseTheConnection) {
  server.get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_content("a", "text/plain"); });
  server.start();
  // fetch() reads the body to its end, which leaves the connection free for the next request.
  fetch(request_for(server.url("/a")));
  fetch(request_for(server.url("/a")));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The server sees the client's port; the same port twice means both requests came over one
  // connection.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST_F(HttpClientTest, ResponseOutlivesItsClient) {
  Gate body_gate = server.make_gate();
  server.get("/later", [body_gate](const httplib::Request&, httplib::Response& res) {
    ChunkedBody b;
    b.chunks = {"still ", "here"};
    b.before_first = body_gate;
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.start();
  // A client of its own, because destroying the fixture's would leave the "client" reference
  // dangling.
  auto own = std::make_unique<HttpClient>();
  auto body = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto request = request_for(server.url("/later"));
    auto response = co_await own->send(std::move(request));
    // At this point the head has arrived and the gate still holds back the body, so the transfer
    // is under way when its client goes away.
    own.reset();
    body_gate.open();
    co_return co_await response->read_all();
  });
  EXPECT_EQ(body, "still here");
}

// ---------------------------------------------------------------- failures

TEST_F(HttpClientTest, CancellingAStalledBodyEndsItWithCancelled) {
  server.get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    ChunkedBody b;
    b.chunks = {"first"};
    b.before_end = server.make_gate();  // never opened: the body stalls until the server stops
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.start();
  // The request and the posted lambda each get a copy, and cancelling one copy must be seen
  // through the others.
  CancellationToken token;
  auto request = request_for(server.url("/stall"));
  request.cancel = token;
  // The reading task runs on a strand, and the cancel is posted to it: it runs only once the
  // task has parked in its read of a body that does not come.
  auto strand = asio::make_strand(rt.executor());
  auto reader = [&]() -> asio::awaitable<std::string> {
    auto response = co_await client.send(std::move(request));
    auto first = co_await response->next_chunk();
    asio::post(strand, [token] { token.cancel(); });
    try {
      co_await response->next_chunk();
      // Returned when the read ends without an error, so the comparison below fails and shows how
      // far the body got.
      co_return "no error after " + first.value_or("");
    } catch (const HttpError& e) {
      co_return first.value_or("") + " then " + kind_name(e.kind());
    }
  };
  // Spawned on the strand directly instead of through run(), which would use the runtime's plain
  // executor and lose the ordering described above.
  auto outcome = asio::co_spawn(strand, std::move(reader), asio::use_future).get();
  EXPECT_EQ(outcome, "first then Cancelled");
}

TEST_F(HttpClientTest, CancellingWhileWaitingForTheHeadersFailsTheSend) {
  // The test does not open this gate, so the handler sends nothing while the client waits for the
  // head.
  Gate never = server.make_gate();
  server.get("/no-head", [never](const httplib::Request&, httplib::Response& res) {
    never.wait();
    res.set_content("too late", "text/plain");
  });
  server.start();
  CancellationToken token;
  auto request = request_for(server.url("/no-head"));
  request.cancel = token;
  // The server records a request before its handler runs: then the client waits for the head.
  spawn_detached(rt.executor(), [this, token]() -> asio::awaitable<void> {
    auto arrived = [this] { return server.request_count() > 0; };
    co_await tolvo::test::wait_until(std::move(arrived), "the request reached the server");
    token.cancel();
  });
  // Blocks the test thread inside the exchange while the detached coroutine cancels it from the
  // runtime.
  EXPECT_EQ(fetch_error(std::move(request)).kind(), Kind::Cancelled);
}

TEST_F(HttpClientTest, AlreadyCancelledTokenSendsNothing) {
  server.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  CancellationToken token;
  token.cancel();
  auto request = request_for(server.url("/x"));
  request.cancel = token;
  EXPECT_EQ(fetch_error(std::move(request)).kind(), Kind::Cancelled);
  // The error alone could also come from a request cancelled on its way; the zero count shows that
  // none reached the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, DroppingAResponseClosesItsConnection) {
  // Opened by the handler itself, as a signal from the server to the test that the connection is
  // gone.
  Gate disconnected;
  server.get("/endless", [disconnected](const httplib::Request&, httplib::Response& res) {
    // httplib calls this provider again and again until it returns false, so the body has no end
    // of its own.
    res.set_chunked_content_provider("text/plain", [disconnected](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(2ms);
      // A write may still succeed for a while after the client has closed, because the system
      // buffers it. The test therefore waits up to ten seconds for the first failing write.
      if (!sink.write("tick\n", 5)) {
        disconnected.open();
        return false;
      }
      return true;
    });
  });
  server.start();
  auto first = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto request = request_for(server.url("/endless"));
    auto response = co_await client.send(std::move(request));
    auto chunk = co_await response->next_chunk();
    co_return chunk.value_or("");
  });  // the response is dropped here
  // One chunk may hold several ticks, so just the first five bytes are compared.
  EXPECT_EQ(first.substr(0, 5), "tick\n");
  EXPECT_TRUE(disconnected.wait(10s));
  // The client is still usable afterwards.
  server.stop();
}

TEST_F(HttpClientTest, BodyCutOffMidwayIsInterrupted) {
  // Declares 100 bytes and sends ten, so the client can tell from the length that the rest is
  // absent. The chunked route below has no length and is cut off before its end marker.
  server.get("/short", [](const httplib::Request&, httplib::Response& res) {
    tolvo::test::respond_truncated(res, 100, "only ten b");
  });
  server.get("/chunked-short", [](const httplib::Request&, httplib::Response& res) {
    ChunkedBody b;
    b.chunks = {"part one, ", "part two"};
    b.cut_off = true;
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.start();
  for (std::string path : {"/short", "/chunked-short"}) {
    SCOPED_TRACE(path);
    // Builds one string out of the bytes received, the first error and the error of a second read.
    // Bytes that came in before the cut must still be handed out, as in "only ten
    // b|Interrupted|Interrupted".
    auto outcome = run<std::string>([&]() -> asio::awaitable<std::string> {
      auto request = request_for(server.url(path));
      auto response = co_await client.send(std::move(request));
      std::string got;
      std::string first_error;
      try {
        while (auto chunk = co_await response->next_chunk()) got += *chunk;
      } catch (const HttpError& e) {
        // The kind is stored and the second read is made after the handler, because C++ does not
        // allow co_await inside a catch block.
        first_error = kind_name(e.kind());
      }
      if (!first_error.empty()) {
        // A failed body keeps failing.
        std::string again = "no error";
        try {
          co_await response->next_chunk();
        } catch (const HttpError& e) {
          again = kind_name(e.kind());
        }
        co_return got + "|" + first_error + "|" + again;
      }
      co_return got + "|clean end";
    });
    EXPECT_EQ(outcome, (path == "/short" ? "only ten b" : "part one, part two") +
                           std::string("|Interrupted|Interrupted"));
  }
}

TEST_F(HttpClientTest, BodyOverTheCapIsRefused) {
  // This route declares its length of 5000 bytes up front. The streamed one sends ten chunks of
  // 500 without a length, so the cap of 1000 can be noticed only by counting: two chunks fit
  // exactly and the third goes over.
  server.get("/declared", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'd'), "text/plain");
  });
  server.get("/streamed", [](const httplib::Request&, httplib::Response& res) {
    ChunkedBody b;
    b.chunks = std::vector<std::string>(10, std::string(500, 's'));
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'e'), "text/plain");
  });
  server.start();
  for (std::string path : {"/declared", "/streamed"}) {
    SCOPED_TRACE(path);
    auto request = request_for(server.url(path));
    request.max_body_bytes = 1000;
    auto error = fetch_error(std::move(request));
    EXPECT_EQ(error.kind(), Kind::BodyTooLarge) << error.what();
  }
  // A declared length over the cap fails before any byte of the body is handed out.
  auto first = run<std::string>([&]() -> asio::awaitable<std::string> {
    auto request = request_for(server.url("/declared"));
    request.max_body_bytes = 1000;
    auto response = co_await client.send(std::move(request));
    // send() stands outside the try block, so it has to succeed even though the declared length is
    // over the cap; the error belongs to the first read.
    try {
      auto chunk = co_await response->next_chunk();
      co_return "chunk of " + std::to_string(chunk ? chunk->size() : 0);
    } catch (const HttpError& e) {
      co_return kind_name(e.kind());
    }
  });
  EXPECT_EQ(first, "BodyTooLarge");

  auto request = request_for(server.url("/exact"));
  // A body of exactly the cap is accepted; the limit is inclusive.
  request.max_body_bytes = 1000;
  EXPECT_EQ(fetch(std::move(request)).body.size(), 1000u);
}

TEST_F(HttpClientTest, TimeOutBeforeHeadersAndDuringTheBody) {
  // Both handlers wait on this one gate, which the test does not open.
  Gate never = server.make_gate();
  server.get("/no-head", [never](const httplib::Request&, httplib::Response& res) {
    never.wait();
    res.set_content("late", "text/plain");
  });
  server.get("/stalled-body", [never](const httplib::Request&, httplib::Response& res) {
    ChunkedBody b;
    b.chunks = {"some"};
    b.before_end = never;
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.start();
  for (std::string path : {"/no-head", "/stalled-body"}) {
    SCOPED_TRACE(path);
    auto request = request_for(server.url(path));
    // The same limit must strike in both phases: before any head has come, and after the head and
    // the first chunk have arrived and the body stalls.
    request.timeout = 200ms;
    auto error = fetch_error(std::move(request));
    EXPECT_EQ(error.kind(), Kind::Timeout) << error.what();
  }
}

TEST_F(HttpClientTest, ConnectionRefusedIsAConnectErrorWithoutSecrets) {
  // Nothing listens on this port, so the connection is refused at once and no server is started.
  int port = tolvo::test::unused_local_port();
  auto request = request_for("http://127.0.0.1:" + std::to_string(port) + "/x?key=query-secret");
  request.headers = {{"authorization", "Bearer sk-header-secret"}};
  auto error = fetch_error(std::move(request));
  EXPECT_EQ(error.kind(), Kind::Connect);
  std::string text = error.what();
  // Matches "Connect" as well as "connect".
  EXPECT_NE(text.find("onnect"), std::string::npos) << text;
  // Error texts may end up in logs, so neither header values nor the query of the URL may appear
  // in them.
  EXPECT_EQ(text.find("sk-header-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("query-secret"), std::string::npos) << text;
}

TEST_F(HttpClientTest, ControlCharactersInHeadersAreRefusedBeforeSending) {
  server.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  struct Case {
    std::string name;
    std::string value;
  };
  // The value with a NUL is built with its length, 11, because a plain C string would end at the
  // NUL and leave the valid value "secret". The names cover a space, a colon, an empty name and
  // one that carries a whole header line.
  std::vector<Case> cases = {
      {"x-injected", "secret\r\nx-evil: 1"},
      {"x-lf", "secret\nmore"},
      {"x-cr", "secret\rmore"},
      {"x-nul", std::string("secret\0more", 11)},
      {"x-del", "secret\x7fmore"},
      {"x-bell", "secret\x07"},
      {"bad name", "v"},
      {"x-colon:", "v"},
      {"", "v"},
      {"authorization: Bearer secret", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("header \"" + c.name + "\"");
    auto request = request_for(server.url("/x"));
    // The bad header comes second, so a check that looked at just the first one would let it
    // through.
    request.headers = {{"x-fine", "ok"}, {c.name, c.value}};
    auto error = fetch_error(std::move(request));
    EXPECT_EQ(error.kind(), Kind::InvalidRequest);
    // The message may name the problem but must not repeat the text; in the last case the secret
    // sits in the name instead of the value.
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
  }
  // Counted over all the cases: each was refused before a request went out.
  EXPECT_EQ(server.request_count(), 0u);

  // Tabs and bytes from 0x80 up are legal in values.
  EXPECT_TRUE(is_valid_header_value("a\tb \xc3\xa9"));
  auto request = request_for(server.url("/x"));
  request.headers = {{"x-tab", "a\tb"}};
  EXPECT_EQ(fetch(std::move(request)).status, 200);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsUrlsAreAccepted) {
  server.get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  // Covers other schemes, texts without a scheme and a URL without a host; all of them fail as
  // invalid requests instead of as connection errors.
  for (std::string url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "dict://127.0.0.1/",
                          "not a url", "", "http://", "/relative/path", "ws://127.0.0.1/"}) {
    SCOPED_TRACE(url);
    auto error = fetch_error(request_for(url));
    EXPECT_EQ(error.kind(), Kind::InvalidRequest) << error.what();
  }
  // The scheme is compared without regard to case.
  auto request = request_for("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/ok");
  EXPECT_EQ(fetch(std::move(request)).body, "ok");
  // A method is written into the request line as it stands, so one with spaces and a line break
  // could add lines of its own; it has to be refused.
  auto bad_method = request_for(server.url("/ok"), "GET /x HTTP/1.1\r\n");
  EXPECT_EQ(fetch_error(std::move(bad_method)).kind(), Kind::InvalidRequest);
}

TEST_F(HttpClientTest, ProxyEnvironmentVariablesAreIgnored) {
  server.get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  server.start();
  // The variables point at a port where nothing listens, so a client that obeyed them would fail
  // to connect.
  std::string dead = "http://127.0.0.1:" + std::to_string(tolvo::test::unused_local_port());
  std::vector<std::string> names = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  std::map<std::string, std::optional<std::string>> saved;
  for (const auto& n : names) {
    const char* v = std::getenv(n.c_str());
    // Copied before setenv, which may invalidate the pointer from getenv. nullopt keeps "not set"
    // apart from "set to empty", and restore() uses that to choose between setenv and unsetenv.
    saved[n] = v ? std::optional<std::string>(v) : std::nullopt;
    setenv(n.c_str(), dead.c_str(), 1);
  }
  auto restore = [&] {
    for (const auto& [n, v] : saved) {
      if (v) setenv(n.c_str(), v->c_str(), 1);
      else unsetenv(n.c_str());
    }
  };
  // The environment belongs to the whole process, so it is put back on the failing path too,
  // before the exception goes on to fail the test.
  try {
    EXPECT_EQ(fetch(request_for(server.url("/direct"))).body, "direct");
    EXPECT_EQ(fetch(request_for(server.url("/direct", "localhost"))).body, "direct");
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

TEST_F(HttpClientTest, RuntimeShutdownEndsAStalledTransfer) {
  server.get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    ChunkedBody b;
    b.chunks = {"first"};
    b.before_end = server.make_gate();
    tolvo::test::respond_chunked(res, std::move(b));
  });
  server.start();
  // The response is moved out of the coroutine to keep it alive: dropping it there would end the
  // transfer before the shutdown could meet it.
  auto response = run<std::unique_ptr<HttpResponse>>([&]() -> asio::awaitable<std::unique_ptr<HttpResponse>> {
    auto request = request_for(server.url("/stall"));
    auto r = co_await client.send(std::move(request));
    co_await r->next_chunk();
    co_return r;
  });
  // Must return although the body never ends.
  tolvo::test::returns_within([&] { rt.shutdown(); }, "a runtime shut down with a stalled transfer");
  // Destroyed after the runtime has shut down, an order that has to work as well.
  response.reset();
}

// ---------------------------------------------------------------- redirects

class HttpRedirectTest : public HttpClientTest {
 protected:
  // Registers the routes on both servers before any test runs. The handlers that redirect to an
  // absolute URL ask for it when they are called, by which time both servers have been started.
  void SetUp() override {
    // Echoes method and body, so the final response tells in what form the redirected request
    // arrived.
    auto landing = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    };
    server.any("/target", landing);
    // Answers with the status named in the path, so "/status/307" gives a 307. Its Location is
    // relative and must be resolved against the current URL.
    server.any(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/target");
      res.set_content("redirect body", "text/plain");
    });
    server.get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server.url("/target", "localhost"), 302);
    });
    server.get("/to-other-port", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other.url("/target"), 302);
    });
    // Leads through "/status/307" to "/target": two redirects and three requests in all.
    server.get("/two-hops", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/status/307", 301);
    });
    server.get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    server.get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd", 302);
    });
    server.get("/to-spaced", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      // Raw spaces and non-ASCII bytes are sent on purpose. The route below is registered in
      // decoded form, so it matches once the client has encoded the address properly.
      res.set_header("Location", "/target dir/\xC3\xBC?q=a b");
      res.set_content("", "text/plain");
    });
    server.get("/target dir/\xC3\xBC", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("landed " + req.get_param_value("q"), "text/plain");
    });
    server.start();
    other.any("/target", landing);
    other.start();
  }

  // Five headers that carry credentials, in mixed case, plus x-other as a control that must
  // survive each redirect.
  HttpRequest with_credentials(std::string url) {
    auto request = request_for(std::move(url));
    request.headers = {{"Authorization", "Bearer sk-1"}, {"x-api-key", "k-2"}, {"Cookie", "c=3"},
                       {"proxy-authorization", "p-4"}, {"X-Subscription-Token", "s-5"}, {"x-other", "kept"}};
    request.follow_redirects = 5;
    return request;
  }

  // Runs on another port of the same host, which is enough to make it a different origin.
  LocalHttpServer other;
};

TEST_F(HttpRedirectTest, WithoutFollowingA3xxIsReturnedAsItIs) {
  auto f = fetch(request_for(server.url("/status/302")));
  EXPECT_EQ(f.status, 302);
  EXPECT_EQ(f.body, "redirect body");
  // The Location header stays readable, so a caller can follow the redirect by itself.
  bool has_location = false;
  for (const auto& [n, v] : f.headers) has_location |= n == "location" && v == "/target";
  EXPECT_TRUE(has_location);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpRedirectTest, SameOriginRedirectKeepsCredentials) {
  auto f = fetch(with_credentials(server.url("/status/302")));
  EXPECT_EQ(f.status, 200);
  // The response reports the URL it finally came from, not the one that was asked for.
  EXPECT_EQ(f.url, server.url("/target"));
  auto seen = server.last_request();
  EXPECT_EQ(seen.path, "/target");
  EXPECT_EQ(seen.header("authorization"), "Bearer sk-1");
  EXPECT_EQ(seen.header("x-api-key"), "k-2");
  EXPECT_EQ(seen.header("cookie"), "c=3");
  EXPECT_EQ(seen.header("x-subscription-token"), "s-5");
  EXPECT_EQ(seen.header("x-other"), "kept");
}

TEST_F(HttpRedirectTest, CrossOriginRedirectDropsCredentials) {
  struct Case {
    std::string start;
    // The server whose record is checked. The first case stays on the same server and changes just
    // the host name, the second changes just the port; either difference must drop the
    // credentials.
    LocalHttpServer* lands_on;
    std::string final_url;
  };
  std::vector<Case> cases = {
      {"/to-localhost", &server, server.url("/target", "localhost")},
      {"/to-other-port", &other, other.url("/target")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    auto f = fetch(with_credentials(server.url(c.start)));
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.url, c.final_url);
    auto seen = c.lands_on->last_request();
    EXPECT_EQ(seen.path, "/target");
    for (const char* name : {"authorization", "x-api-key", "cookie", "proxy-authorization", "x-subscription-token"}) {
      EXPECT_FALSE(seen.has_header(name)) << name;
    }
    EXPECT_EQ(seen.header("x-other"), "kept");
  }
}

TEST_F(HttpRedirectTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    int status;
    std::string method;
    std::string expected;  // what the target saw
  };
  // 301 and 302 turn a POST into a GET without a body but leave a PUT alone. 303 turns both into a
  // GET, while 307 and 308 keep method and body.
  std::vector<Case> cases = {
      {301, "POST", "GET:"},        {302, "POST", "GET:"},       {303, "POST", "GET:"},
      {303, "PUT", "GET:"},         {307, "POST", "POST:data"},  {308, "PUT", "PUT:data"},
      {302, "PUT", "PUT:data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    auto request = request_for(server.url("/status/" + std::to_string(c.status)), c.method);
    request.body = "data";
    request.headers = {{"content-type", "text/plain"}};
    request.follow_redirects = 3;
    auto f = fetch(std::move(request));
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, c.expected);
    auto seen = server.last_request();
    EXPECT_EQ(seen.path, "/target");
    // The content type describes the body, so it must go when the body goes and stay when it
    // stays.
    EXPECT_EQ(seen.has_header("content-type"), c.expected != "GET:");
  }
}

TEST_F(HttpRedirectTest, SeveralHopsThenTooMany) {
  auto request = request_for(server.url("/two-hops"));
  // Exactly as many hops as the chain has, so the limit itself is still allowed.
  request.follow_redirects = 2;
  auto f = fetch(std::move(request));
  EXPECT_EQ(f.body, "GET:");
  EXPECT_EQ(server.request_count(), 3u);

  auto looping = request_for(server.url("/loop"));
  looping.follow_redirects = 3;
  auto error = fetch_error(std::move(looping));
  EXPECT_EQ(error.kind(), Kind::Redirect);
  EXPECT_EQ(server.request_count(), 3u + 4u);  // the first request and three hops

  // With one hop allowed the client reaches "/status/307", and the second redirect goes over the
  // limit.
  auto short_limit = request_for(server.url("/two-hops"));
  short_limit.follow_redirects = 1;
  EXPECT_EQ(fetch_error(std::move(short_limit)).kind(), Kind::Redirect);
}

TEST_F(HttpRedirectTest, RedirectToAnotherSchemeIsRefused) {
  // The first URL is fine here, so the scheme has to be checked again for each Location. The error
  // kind is Redirect, not the InvalidRequest that such a URL gives when asked for directly.
  auto request = request_for(server.url("/to-file"));
  request.follow_redirects = 3;
  EXPECT_EQ(fetch_error(std::move(request)).kind(), Kind::Redirect);
}

TEST_F(HttpRedirectTest, LocationsWithSpacesAndNonAsciiAreEncoded) {
  auto request = request_for(server.url("/to-spaced"));
  request.follow_redirects = 2;
  auto f = fetch(std::move(request));
  // The server has decoded the query again, so the spaces survive the round trip, while the
  // reported URL keeps the encoded form.
  EXPECT_EQ(f.body, "landed a b");
  EXPECT_EQ(f.url, server.url("/target%20dir/%C3%BC?q=a%20b"));
}

TEST(EncodeUrlText, EncodesWhatABrowserEncodesAndNothingElse) {
  struct Case {
    std::string in, out;
  };
  // Spaces at the ends and tabs or line breaks are dropped, while inner spaces, other control
  // characters and non-ASCII bytes are encoded. An existing "%" stays, even in "%zz", so nothing
  // is encoded twice. Bytes in the host are left as they are, and a "//" inside the query does not
  // start a new host: the space after "b.example/" is encoded as usual.
  const std::vector<Case> cases = {
      {"https://a.example/a b/\xC3\xBC?q=x y#f g", "https://a.example/a%20b/%C3%BC?q=x%20y#f%20g"},
      {"  https://a.example/x\t\n  ", "https://a.example/x"},
      {"https://a.example/li\r\nne", "https://a.example/line"},
      {"https://a.example/%20already%zz", "https://a.example/%20already%zz"},
      {"https://a.example/\"<>`{}", "https://a.example/%22%3C%3E%60{}"},
      {"https://\xC3\xBC.example/\xC3\xBC", "https://\xC3\xBC.example/%C3%BC"},
      {"https://u ser@a.example/", "https://u%20ser@a.example/"},
      {"//a.example/\xC3\xA9", "//a.example/%C3%A9"},
      {"/rel ative?x=\xFF", "/rel%20ative?x=%FF"},
      {"pa\x01ge\x01", "pa%01ge"},
      {"https://a.example/?next=//b.example/ c", "https://a.example/?next=//b.example/%20c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tolvo::base::encode_url_text(c.in), c.out) << c.in;

  std::string error;
  // Parsing applies the same encoding, so the text it keeps can be sent as it is.
  auto parsed = tolvo::base::detail::parse_http_url("https://a.example/a b?q=\xC3\xA9", &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->text, "https://a.example/a%20b?q=%C3%A9");
}

// ---------------------------------------------------------------- TLS

TEST(HttpClientTls, VerifiesTheServerCertificate) {
  Runtime rt(2, 2);
  SelfSignedCertificate cert;
  LocalHttpServer server(cert);
  server.get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("over tls", "text/plain");
  });
  server.start();

  // The reference to the client stays valid because get() waits for the task to end. An error from
  // the exchange leaves through get() to the caller.
  auto fetch_body = [&](HttpClient& client, std::string url) {
    auto task = [&client, url]() -> asio::awaitable<std::string> {
      auto request = request_for(url);
      auto response = co_await client.send(std::move(request));
      co_return co_await response->read_all();
    };
    return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
  };

  HttpClientOptions trusting;
  // A self-signed certificate is its own issuer, so naming it as the CA file is what lets
  // verification succeed.
  trusting.ca_file = cert.cert_file();
  HttpClient verified(trusting);
  EXPECT_EQ(fetch_body(verified, server.url("/secure")), "over tls");
  // The host name is verified too, so the certificate has to cover "localhost" as well as the
  // server's default address.
  EXPECT_EQ(fetch_body(verified, server.url("/secure", "localhost")), "over tls");

  HttpClientOptions http1;
  http1.ca_file = cert.cert_file();
  // Repeats the exchange with the client held to HTTP/1, which must work over TLS as well.
  http1.http1_only = true;
  HttpClient old_protocol(http1);
  EXPECT_EQ(fetch_body(old_protocol, server.url("/secure")), "over tls");

  // Default options name no CA file, so the test certificate is unknown to this client and the
  // exchange must fail.
  HttpClient system_trust;
  try {
    fetch_body(system_trust, server.url("/secure"));
    // Reached just when the fetch did not throw.
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), Kind::Connect) << e.what();
  }
  // Two requests from the first client and one from the HTTP/1 client. The refused one ended in
  // the handshake, before any request was sent.
  EXPECT_EQ(server.request_count(), 3u);
}

}  // namespace
