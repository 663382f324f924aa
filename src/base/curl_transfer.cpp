/*
 * Runs one HTTP exchange on a libcurl easy handle and turns its callbacks into two bounded
 * streams: one item with the head or an error, then the body chunks. The constructor configures
 * the handle; header lines are gathered until a blank line sends the head, and body data follows
 * until the reader falls behind and the transfer pauses. The reader's side reports progress
 * through chunk_taken and recycle, and the loop answers a pause with resume. Every ending goes
 * through complete, which closes both streams and frees the handle. mutex_ guards the failure,
 * flags and counters; the header parsing state is used without it, inside the callbacks.
 */
#include "base/curl_transfer.hpp"

#include "base/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::base::detail {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's text, and is empty when
// nothing else is there.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return true;
  }
  return false;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three-digit code after the version.
std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(space + 1);
  // Exactly three characters are read, and all must be digits: "HTTP/2 200" leaves "200" and gives
  // 200, while "20" is too short and "099" falls below 100.
  if (rest.size() < 3) return std::nullopt;
  unsigned code = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + 3, code);
  if (ec != std::errc() || ptr != rest.data() + 3 || code < 100 || code > 999) return std::nullopt;
  return static_cast<std::uint16_t>(code);
}

std::optional<std::uint64_t> content_length(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    // An exact comparison is enough because on_header stores names in lower case. The first such
    // header decides: an empty, non-numeric or overflowing value counts as no length, and the
    // limit is then left to the running count in on_body.
    if (name != "content-length") continue;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && ptr == value.data() + value.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

HttpError body_too_large(std::uint64_t limit) {
  return HttpError(HttpError::Kind::BodyTooLarge,
                   "response body exceeds the limit of " + std::to_string(limit) + " bytes");
}

HttpError reader_gone() { return HttpError(HttpError::Kind::Cancelled, "request cancelled"); }

// Throws when libcurl refuses an option (an unsupported feature in the linked build).
template <class V>
void set_option(CURL* easy, CURLoption option, V value) {
  // The value passes through C varargs unconverted, so V must be the very type libcurl reads for
  // the option; hence the 1L literals and the casts to long and curl_off_t.
  CURLcode rc = curl_easy_setopt(easy, option, value);
  if (rc != CURLE_OK) {
    throw HttpError(HttpError::Kind::Other,
                    std::string("cannot configure the transfer: ") + curl_easy_strerror(rc));
  }
}

}  // namespace

