#pragma once
// Work that splits into pieces (a folder into its sub-folders), done on several threads at once
// while its output still comes out in the order one thread working depth first would give:
// each job's outputs in the order it made them, a child job's outputs in place of the child.
// Jobs are taken earliest in that order first, so a consumer that stops after the first few
// outputs has not waited for the rest. With one thread the jobs simply run in that order.

#include "base/cancellation.hpp"

#include <functional>
#include <string>

namespace tolvo::base {

class OrderedEmitter;
using OrderedJob = std::function<void(OrderedEmitter&)>;

class OrderedEmitter {
 public:
  virtual ~OrderedEmitter() = default;
  virtual void output(std::string text) = 0;
  // The child's outputs come here, after what was output so far and before what follows.
  virtual void child(OrderedJob job) = 0;
  // True once the consumer has stopped or the run is cancelled: jobs should end early.
  virtual bool stopping() const = 0;
};

struct OrderedOptions {
  unsigned threads = 0;  // 0: one per processor; the calling thread is one of them
  const CancellationToken* cancel = nullptr;
};

// Runs root and every job it spawns, on the calling thread and on helpers from the blocking
// pool of the caller's runtime (Runtime::find; the caller alone when there is none). consume
// gets every output in order on the calling thread and returns false to stop everything.
// Returns false when the token was cancelled or the runtime began shutting down before the end.
// An exception thrown by a job stops the run and is rethrown here.
bool run_ordered(OrderedJob root, const std::function<bool(std::string&)>& consume, OrderedOptions options = {});

}  // namespace tolvo::base
