#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 (ephemeral port, background thread) for tests that
// need a peer: fake model services, fake web sites, the HTTP client's own tests.
//
//   tolvo::test::LocalHttpServer server;
//   server.get("/hello", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("hi", "text/plain");
//   });
//   server.start();
//   ... server.url("/hello") ... server.requests() ...
//
// Handlers are registered before start(); they run on the server's worker threads. Every
// request that reaches a registered handler is recorded first (method, path, headers, body).
// Handlers that wait should wait on a Gate made by make_gate(): stopping the server releases
// them, so a failing test cannot hang in the destructor. Destroy HTTP clients before their
// server: stop() waits (up to a second) for idle keep-alive connections a client still holds.
// 32 worker threads, one per open connection; cpp-httplib 0.11 listens with a backlog of 5, so
// a burst of more new connections than that waits a second for the kernel's SYN retry.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvo::test {

// A one-way latch shared by copies: the test opens it, handlers wait for it. Capture it by
// value in handlers (a copy is a cheap handle), never by reference.
class Gate {
 public:
  Gate();
  void open() const;
  bool is_open() const;
  // True once opened; false when released (its server stopped) or when max passed first.
  bool wait(std::chrono::milliseconds max = std::chrono::seconds(10)) const;
  // Wakes every waiter without opening (used by the server's stop()).
  void release() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::string version;
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;
  std::string remote_addr;
  int remote_port = -1;

  bool has_header(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

// A self-signed certificate for "localhost" and 127.0.0.1 with its key, in a temporary folder
// removed on destruction. The certificate is its own CA: pass cert_file() as
// HttpClientOptions::ca_file. Generated with the openssl program; throws std::runtime_error.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate();
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  std::string dir_;
  std::string cert_file_;
  std::string key_file_;
};

class LocalHttpServer {
 public:
  using Handler = httplib::Server::Handler;

  LocalHttpServer();                                              // plain HTTP
  explicit LocalHttpServer(const SelfSignedCertificate& tls);     // HTTPS
  ~LocalHttpServer();                                             // stops and joins
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Handler registration (patterns are httplib's regular expressions); before start() only.
  // HEAD requests are answered by the GET handler.
  LocalHttpServer& get(const std::string& pattern, Handler handler);
  LocalHttpServer& post(const std::string& pattern, Handler handler);
  LocalHttpServer& put(const std::string& pattern, Handler handler);
  LocalHttpServer& patch(const std::string& pattern, Handler handler);
  LocalHttpServer& del(const std::string& pattern, Handler handler);
  LocalHttpServer& options(const std::string& pattern, Handler handler);
  LocalHttpServer& any(const std::string& pattern, Handler handler);  // every method above
  // For settings not covered here (before start()); handlers added this way are not recorded.
  httplib::Server& raw() { return *server_; }

  // Binds 127.0.0.1 on an ephemeral port and serves until stop(); returns once accepting.
  LocalHttpServer& start();
  // Releases every gate from make_gate(), stops serving and joins; idempotent.
  void stop();

  int port() const;
  bool is_https() const { return https_; }
  // "http://127.0.0.1:<port>" (or https); host may be "localhost" to reach the same server
  // under another origin.
  std::string base_url(std::string_view host = "127.0.0.1") const;
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  RecordedRequest last_request() const;  // throws std::logic_error when there is none
  // Waits until at least n requests were recorded (false when max passed first).
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds max = std::chrono::seconds(10)) const;

  // A gate released when the server stops.
  Gate make_gate();

 private:
  LocalHttpServer& add(const std::string& method, const std::string& pattern, Handler handler);
  Handler recording(Handler handler);
  void require_not_started() const;

  std::unique_ptr<httplib::Server> server_;
  bool https_ = false;
  int port_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_;
  std::vector<Gate> gates_;
};

// ---- response helpers for handlers ----

// A chunked body delivered piece by piece: one HTTP chunk per element of `chunks`.
struct ChunkedBody {
  std::vector<std::string> chunks;
  std::string content_type = "text/plain";
  std::chrono::milliseconds pause{0};  // between chunks
  std::optional<Gate> before_first;    // status and headers go out, then the body waits for it
  std::optional<Gate> before_end;      // after the last chunk, before the end (a stall)
  bool cut_off = false;                // close the connection instead of ending the body cleanly
};
void respond_chunked(httplib::Response& res, ChunkedBody body);

// Declares content-length `declared` but sends only `sent`, then closes the connection.
void respond_truncated(httplib::Response& res, std::size_t declared, std::string sent,
                       std::string content_type = "text/plain");

// Splits text into pieces of at most `size` bytes (the last may be shorter).
std::vector<std::string> split_into_chunks(std::string_view text, std::size_t size);

// A port on 127.0.0.1 that nothing listens on (bound and released at once).
int unused_local_port();

}  // namespace tolvo::test
