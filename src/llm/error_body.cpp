#include "llm/error_body.hpp"

#include "base/charset.hpp"

namespace tolvo::llm {

asio::awaitable<std::string> read_error_body(std::unique_ptr<base::HttpResponse> response, std::size_t cap) {
  std::string bytes;
  bool failed = false;
  try {
    while (bytes.size() < cap) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) break;
      bytes += *chunk;
    }
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) co_return std::string();
  if (bytes.size() > cap) bytes.resize(cap);
  co_return base::decode_body_text(bytes, response->header("content-type").value_or(""));
}

}  // namespace tolvo::llm
