#pragma once
// The size of one whole reply, counted the same way by both services' decoders: the text, the
// thinking and the tool calls (ids, names, arguments) it brings. A reply past the cap is cut off
// with one error item, so a service that streams without end cannot exhaust memory and the run
// ends with an error instead of an answer too large to hand to the host.

#include "llm/llm_error.hpp"
#include "llm/llm_event.hpp"

#include <cstddef>

namespace tolvo::llm {

class ReplyBudget {
 public:
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;

  explicit ReplyBudget(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  // Counts `bytes` more of the reply; false once the reply has passed the cap, then on every call.
  bool take(std::size_t bytes) {
    if (spent_ || bytes > max_bytes_ - used_) {
      spent_ = true;
      return false;
    }
    used_ += bytes;
    return true;
  }
  bool spent() const { return spent_; }

  // The item that ends a reply past the cap.
  LlmError error() const;

 private:
  std::size_t max_bytes_;
  std::size_t used_ = 0;
  bool spent_ = false;
};

// What an event brings to its reply: text and thinking pieces, a tool call's id and name at its
// start, and its argument fragments.
std::size_t reply_bytes(const LlmEvent& event);

}  // namespace tolvo::llm