CurlTransfer::CurlTransfer(TransferSetup setup)
    : method_(std::move(setup.method)),
      body_(std::move(setup.body)),
      max_body_bytes_(setup.max_body_bytes) {
  auto head = make_stream<HeadOutcome>(1);
  head_sender_ = std::move(head.sender);
  head_stream_ = std::move(head.stream);
  // The capacity equals the in_flight_ cap in on_body; that match is what keeps the loop thread
  // from blocking when it sends a chunk.
  auto body = make_stream<std::string>(kBufferedChunks);
  body_sender_ = std::move(body.sender);
  body_stream_ = std::move(body.stream);

  easy_ = curl_easy_init();
  if (!easy_) throw HttpError(HttpError::Kind::Other, "cannot create a transfer");
  try {
    // libcurl copies string options such as this one, so the setup may go away afterwards. The
    // error buffer, the request body and the header list are not copied and therefore live in
    // members.
    set_option(easy_, CURLOPT_URL, setup.url.c_str());
    set_option(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    // Keeps libcurl from using signals, which are process-wide and do not suit a multi-threaded
    // program.
    set_option(easy_, CURLOPT_NOSIGNAL, 1L);
    set_option(easy_, CURLOPT_VERBOSE, 0L);
    // Proxies off, environment variables included.
    set_option(easy_, CURLOPT_PROXY, "");
    set_option(easy_, CURLOPT_NOPROXY, "*");
#if LIBCURL_VERSION_NUM >= 0x075500
    set_option(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    set_option(easy_, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    set_option(easy_, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // A 3xx response reaches the reader as an ordinary head; following it is left to the caller.
    set_option(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!setup.ca_file.empty()) {
      set_option(easy_, CURLOPT_CAINFO, setup.ca_file.c_str());
      // Without this, certificates in libcurl's default directory would be accepted besides those
      // in the given file.
      set_option(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (setup.http1_only) set_option(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (setup.timeout) {
      // Zero means "no time-out" to libcurl, so a zero or negative duration becomes 1 ms.
      long ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, setup.timeout->count()));
      set_option(easy_, CURLOPT_TIMEOUT_MS, ms);
    }
    set_option(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    // A body that arrives faster than it is read comes in fewer, larger pieces: each piece costs
    // the reader a hand-over and a wake-up, whatever its size.
    set_option(easy_, CURLOPT_BUFFERSIZE, kReadBufferBytes);

    const std::string& m = method_;
    // POST, PUT and PATCH count as sending a body even when it is empty, so that a length of zero
    // is announced.
    bool sends_body = !body_.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
      // Also tells libcurl not to wait for the body that a HEAD response's content-length
      // describes.
      set_option(easy_, CURLOPT_NOBODY, 1L);
    } else if (m == "GET" && !sends_body) {
      set_option(easy_, CURLOPT_HTTPGET, 1L);
    } else {
      // Setting post fields makes libcurl send a POST, and the custom request then replaces just
      // the method name: a GET with a body still says GET. A DELETE without one skips the fields
      // and changes only the name.
      if (sends_body) {
        // libcurl keeps this pointer, so body_ must stay unchanged while the handle lives. The
        // explicit size lets the body contain NUL bytes.
        set_option(easy_, CURLOPT_POSTFIELDS, body_.data());
        set_option(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      }
      if (m != "POST") set_option(easy_, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    for (const auto& [name, value] : setup.headers) {
      // "Name:" would remove the header; "Name;" is libcurl's way to send an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      // On failure the append returns null and leaves the old list intact, so header_list_ is
      // replaced only after the check and can still be freed below.
      curl_slist* next = curl_slist_append(header_list_, line.c_str());
      if (!next) throw HttpError(HttpError::Kind::Other, "out of memory");
      header_list_ = next;
    }
    // libcurl would add "expect: 100-continue" to larger bodies (a round trip, or a second's
    // wait on servers that ignore it) and a form content-type to every body.
    std::vector<std::string> suppressed;
    // A name with a colon and nothing after it removes libcurl's own header; this is skipped when
    // the caller supplied one.
    if (!has_header(setup.headers, "expect")) suppressed.emplace_back("Expect:");
    if (sends_body && !has_header(setup.headers, "content-type")) suppressed.emplace_back("Content-Type:");
    for (const auto& line : suppressed) {
      curl_slist* next = curl_slist_append(header_list_, line.c_str());
      if (!next) throw HttpError(HttpError::Kind::Other, "out of memory");
      header_list_ = next;
    }
    if (header_list_) set_option(easy_, CURLOPT_HTTPHEADER, header_list_);

    set_option(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::header_callback);
    // The handle keeps this object's address, so the object must stay in place until the handle is
    // cleaned up.
    set_option(easy_, CURLOPT_HEADERDATA, static_cast<void*>(this));
    set_option(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::write_callback);
    set_option(easy_, CURLOPT_WRITEDATA, static_cast<void*>(this));
  } catch (...) {
    // The destructor does not run for a constructor that throws, so both resources are released
    // here.
    curl_easy_cleanup(easy_);
    curl_slist_free_all(header_list_);
    throw;
  }
}

CurlTransfer::~CurlTransfer() {
  // Null when complete has already freed the handle. The list goes last because a live handle
  // still points to it.
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

// No exception may cross libcurl's C frames: one that escapes a handler fails the transfer.
std::size_t CurlTransfer::header_callback(char* data, std::size_t size, std::size_t count,
                                          void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  try {
    return transfer->on_header(data, size * count);
  } catch (...) {
    transfer->record_internal_failure();
    // Accepting fewer bytes than were offered makes libcurl end the transfer with a write error;
    // complete then prefers the failure recorded here to that code.
    return 0;
  }
}

std::size_t CurlTransfer::write_callback(char* data, std::size_t size, std::size_t count,
                                         void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  try {
    return transfer->on_body(data, size * count);
  } catch (...) {
    transfer->record_internal_failure();
    return 0;
  }
}

void CurlTransfer::record_internal_failure() noexcept {
  // Building the error can itself run out of memory. It is then dropped, and complete falls back
  // to libcurl's code.
  try {
    set_failure(HttpError(HttpError::Kind::Other, "the response could not be handled"));
  } catch (...) {
  }
}

std::size_t CurlTransfer::on_header(const char* data, std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    if (head_sent_) return n;  // trailers
    if (failure_) return 0;
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (expect_status_line_) {
    // Blank lines ahead of a status line are tolerated.
    if (line.empty()) return n;
    auto status = parse_status_line(line);
    if (!status) {
      set_failure(HttpError(HttpError::Kind::Other, "malformed status line in the response"));
      return 0;
    }
    status_ = *status;
    headers_.clear();
    expect_status_line_ = false;
    return n;
  }

  if (line.empty()) {
    // End of one response's head. An interim 1xx response is followed by the real one.
    if (status_ < 200) {
      // For a 103 followed by a 200, the 103's headers are dropped here and only the 200's head is
      // delivered.
      expect_status_line_ = true;
      headers_.clear();
      return n;
    }
    // The head goes out before the length check, so the reader sees status and headers even when
    // the body is then refused.
    if (!deliver_head()) return 0;
    if (max_body_bytes_ && method_ != "HEAD" && status_ != 204 && status_ != 304) {
      // A declared length fails early, before any body is read: with a limit of 10, 11 is refused
      // and 10 passes. The excluded responses may state a length but carry no body.
      auto length = content_length(headers_);
      if (length && *length > *max_body_bytes_) {
        set_failure(body_too_large(*max_body_bytes_));
        return 0;
      }
    }
    return n;
  }

  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    // An obsolete folded continuation of the previous header's value.
    auto more = trim(line);
    // "a: b" followed by an indented "c" becomes the value "b c".
    auto& value = headers_.back().second;
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value.append(more);
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;  // not a header; skip it
  // Only the first colon splits the line, so a value may contain more. Values keep their letter
  // case.
  headers_.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                        std::string(trim(line.substr(colon + 1))));
  return n;
}

bool CurlTransfer::deliver_head() {
  ResponseHead head;
  head.status = status_;
  // Copied, not moved: on_header still reads headers_ for the content length afterwards.
  head.headers = headers_;
  {
    std::lock_guard lock(mutex_);
    // Set before the send, so that complete does not offer a second head even if the reader has
    // gone, and later header lines are taken as trailers.
    head_sent_ = true;
  }
  // Capacity one and a single item: never waits.
  if (!head_sender_.send_blocking(HeadOutcome(std::move(head)))) {
    set_failure(reader_gone());
    return false;
  }
  return true;
}

std::size_t CurlTransfer::on_body(const char* data, std::size_t n) {
  // Zero is the full count here, so libcurl does not treat it as an error.
  if (n == 0) return 0;
  std::string chunk;
  {
    std::lock_guard lock(mutex_);
    if (failure_) return 0;
    // This check comes before any counting, so a chunk that is offered again after a pause is not
    // added to body_bytes_ twice.
    if (in_flight_ >= kBufferedChunks) {
      // libcurl keeps this chunk and offers it again once resumed.
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // With a limit of 10 and 8 bytes received, a chunk of 3 makes 11 and fails the transfer; no
    // part of that chunk is passed on.
    if (max_body_bytes_ && body_bytes_ + n > *max_body_bytes_) {
      failure_ = body_too_large(*max_body_bytes_);
      return 0;
    }
    body_bytes_ += n;
    ++in_flight_;
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // libcurl's buffer is valid only during the callback, so the bytes are copied, into a recycled
  // buffer's capacity when there is one.
  chunk.assign(data, n);
  // There is room (in_flight_ counts every chunk not yet taken): never waits.
  if (!body_sender_.send_blocking(std::move(chunk))) {
    set_failure(reader_gone());
    return 0;
  }
  return n;
}

// Returns true when the caller should have the transfer resumed, once per pause thanks to
// resume_requested_. If the cap were 8, a transfer paused at 8 chunks would ask when 4 remain.
bool CurlTransfer::chunk_taken() {
  std::lock_guard lock(mutex_);
  if (in_flight_ > 0) --in_flight_;
  // A paused transfer goes on once the reader has made room for several reads, not one: the
  // loop thread is then woken once per few reads instead of once per read.
  if (paused_ && !resume_requested_ && in_flight_ <= kBufferedChunks / 2) {
    resume_requested_ = true;
    return true;
  }
  return false;
}

void CurlTransfer::recycle(std::string buffer) {
  // Only a buffer of a read's size is worth keeping.
  if (buffer.capacity() > 2 * static_cast<std::size_t>(kReadBufferBytes)) return;
  // Clearing keeps the capacity, which is what on_body reuses.
  buffer.clear();
  std::lock_guard lock(mutex_);
  // After the end no more chunks arrive, so a late buffer is simply freed.
  if (spare_.size() < kSpareBuffers && !finished_) spare_.push_back(std::move(buffer));
}

CURLcode CurlTransfer::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
    resume_requested_ = false;
  }
  // Called without the lock, and after the flags are reset, because libcurl may deliver the held
  // chunk from inside this call: on_body then takes mutex_ and may pause again.
  return curl_easy_pause(easy_, CURLPAUSE_CONT);
}

std::optional<HttpError> CurlTransfer::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool CurlTransfer::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void CurlTransfer::set_failure(HttpError error) {
  std::lock_guard lock(mutex_);
  // The first failure wins: a body over the limit is not overwritten by an error that results from
  // stopping the transfer.
  if (!failure_) failure_ = std::move(error);
}

void CurlTransfer::fail(HttpError reason) {
  set_failure(std::move(reason));
  // The code does not matter here, since complete looks at failure_ first.
  complete(CURLE_OK);
}

void CurlTransfer::complete(CURLcode code) {
  std::optional<HttpError> error;
  bool head_sent = false;
  {
    std::lock_guard lock(mutex_);
    // Later calls do nothing, so a transfer ends once even if fail and complete both reach it.
    if (finished_) return;
    finished_ = true;
    head_sent = head_sent_;
    if (failure_) {
      error = failure_;
    } else if (code != CURLE_OK) {
      error = error_for(code, head_sent);
    } else if (!head_sent) {
      error = HttpError(HttpError::Kind::Other, "the server sent no response");
    }
    // Stored before the body stream closes, so a reader that meets the end of the stream can
    // already learn from failure() that the body was cut short.
    if (error && head_sent) failure_ = error;
  }
  // Without a head, one of the branches above has set error, so the dereference holds. The head
  // stream's single slot is still free, so this does not wait.
  if (!head_sent) head_sender_.send_blocking(HeadOutcome(std::move(*error)));
  head_sender_.close();
  body_sender_.close();
  if (easy_) {
    // Frees the handle now, not when the last owner lets go. It must already be detached from the
    // multi handle, which is why the loop removes it first.
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
}

// Called with mutex_ held, so it must not lock or call set_failure.
HttpError CurlTransfer::error_for(CURLcode code, bool head_sent) const {
  std::string text = curl_easy_strerror(code);
  std::string detail(error_buffer_);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  // The buffer often holds a more specific message; it is appended unless it merely repeats the
  // general text.
  if (!detail.empty() && detail != text) text += ": " + detail;

  using Kind = HttpError::Kind;
  switch (code) {
    // Time-outs and callback aborts keep their kind whether or not the head has arrived.
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError(Kind::Timeout, std::move(text));
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError(Kind::Cancelled, std::move(text));
    default:
      break;
  }
  // From here the same code means different things: a receive error is Interrupted once the head
  // is out, but Other before it.
  if (head_sent) return HttpError(Kind::Interrupted, std::move(text));
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return HttpError(Kind::Connect, std::move(text));
    case CURLE_URL_MALFORMAT:
    // Covers schemes outside the http and https list set in the constructor.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError(Kind::InvalidRequest, std::move(text));
    default:
      return HttpError(Kind::Other, std::move(text));
  }
}

}  // namespace tolvo::base::detail
