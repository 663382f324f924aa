#include "base/ordered_tasks.hpp"

#include "base/runtime.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace tolvo::base {
namespace {

struct Node;

struct Slot {
  std::string text;
  std::unique_ptr<Node> child;  // set: a child job's place
};

struct Node {
  std::vector<std::uint32_t> key;  // the path of slot indexes from the root: orders the jobs
  std::vector<Slot> slots;         // written by the node's job only, read once done
  std::atomic<bool> done{false};
};

struct Task {
  Node* node;
  OrderedJob job;
};

struct LaterFirst {
  bool operator()(const Task& a, const Task& b) const { return a.node->key > b.node->key; }
};

struct State {
  std::mutex mutex;
  std::condition_variable cv;
  std::priority_queue<Task, std::vector<Task>, LaterFirst> queue;
  std::size_t running = 0;
  bool finished = false;  // the caller has left: helpers go
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  const CancellationToken* cancel = nullptr;
  Runtime* runtime = nullptr;

  bool interrupted() const { return (cancel && cancel->is_cancelled()) || (runtime && runtime->stopping()); }
  bool stopping() const { return stop.load(std::memory_order_relaxed) || interrupted(); }

  void push(Task t) {
    {
      std::lock_guard lock(mutex);
      queue.push(std::move(t));
    }
    cv.notify_one();
  }

  // Runs one queued job; false when none was queued. The lock is held on entry and exit.
  bool run_one(std::unique_lock<std::mutex>& lock);
};

class Emitter final : public OrderedEmitter {
 public:
  Emitter(State& state, Node& node) : state_(state), node_(node) {}
  void output(std::string text) override { node_.slots.push_back(Slot{std::move(text), nullptr}); }
  void child(OrderedJob job) override {
    auto child = std::make_unique<Node>();
    child->key = node_.key;
    child->key.push_back(static_cast<std::uint32_t>(node_.slots.size()));
    Node* raw = child.get();
    node_.slots.push_back(Slot{{}, std::move(child)});
    state_.push(Task{raw, std::move(job)});
  }
  bool stopping() const override { return state_.stopping(); }

 private:
  State& state_;
  Node& node_;
};

bool State::run_one(std::unique_lock<std::mutex>& lock) {
  if (queue.empty()) return false;
  Task task = std::move(const_cast<Task&>(queue.top()));
  queue.pop();
  ++running;
  lock.unlock();
  if (!stopping()) {
    Emitter emitter(*this, *task.node);
    try {
      task.job(emitter);
    } catch (...) {
      std::lock_guard guard(mutex);
      if (!error) error = std::current_exception();
      stop.store(true);
    }
  }
  task = Task{task.node, nullptr};  // release what the job held before saying it is done
  task.node->done.store(true, std::memory_order_release);
  lock.lock();
  --running;
  cv.notify_all();
  return true;
}

// One thread: a job runs when the consumer reaches its place, so nothing is queued, locked or
// ordered by key. Near the root a child runs inside its parent, at once, and outputs go straight
// to the consumer; deeper down the jobs run one after another from a stack of what each made, so
// the depth of the work does not reach the thread's stack.
class SerialRun {
 public:
  SerialRun(const std::function<bool(std::string&)>& consume, const CancellationToken* cancel, Runtime* runtime)
      : consume_(consume), cancel_(cancel), runtime_(runtime) {}

  bool run(OrderedJob root) {
    at_place(root, 0);
    return !interrupted();
  }

 private:
  static constexpr unsigned kNestedJobs = 16;  // jobs running inside one another at most

  struct Slot {
    std::string text;
    OrderedJob job;  // set: a child job's place
  };
  struct Level {
    std::vector<Slot> slots;
    std::size_t next = 0;
  };

  // For a job that runs at its place: all before it has been consumed.
  class Direct final : public OrderedEmitter {
   public:
    Direct(SerialRun& run, unsigned depth) : run_(run), depth_(depth) {}
    void output(std::string text) override { run_.consume(text); }
    void child(OrderedJob job) override { run_.at_place(job, depth_ + 1); }
    bool stopping() const override { return run_.stopping(); }

   private:
    SerialRun& run_;
    unsigned depth_;
  };

