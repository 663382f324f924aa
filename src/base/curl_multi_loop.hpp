#pragma once
// One libcurl multi handle (connection pool, DNS cache) and the poll loop that drives its
// transfers. The loop runs as a job on the runtime's blocking pool only while transfers are in
// flight; other threads talk to it through a command queue and curl_multi_wakeup, so an abort
// or a resume takes effect at once instead of at the next poll time-out.

#include "base/curl_transfer.hpp"
#include "base/http_client.hpp"

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tolvo::base {
class Runtime;
}

namespace tolvo::base::detail {

class CurlMultiLoop : public std::enable_shared_from_this<CurlMultiLoop> {
 public:
  CurlMultiLoop();
  ~CurlMultiLoop();
  CurlMultiLoop(const CurlMultiLoop&) = delete;
  CurlMultiLoop& operator=(const CurlMultiLoop&) = delete;

  // Hands the transfer to the loop (starting the loop on `runtime`'s blocking pool when idle).
  // Throws HttpError when no runtime is given or it is stopping.
  void start(std::shared_ptr<CurlTransfer> transfer, Runtime* runtime);
  // Ends a transfer early with the given error; nothing happens once it has finished.
  void abort(std::shared_ptr<CurlTransfer> transfer, HttpError reason);
  // Resumes a transfer its write callback paused.
  void resume(std::shared_ptr<CurlTransfer> transfer);

 private:
  class LoopJob;
  enum class Op { Start, Abort, Resume };
  struct Command {
    Op op;
    std::shared_ptr<CurlTransfer> transfer;
    std::optional<HttpError> reason;
  };

  void submit(Command command);
  void run(Runtime* runtime);
  void execute(Command& command);
  void finish_done_transfers();
  void remove(CURL* easy);
  // Ends every transfer (and every queued start) and marks the loop stopped.
  void stop_all(const HttpError& reason);

  CURLM* multi_ = nullptr;

  std::mutex mutex_;
  std::deque<Command> commands_;
  bool running_ = false;  // a loop job is queued or running; it alone ends it

  // Loop thread only.
  std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> active_;
};

}  // namespace tolvo::base::detail
