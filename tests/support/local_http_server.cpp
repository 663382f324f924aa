/*
 * Runs an httplib server on a background thread so that tests talk to a real peer, and keeps a
 * record of what arrived. Registration wraps a handler so that its request is stored under mutex_
 * before the handler answers; start() then binds, launches the thread and polls until the server
 * runs. Gates let a handler block until the test opens them, and stop() releases them before
 * joining, since a blocked worker would hold up the shutdown. Free functions at the end shape
 * awkward responses: chunked with stalls, or shorter than declared.
 */
#include "support/local_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace tolvo::test {

// ---- Gate ----

Gate::Gate() : state_(std::make_shared<State>()) {}

// Each member keeps its own reference to the state: a waiter must survive the Gate object it
// was called on.
void Gate::open() const {
  auto state = state_;
  {
    // The flag changes under the mutex so that a waiter between testing its predicate and falling
    // asleep cannot miss the notification.
    std::lock_guard lock(state->mutex);
    state->open = true;
  }
  state->changed.notify_all();
}

bool Gate::is_open() const {
  auto state = state_;
  std::lock_guard lock(state->mutex);
  return state->open;
}

bool Gate::wait(std::chrono::milliseconds max) const {
  auto state = state_;
  std::unique_lock lock(state->mutex);
  // The predicate is tested before sleeping, so a gate opened earlier returns at once.
  state->changed.wait_for(lock, max, [&] { return state->open || state->released; });
  // A release or a time-out gives false here, but a gate that was opened and then released still
  // counts as open.
  return state->open;
}

void Gate::release() const {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->released = true;
  }
  state->changed.notify_all();
}

// ---- RecordedRequest ----

bool RecordedRequest::has_header(std::string_view name) const {
  return headers.find(std::string(name)) != headers.end();
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return std::nullopt;
  // Headers is a multimap: for a header sent several times this is one of its values, not a joined
  // list.
  return it->second;
}

// ---- SelfSignedCertificate ----

SelfSignedCertificate::SelfSignedCertificate() {
  // mkdtemp() replaces the X's in place, so it needs a writable string, which then holds the real
  // name.
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvo-tls-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error(std::string("cannot create a temporary folder: ") + std::strerror(errno));
  }
  dir_ = pattern;
  cert_file_ = dir_ + "/cert.pem";
  key_file_ = dir_ + "/key.pem";

  // -nodes leaves the key without a passphrase, so nothing prompts for one.
  std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec",
                                   "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                   "-keyout", key_file_, "-out", cert_file_, "-days", "2",
                                   "-subj", "/CN=localhost",
                                   "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"};
  // argv borrows the buffers of args, which must stay unchanged until the spawn; the null pointer
  // ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp() returns its error number directly, and on failure there is no child to wait
  // for.
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !std::filesystem::exists(cert_file_) || !std::filesystem::exists(key_file_)) {
    // The destructor does not run when a constructor throws, so the folder has to be removed here.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("cannot generate a test certificate with the openssl program");
  }
}

SelfSignedCertificate::~SelfSignedCertificate() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// ---- LocalHttpServer ----

namespace {

// cpp-httplib serves each connection on one worker thread, and an idle keep-alive connection
// holds its worker (and stop()) until the keep-alive time-out: many workers and a short time-out
// keep concurrent tests and shutdown quick.
void configure(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(1);
  // Otherwise Nagle's algorithm could hold back the second small write until the first is
  // acknowledged.
  server.set_tcp_nodelay(true);  // headers and body go out in separate writes
}

}  // namespace

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {
  configure(*server_);
}

LocalHttpServer::LocalHttpServer(const SelfSignedCertificate& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_file().c_str(), tls.key_file().c_str())),
      https_(true) {
  // SSLServer reports an unusable certificate or key through is_valid() rather than by throwing.
  if (!server_->is_valid()) throw std::runtime_error("cannot load the test certificate");
  configure(*server_);
}

// Has to finish before the members go: the wrapped handlers use mutex_ and requests_ through
// `this`, and destroying a joinable std::thread terminates the program.
LocalHttpServer::~LocalHttpServer() { stop(); }

void LocalHttpServer::require_not_started() const {
  // httplib's workers read the handler tables without a lock, so these must not change once
  // serving begins.
  if (started_) throw std::logic_error("register handlers before start()");
}

LocalHttpServer::Handler LocalHttpServer::recording(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.version = req.version;
    r.headers = req.headers;
    r.body = req.body;
    r.remote_addr = req.remote_addr;
    r.remote_port = req.remote_port;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    // Notified before the handler runs, so wait_for_requests() can return while the response is
    // still pending.
    recorded_.notify_all();
    // Called outside the lock: the handler may wait on a gate or call requests(), which would
    // deadlock on mutex_.
    handler(req, res);
  };
}

LocalHttpServer& LocalHttpServer::add(const std::string& method, const std::string& pattern,
                                      Handler handler) {
  require_not_started();
  auto h = recording(std::move(handler));
  if (method == "GET") server_->Get(pattern, std::move(h));
  else if (method == "POST") server_->Post(pattern, std::move(h));
  else if (method == "PUT") server_->Put(pattern, std::move(h));
  else if (method == "PATCH") server_->Patch(pattern, std::move(h));
  else if (method == "DELETE") server_->Delete(pattern, std::move(h));
  else if (method == "OPTIONS") server_->Options(pattern, std::move(h));
  return *this;
}

