#include "llm/llm_event_stream.hpp"

#include <utility>

namespace tolvo::llm {

namespace {

// Batches, each the items of one network read: the reader decodes the next read while the
// consumer works through the last.
constexpr std::size_t kCapacity = 2;
// Reads that arrived while the reader was busy join one batch, up to this many bytes.
constexpr std::size_t kBatchBytes = std::size_t{128} << 10;

struct Pump {
  std::unique_ptr<base::HttpResponse> response;
  std::unique_ptr<StreamDecoder> decoder;
  base::Sender<LlmStreamBatch> sender;
  base::CancellationToken cancel;
  std::string secret;
  std::shared_ptr<SpareBatches> spare;
  // While the reader lives, the scope's cancellation ends the transfer and fails its sends.
  std::optional<base::CancelRegistration> stop;
};

// A service may echo what it was sent, the key included, in an error inside a successful
// stream: such texts get the same masking as error bodies.
void redact_item(LlmStreamItem& item, std::string_view secret) {
  if (auto* error = std::get_if<LlmError>(&item)) {
    *error = error->redacted(secret);
  } else if (auto* event = std::get_if<LlmEvent::Error>(&std::get<LlmEvent>(item).value)) {
    event->text = redact_secret(std::move(event->text), secret);
  }
}

asio::awaitable<void> pump(std::shared_ptr<Pump> p) {
  std::size_t last_batch = 0;
  for (;;) {
    std::optional<std::string> chunk;
    std::optional<LlmError> failure;
    try {
      chunk = co_await p->response->next_chunk();
    } catch (const base::HttpError& e) {
      if (p->cancel.is_cancelled()) break;  // the consumer went away
      failure = LlmError::network(e.what()).redacted(p->secret);
    } catch (const std::exception& e) {
      failure = LlmError::network(e.what()).redacted(p->secret);
    }
    if (failure) {
      // A transfer that failed cannot be read again: the error item ends the stream.
      LlmStreamBatch last;
      last.emplace_back(std::move(*failure));
      co_await p->sender.send(std::move(last));
      break;
    }
    LlmStreamBatch items = p->spare->take();
    items.reserve(last_batch);  // reads of a reply tend to be alike
    try {
      if (chunk) {
        // What arrived meanwhile comes along in the same batch (up to a bound): a reader that
        // fell behind catches up in one step. Each read's buffer goes back for the reads to come.
        std::size_t bytes = chunk->size();
        p->decoder->feed(*chunk, items);
        p->response->recycle(std::move(*chunk));
        while (bytes < kBatchBytes && !p->decoder->finished()) {
          std::optional<std::string> more = p->response->try_next_chunk();
          if (!more) break;
          bytes += more->size();
          p->decoder->feed(*more, items);
          p->response->recycle(std::move(*more));
        }
      } else {
        p->decoder->end(items);
      }
    } catch (const std::exception& e) {
      // The decoder reports bad input as items; this is running out of memory or worse.
      items.emplace_back(LlmError::stream_interrupted(e.what()));
    }
    bool receiver_gone = false;
    last_batch = items.size();
    if (!items.empty()) {
      for (auto& item : items) redact_item(item, p->secret);
      receiver_gone = !co_await p->sender.send(std::move(items));
    } else {
      p->spare->give(std::move(items));
    }
    if (receiver_gone || !chunk || p->decoder->finished()) break;
  }
  p->response.reset();
  p->sender.close();
}

}  // namespace

void SpareBatches::give(LlmStreamBatch batch) {
  if (batch.capacity() == 0 || batch.capacity() > kMaxItems) return;
  batch.clear();
  std::lock_guard lock(mutex_);
  if (spare_.size() < kKept) spare_.push_back(std::move(batch));
}

LlmStreamBatch SpareBatches::take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  LlmStreamBatch batch = std::move(spare_.back());
  spare_.pop_back();
  return batch;
}

LlmEventStream& LlmEventStream::operator=(LlmEventStream&& other) noexcept {
  if (this != &other) {
    stop();
    batches_ = std::move(other.batches_);
    batch_ = std::move(other.batch_);
    other.batch_.clear();
    at_ = std::exchange(other.at_, 0);
    stop_ = std::exchange(other.stop_, std::nullopt);
    spare_ = std::move(other.spare_);
  }
  return *this;
}

LlmEventStream::~LlmEventStream() { stop(); }

void LlmEventStream::stop() {
  if (stop_) stop_->cancel();
  stop_.reset();
}

std::optional<LlmStreamItem> LlmEventStream::take() {
  std::optional<LlmStreamItem> item(std::move(batch_[at_++]));
  if (at_ == batch_.size()) {
    at_ = 0;
    if (spare_) {
      spare_->give(std::exchange(batch_, LlmStreamBatch()));
    } else {
      batch_.clear();
    }
  }
  return item;
}

std::optional<LlmStreamItem> LlmEventStream::try_next() {
  if (at_ < batch_.size()) return take();
  if (!batches_) return std::nullopt;
  std::optional<LlmStreamBatch> batch = batches_.try_next();  // never an empty one
  if (!batch) return std::nullopt;
  batch_ = std::move(*batch);
  return take();
}

asio::awaitable<std::optional<LlmStreamItem>> LlmEventStream::next() {
  if (std::optional<LlmStreamItem> item = try_next()) co_return item;
  if (!batches_) co_return std::nullopt;
  std::optional<LlmStreamBatch> batch = co_await batches_.next();
  if (!batch) co_return std::nullopt;
  batch_ = std::move(*batch);
  co_return take();
}

std::function<void()> LlmEventStream::closer() const {
  if (!batches_) return [] {};
  return batches_.closer();
}

LlmEventStream LlmEventStream::from_items(std::vector<LlmStreamItem> items) {
  auto [sender, stream] = base::make_stream<LlmStreamBatch>(1);
  if (!items.empty()) sender.send_blocking(std::move(items));
  sender.close();
  return LlmEventStream(std::move(stream));
}

LlmEventStream start_event_stream(std::shared_ptr<base::TaskScope> scope, asio::any_io_executor executor,
                                  std::unique_ptr<base::HttpResponse> response,
                                  std::unique_ptr<StreamDecoder> decoder, base::CancellationToken cancel,
                                  std::string secret) {
  auto [sender, stream] = base::make_stream<LlmStreamBatch>(kCapacity);
  auto state = std::make_shared<Pump>();
  state->response = std::move(response);
  state->decoder = std::move(decoder);
  state->sender = std::move(sender);
  state->cancel = cancel;
  state->secret = std::move(secret);
  state->spare = std::make_shared<SpareBatches>();
  state->stop.emplace(scope->token(), [cancel, drop = stream.dropper()] {
    cancel.cancel();
    drop();
  });
  // pump catches what the transfer throws; anything else ends the stream without a hang (the
  // sender goes with the task).
  if (!scope->spawn(executor, [state]() { return pump(state); })) throw LlmError::network("request cancelled");
  return LlmEventStream(std::move(stream), std::move(cancel), state->spare);
}

}  // namespace tolvo::llm
