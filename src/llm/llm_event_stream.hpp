#pragma once
// What a successful chat_stream yields: the items of one reply, read from the HTTP response by a
// child task of the caller's task scope and handed over through a bounded channel (a slow
// consumer slows the reading). What one network read yields crosses that channel as one batch,
// so the hand-over (a lock, a wake-up of the consumer) is paid per read, not per item. The
// stream owns the transfer: dropping it cancels the response at once, even while the server is
// silent; cancelling the scope does the same and ends the reader, which the scope's wait then
// includes.

#include "base/cancellation.hpp"
#include "base/http_client.hpp"
#include "base/stream.hpp"
#include "base/task_scope.hpp"
#include "llm/llm_event.hpp"
#include "llm/stream_decoder.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::llm {

// The items of one network read, in order.
using LlmStreamBatch = std::vector<LlmStreamItem>;

// Batches the consumer has worked through, their memory kept for the reader's next batches: a
// reply allocates its batches once rather than per read. Thread-safe.
class SpareBatches {
 public:
  static constexpr std::size_t kKept = 3;
  static constexpr std::size_t kMaxItems = 4096;  // a larger one is not kept

  void give(LlmStreamBatch batch);
  // An empty batch, with room where one was given back.
  LlmStreamBatch take();

 private:
  std::mutex mutex_;
  std::vector<LlmStreamBatch> spare_;
};

class LlmEventStream {
 public:
  LlmEventStream() = default;
  explicit LlmEventStream(base::Stream<LlmStreamBatch> batches) : batches_(std::move(batches)) {}
  // `stop` is cancelled when the stream is dropped; batches worked through go to `spare`.
  LlmEventStream(base::Stream<LlmStreamBatch> batches, base::CancellationToken stop,
                 std::shared_ptr<SpareBatches> spare = nullptr)
      : batches_(std::move(batches)), stop_(std::move(stop)), spare_(std::move(spare)) {}
  // A moved-from stream owns nothing (its token must not be cancelled by its destructor).
  LlmEventStream(LlmEventStream&& other) noexcept
      : batches_(std::move(other.batches_)),
        batch_(std::move(other.batch_)),
        at_(std::exchange(other.at_, 0)),
        stop_(std::exchange(other.stop_, std::nullopt)),
        spare_(std::move(other.spare_)) {
    other.batch_.clear();
  }
  LlmEventStream& operator=(LlmEventStream&& other) noexcept;
  ~LlmEventStream();

  // The next item; nullopt once the reply has ended. A reply cut off by the network ends with
  // an LlmError::Network item, never silently.
  asio::awaitable<std::optional<LlmStreamItem>> next();
  // The next item if one has arrived, without waiting; none when the next item (or the end)
  // still has to be awaited with next().
  std::optional<LlmStreamItem> try_next();

  // A stream of fixed items, for providers that answer without a network (and for tests).
  static LlmEventStream from_items(std::vector<LlmStreamItem> items);

  explicit operator bool() const { return static_cast<bool>(batches_); }

  // Thread-safe: ends the reply early (a pending next() yields nullopt at once). Callable from
  // a cancellation callback; harmless once the stream is gone.
  std::function<void()> closer() const;

 private:
  void stop();
  std::optional<LlmStreamItem> take();

  base::Stream<LlmStreamBatch> batches_;
  LlmStreamBatch batch_;  // the batch being handed out, from `at_` on
  std::size_t at_ = 0;
  std::optional<base::CancellationToken> stop_;
  std::shared_ptr<SpareBatches> spare_;
};

// Starts reading `response` on `executor` as a child of `scope`: each chunk goes through
// `decoder`, and the items it yields are handed over in order, as one batch, before the next
// chunk is read.
// `cancel` must be the token the request was sent with; the stream cancels it when dropped, and
// so does cancelling the scope, which also ends the reader while the stream is still held (what
// it buffered is then dropped). `secret` is kept out of error texts. Throws LlmError::Network
// "request cancelled" when the scope is closed (the response is then dropped).
LlmEventStream start_event_stream(std::shared_ptr<base::TaskScope> scope, asio::any_io_executor executor,
                                  std::unique_ptr<base::HttpResponse> response,
                                  std::unique_ptr<StreamDecoder> decoder, base::CancellationToken cancel,
                                  std::string secret);

}  // namespace tolvo::llm
