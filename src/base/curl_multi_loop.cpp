#include "base/curl_multi_loop.hpp"

#include "base/library_init.hpp"
#include "base/runtime.hpp"

#include <asio/post.hpp>

#include <mutex>
#include <utility>

namespace tolvo::base::detail {
namespace {

// The longest the loop sleeps without looking at the runtime: the runtime has no stop
// notification, and its shutdown joins the pool this loop runs on.
constexpr int kPollCapMs = 50;

HttpError stopping_error() {
  return HttpError(HttpError::Kind::Cancelled, "the runtime is stopping");
}

}  // namespace

// The loop's job on the blocking pool. A job the pool drops without running it (the pool was
// stopping) still ends the queued transfers, so nobody waits for a loop that never comes.
class CurlMultiLoop::LoopJob {
 public:
  LoopJob(std::shared_ptr<CurlMultiLoop> loop, Runtime* runtime)
      : loop_(std::move(loop)), runtime_(runtime) {}
  LoopJob(LoopJob&& other) noexcept = default;
  LoopJob& operator=(LoopJob&&) = delete;
  ~LoopJob() {
    if (!loop_) return;
    try {
      loop_->stop_all(stopping_error());
    } catch (...) {
    }
  }
  void operator()() {
    auto loop = std::move(loop_);
    loop->run(runtime_);
  }

 private:
  std::shared_ptr<CurlMultiLoop> loop_;
  Runtime* runtime_;
};

CurlMultiLoop::CurlMultiLoop() {
  init_libraries();
  multi_ = curl_multi_init();
  if (!multi_) throw HttpError(HttpError::Kind::Other, "cannot create the HTTP client");
}

CurlMultiLoop::~CurlMultiLoop() { curl_multi_cleanup(multi_); }

void CurlMultiLoop::start(std::shared_ptr<CurlTransfer> transfer, Runtime* runtime) {
  Runtime* post_to = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!running_) {
      if (!runtime) throw HttpError(HttpError::Kind::Other, "no runtime is running");
      if (runtime->stopping()) throw stopping_error();
      running_ = true;
      post_to = runtime;
    }
    commands_.push_back(Command{Op::Start, std::move(transfer), std::nullopt});
  }
  // Posted outside the lock: a job the pool refuses is destroyed at once, and its destructor
  // takes the lock.
  if (post_to) asio::post(post_to->blocking_executor(), LoopJob(shared_from_this(), post_to));
  curl_multi_wakeup(multi_);
}

void CurlMultiLoop::abort(std::shared_ptr<CurlTransfer> transfer, HttpError reason) {
  submit(Command{Op::Abort, std::move(transfer), std::move(reason)});
}

void CurlMultiLoop::resume(std::shared_ptr<CurlTransfer> transfer) {
  submit(Command{Op::Resume, std::move(transfer), std::nullopt});
}

void CurlMultiLoop::submit(Command command) {
  {
    std::lock_guard lock(mutex_);
    // No loop means no transfer in flight: there is nothing to abort or resume.
    if (!running_) return;
    commands_.push_back(std::move(command));
  }
  curl_multi_wakeup(multi_);
}

void CurlMultiLoop::run(Runtime* runtime) {
  try {
    for (;;) {
      std::deque<Command> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(commands_);
      }
      if (runtime->stopping()) {
        for (auto& command : batch) {
          if (command.op == Op::Start) command.transfer->fail(stopping_error());
        }
        stop_all(stopping_error());
        return;
      }
      for (auto& command : batch) execute(command);
      batch.clear();

      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      finish_done_transfers();
      {
        std::lock_guard lock(mutex_);
        if (commands_.empty() && active_.empty()) {
          running_ = false;
          return;
        }
      }
      curl_multi_poll(multi_, nullptr, 0, kPollCapMs, nullptr);
    }
  } catch (...) {
    try {
      stop_all(HttpError(HttpError::Kind::Other, "the HTTP transfer loop failed"));
    } catch (...) {
    }
  }
}

void CurlMultiLoop::execute(Command& command) {
  auto& transfer = command.transfer;
  switch (command.op) {
    case Op::Start: {
      CURLMcode rc = curl_multi_add_handle(multi_, transfer->easy());
      if (rc != CURLM_OK) {
        transfer->fail(HttpError(HttpError::Kind::Other,
                                 std::string("cannot start the transfer: ") + curl_multi_strerror(rc)));
        return;
      }
      active_.emplace(transfer->easy(), transfer);
      return;
    }
    case Op::Abort: {
      auto it = active_.find(transfer->easy());
      if (it == active_.end() || it->second != transfer) return;
      remove(transfer->easy());
      transfer->fail(std::move(*command.reason));
      return;
    }
    case Op::Resume: {
      auto it = active_.find(transfer->easy());
      if (it == active_.end() || it->second != transfer) return;
      CURLcode rc = transfer->resume();
      if (rc != CURLE_OK) {
        remove(transfer->easy());
        transfer->complete(rc);
      }
      return;
    }
  }
}

void CurlMultiLoop::finish_done_transfers() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;  // msg is invalid once the handle is removed
    auto it = active_.find(easy);
    if (it == active_.end()) {
      curl_multi_remove_handle(multi_, easy);
      continue;
    }
    auto transfer = it->second;
    remove(easy);
    transfer->complete(code);
  }
}

void CurlMultiLoop::remove(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  active_.erase(easy);
}

void CurlMultiLoop::stop_all(const HttpError& reason) {
  auto active = std::move(active_);
  active_.clear();
  for (auto& [easy, transfer] : active) {
    curl_multi_remove_handle(multi_, easy);
    transfer->fail(reason);
  }
  std::deque<Command> queued;
  {
    std::lock_guard lock(mutex_);
    queued.swap(commands_);
    running_ = false;
  }
  for (auto& command : queued) {
    if (command.op == Op::Start) command.transfer->fail(reason);
  }
}

}  // namespace tolvo::base::detail
