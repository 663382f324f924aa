#pragma once
// A reply-stream decoder: a pure state machine from body bytes to stream items, kept apart from
// the HTTP transfer so it can be tested and measured without a network.

#include "llm/llm_event.hpp"

#include <string_view>
#include <vector>

namespace tolvo::llm {

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Decodes the next piece of the body and appends the items it completes, in order.
  virtual void feed(std::string_view bytes, std::vector<LlmStreamItem>& out) = 0;
  // The body ended cleanly: appends what was held back for the end (nothing by default).
  virtual void end(std::vector<LlmStreamItem>& /*out*/) {}
  // The decoder takes no more of the body (the reply passed its size cap): the stream ends
  // after the items already given.
  virtual bool finished() const { return false; }
};

}  // namespace tolvo::llm