LocalHttpServer& LocalHttpServer::get(const std::string& p, Handler h) { return add("GET", p, std::move(h)); }
LocalHttpServer& LocalHttpServer::post(const std::string& p, Handler h) { return add("POST", p, std::move(h)); }
LocalHttpServer& LocalHttpServer::put(const std::string& p, Handler h) { return add("PUT", p, std::move(h)); }
LocalHttpServer& LocalHttpServer::patch(const std::string& p, Handler h) { return add("PATCH", p, std::move(h)); }
LocalHttpServer& LocalHttpServer::del(const std::string& p, Handler h) { return add("DELETE", p, std::move(h)); }
LocalHttpServer& LocalHttpServer::options(const std::string& p, Handler h) {
  return add("OPTIONS", p, std::move(h));
}

LocalHttpServer& LocalHttpServer::any(const std::string& pattern, Handler handler) {
  // Each method gets its own copy of the handler: state captured by value is separate per method,
  // state captured by reference is shared.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) add(method, pattern, handler);
  return *this;
}

LocalHttpServer& LocalHttpServer::start() {
  require_not_started();
  // Bound on the calling thread, so port_ is final before the server thread exists.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a local test server");
  // Set before the wait below, because stop() joins the thread only when this is true.
  started_ = true;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // cpp-httplib 0.11 has no wait_until_ready().
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("the local test server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return *this;
}

void LocalHttpServer::stop() {
  std::vector<Gate> gates;
  {
    std::lock_guard lock(mutex_);
    // Makes the destructor a no-op after an explicit stop().
    if (stopped_) return;
    stopped_ = true;
    // Copies share state with the originals, so releasing them wakes the real waiters. mutex_ is
    // let go before the join because workers still recording a request need it.
    gates = gates_;
  }
  // Comes before the join, which would otherwise last until each blocked handler's own wait ran
  // out, 10 s by default.
  for (auto& g : gates) g.release();
  if (started_) {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
}

int LocalHttpServer::port() const {
  // started_ is not reset by stop(), so the port can still be read afterwards, for instance to
  // test connecting to a server that has gone.
  if (!started_) throw std::logic_error("the local test server is not started");
  return port_;
}

std::string LocalHttpServer::base_url(std::string_view host) const {
  return std::string(https_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port());
}

std::string LocalHttpServer::url(std::string_view path, std::string_view host) const {
  std::string p(path);
  if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
  return base_url(host) + p;
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LocalHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

RecordedRequest LocalHttpServer::last_request() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) throw std::logic_error("no request was recorded");
  return requests_.back();
}

bool LocalHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds max) const {
  std::unique_lock lock(mutex_);
  // n counts from the server's creation, not from this call: with 2 already recorded, n = 3 waits
  // for one more and n = 2 returns at once.
  return recorded_.wait_for(lock, max, [&] { return requests_.size() >= n; });
}

Gate LocalHttpServer::make_gate() {
  Gate gate;
  // One lock covers the test and the insertion: either stop() finds this gate in its copy of the
  // list, or stopped_ is already set and the gate is released here.
  std::lock_guard lock(mutex_);
  if (stopped_) gate.release();
  gates_.push_back(gate);
  return gate;
}

// ---- response helpers ----

void respond_chunked(httplib::Response& res, ChunkedBody body) {
  struct Progress {
    ChunkedBody body;
    std::size_t next = 0;
    bool waited_first = false;
  };
  // httplib calls the provider repeatedly and stores it in a copyable std::function, so the
  // position lives in shared state.
  auto progress = std::make_shared<Progress>();
  progress->body = std::move(body);
  std::string content_type = progress->body.content_type;
  // Each call sends at most one chunk. For {"a", "", "b"} the first call writes "a", the second
  // skips the empty one, pauses and writes "b", and the third ends the body.
  res.set_chunked_content_provider(content_type, [progress](std::size_t, httplib::DataSink& sink) {
    auto& p = *progress;
    if (!p.waited_first) {
      p.waited_first = true;
      if (p.body.before_first && !p.body.before_first->wait()) return false;
    }
    // An empty chunk would read as the end of the body: skip those.
    while (p.next < p.body.chunks.size() && p.body.chunks[p.next].empty()) ++p.next;
    if (p.next < p.body.chunks.size()) {
      if (p.next > 0 && p.body.pause.count() > 0) std::this_thread::sleep_for(p.body.pause);
      const auto& chunk = p.body.chunks[p.next++];
      return sink.write(chunk.data(), chunk.size());
    }
    if (p.body.before_end && !p.body.before_end->wait()) return false;
    // Failing without done() leaves out the terminating zero-length chunk, so the client can tell
    // that the body is incomplete.
    if (p.body.cut_off) return false;
    sink.done();
    return true;
  });
}

void respond_truncated(httplib::Response& res, std::size_t declared, std::string sent,
                       std::string content_type) {
  auto written = std::make_shared<bool>(false);
  res.set_content_provider(
      declared, content_type,
      [written, sent = std::move(sent)](std::size_t, std::size_t, httplib::DataSink& sink) {
        // With 100 bytes declared and 10 sent, httplib calls again for the other 90 and lands
        // here. `sent` must be shorter than `declared`, or the response is simply complete.
        if (*written) return false;  // fails the response: the connection is closed
        *written = true;
        return sink.write(sent.data(), sent.size());
      });
}

std::vector<std::string> split_into_chunks(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  // A step of zero would never end the loop. Cuts fall on bytes, possibly inside a UTF-8
  // character: "abcde" by 2 gives "ab", "cd", "e".
  if (size == 0) size = 1;
  for (std::size_t i = 0; i < text.size(); i += size) out.emplace_back(text.substr(i, size));
  return out;
}

int unused_local_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() then reads the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free local port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tolvo::test