  // For a job whose outputs wait for its earlier children.
  class Kept final : public OrderedEmitter {
   public:
    Kept(SerialRun& run, std::vector<Slot>& slots) : run_(run), slots_(slots) {}
    void output(std::string text) override { slots_.push_back(Slot{std::move(text), nullptr}); }
    void child(OrderedJob job) override { slots_.push_back(Slot{{}, std::move(job)}); }
    bool stopping() const override { return run_.stopping(); }

   private:
    SerialRun& run_;
    std::vector<Slot>& slots_;
  };

  void consume(std::string& text) {
    if (!stopping() && !consume_(text)) stopped_ = true;
  }

  void at_place(OrderedJob& job, unsigned depth) {
    if (stopping()) return;
    if (depth < kNestedJobs) {
      Direct emitter(*this, depth);
      job(emitter);
    } else {
      from_stack(job);
    }
  }

  // The job and all below it, one job at a time.
  void from_stack(OrderedJob& root) {
    std::vector<Level> levels;
    auto start = [&](OrderedJob& job) {
      std::vector<Slot> slots;
      Kept emitter(*this, slots);
      job(emitter);
      levels.push_back(Level{std::move(slots), 0});
    };
    start(root);
    while (!levels.empty() && !stopping()) {
      Level& level = levels.back();
      if (level.next == level.slots.size()) {
        levels.pop_back();
        continue;
      }
      Slot& slot = level.slots[level.next++];
      if (slot.job) {
        OrderedJob job = std::move(slot.job);
        start(job);  // the level may move
      } else {
        consume(slot.text);
      }
    }
  }

  bool interrupted() const { return (cancel_ && cancel_->is_cancelled()) || (runtime_ && runtime_->stopping()); }
  bool stopping() const { return stopped_ || interrupted(); }

  const std::function<bool(std::string&)>& consume_;
  const CancellationToken* cancel_;
  Runtime* runtime_;
  bool stopped_ = false;
};

void helper_loop(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->finished) {
    if (!state->run_one(lock)) state->cv.wait(lock, [&] { return state->finished || !state->queue.empty(); });
  }
}

}  // namespace

bool run_ordered(OrderedJob root, const std::function<bool(std::string&)>& consume, OrderedOptions options) {
  const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // Helpers run on the blocking pool of the runtime running the caller (a blocking job's).
  Runtime* const runtime = Runtime::find();
  if (threads == 1) return SerialRun(consume, options.cancel, runtime).run(std::move(root));

  auto state = std::make_shared<State>();
  state->cancel = options.cancel;
  state->runtime = runtime;
  auto root_node = std::make_unique<Node>();
  state->queue.push(Task{root_node.get(), std::move(root)});

  if (Runtime* rt = runtime; rt && !rt->stopping()) {
    for (unsigned i = 1; i < threads; ++i) asio::post(rt->blocking_executor(), [state] { helper_loop(state); });
  }

  auto wait_done = [&](Node& node) {
    std::unique_lock lock(state->mutex);
    while (!node.done.load(std::memory_order_acquire)) {
      // Help rather than wait: the job waited for is the earliest queued one.
      if (!state->run_one(lock)) {
        state->cv.wait(lock, [&] { return node.done.load(std::memory_order_acquire) || !state->queue.empty(); });
      }
    }
  };

  std::vector<std::pair<Node*, std::size_t>> stack{{root_node.get(), 0}};
  while (!stack.empty() && !state->stopping()) {
    auto& [node, index] = stack.back();
    wait_done(*node);
    if (index == node->slots.size()) {
      stack.pop_back();
      if (!stack.empty()) stack.back().first->slots[stack.back().second - 1].child.reset();
      continue;
    }
    Slot& slot = node->slots[index++];
    if (slot.child) {
      stack.emplace_back(slot.child.get(), 0);
    } else if (!consume(slot.text)) {
      state->stop.store(true);
    }
  }

  {
    std::unique_lock lock(state->mutex);
    state->stop.store(true);
    while (!state->queue.empty()) state->queue.pop();
    state->cv.wait(lock, [&] { return state->running == 0; });
    state->finished = true;
  }
  state->cv.notify_all();
  if (state->error) std::rethrow_exception(state->error);
  return !state->interrupted();
}

}  // namespace tolvo::base
