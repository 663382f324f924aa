#pragma once
// One HTTP exchange on a libcurl easy handle, driven by a CurlMultiLoop.
//
// The loop thread runs libcurl's callbacks: the final response's head goes to a one-item
// stream that send() awaits, body chunks to a bounded stream that the response reads. When the
// reader is behind, the write callback pauses the transfer (libcurl keeps the chunk) and the
// reader asks the loop to resume it after taking an item, so memory stays bounded.

#include "base/cancellation.hpp"
#include "base/http_client.hpp"
#include "base/stream.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvo::base::detail {

struct ResponseHead {
  std::uint16_t status = 0;
  HttpHeaders headers;
};
using HeadOutcome = std::variant<ResponseHead, HttpError>;

// Everything one exchange needs; the header list is already validated.
struct TransferSetup {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::uint64_t> max_body_bytes;
  bool http1_only = false;
  std::string ca_file;
};

class CurlTransfer {
 public:
  // Body chunks buffered ahead of the reader (libcurl hands over at most 16 KiB at a time).
  static constexpr std::size_t kBufferedChunks = 16;
  static constexpr long kReadBufferBytes = 64 * 1024;
  // Buffers handed back and kept for later chunks, at most.
  static constexpr std::size_t kSpareBuffers = 4;

  // Builds and configures the easy handle. Throws HttpError (Other) when libcurl refuses.
  explicit CurlTransfer(TransferSetup setup);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  CURL* easy() const { return easy_; }

  // --- the async side ---
  // Each may be taken once.
  Stream<HeadOutcome> take_head_stream() { return std::move(head_stream_); }
  Stream<std::string> take_body_stream() { return std::move(body_stream_); }
  // Call after taking a body chunk; true when the transfer is paused and the loop must resume it.
  bool chunk_taken();
  // A chunk's buffer, its bytes used: kept (a few at most) for later chunks to be written into.
  void recycle(std::string buffer);
  // Why the body ended early (valid once the body stream has ended); nullopt for a clean end.
  std::optional<HttpError> failure() const;
  bool finished() const;
  // Keeps a cancellation callback registered for as long as the transfer lives.
  void keep_registration(std::unique_ptr<CancelRegistration> registration) {
    registration_ = std::move(registration);
  }

  // --- the loop thread (the easy handle is out of the multi handle for both) ---
  // Resumes a paused transfer; returns libcurl's result.
  CURLcode resume();
  // Ends the exchange: delivers the outcome to whoever waits and frees the easy handle.
  // An error recorded earlier (cap, reader gone, abort) takes precedence over the code.
  void complete(CURLcode code);
  void fail(HttpError reason);

 private:
  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t on_header(const char* data, std::size_t n);
  std::size_t on_body(const char* data, std::size_t n);
  // Hands the final head to send(); false when nobody waits for it any more.
  bool deliver_head();
  HttpError error_for(CURLcode code, bool head_sent) const;
  void set_failure(HttpError error);
  void record_internal_failure() noexcept;

  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::string method_;
  std::string body_;  // libcurl reads the request body from here
  std::optional<std::uint64_t> max_body_bytes_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  Sender<HeadOutcome> head_sender_;
  Stream<HeadOutcome> head_stream_;
  Sender<std::string> body_sender_;
  Stream<std::string> body_stream_;
  std::unique_ptr<CancelRegistration> registration_;

  // Loop thread only: the response being parsed.
  bool expect_status_line_ = true;
  std::uint16_t status_ = 0;
  HttpHeaders headers_;

  mutable std::mutex mutex_;
  bool head_sent_ = false;
  bool finished_ = false;
  std::optional<HttpError> failure_;
  std::uint64_t body_bytes_ = 0;
  std::size_t in_flight_ = 0;  // chunks sent and not yet taken by the reader
  std::vector<std::string> spare_;  // buffers handed back, for the next chunks
  bool paused_ = false;
  bool resume_requested_ = false;
};

}  // namespace tolvo::base::detail
