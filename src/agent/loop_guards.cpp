/*
 * Decides when the agent loop must stop, turns a call's JSON input into one canonical text, and
 * judges from a command and its output whether a test run passed. The checks keep no state between
 * calls: results depend on the arguments alone, except that the shorter check_loop_protection
 * reads the steady clock.
 */
#include "agent/loop_guards.hpp"

#include "base/unicode.hpp"

#include <array>
#include <string_view>

namespace tolvo::agent {

// The first limit that is hit decides the error, so a cancelled run reports the abort even when it
// is also out of time. Both limits are inclusive: with max_iterations 50, iteration 50 passes and
// 51 stops; with 60 seconds allowed, 60.9 is cut to 60 and passes, 61 stops.
std::optional<AgentError> check_loop_protection(const LoopProtectionConfig& config, std::uint64_t iteration,
                                                std::chrono::steady_clock::time_point start,
                                                const base::CancellationToken& token,
                                                std::chrono::steady_clock::time_point now) {
  if (token.is_cancelled()) return AgentError::aborted();
  if (iteration > config.max_iterations) return AgentError::max_iterations(config.max_iterations);
  // A now before start counts as zero; a negative count would turn into a huge unsigned number
  // below and time out at once.
  auto elapsed = now > start ? std::chrono::duration_cast<std::chrono::seconds>(now - start).count() : 0;
  if (static_cast<std::uint64_t>(elapsed) > config.max_duration_secs) {
    return AgentError::timeout(config.max_duration_secs);
  }
  return std::nullopt;
}

std::optional<AgentError> check_loop_protection(const LoopProtectionConfig& config, std::uint64_t iteration,
                                                std::chrono::steady_clock::time_point start,
                                                const base::CancellationToken& token) {
  return check_loop_protection(config, iteration, start, token, std::chrono::steady_clock::now());
}

namespace {

// Iterative so that a deeply nested input from the model cannot exhaust the stack.
void append_normalized(std::string& out, const base::Json& root) {
  // One open object or array: the container, its next child to write, and whether a comma is due.
  // The pointer refers into the caller's tree, which must stay unchanged during the walk.
  struct Frame {
    const base::Json* value;
    base::Json::const_iterator it;
    bool first = true;
  };
  std::vector<Frame> stack;
  auto open = [&](const base::Json& v) {
    if (v.is_object()) {
      out += '{';
      stack.push_back({&v, v.begin()});
    } else if (v.is_array()) {
      out += '[';
      stack.push_back({&v, v.begin()});
    } else {
      // Invalid UTF-8 is replaced here; the default handler would throw.
      out += v.dump(-1, ' ', false, base::Json::error_handler_t::replace);
    }
  };
  open(root);
  while (!stack.empty()) {
    auto& f = stack.back();
    if (f.it == f.value->end()) {
      out += f.value->is_object() ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (!f.first) out += ',';
    f.first = false;
    // std::map keys: already in ascending byte order.
    if (f.value->is_object()) {
      out += f.it.key();
      out += ':';
    }
    const base::Json& child = *f.it;
    // Step on before opening the child, so this frame resumes at the next sibling. The child
    // reference points into the tree, not the stack, and survives a reallocation.
    ++f.it;
    open(child);  // may grow the stack: `f` is not used after this
  }
}

constexpr std::array<std::string_view, 10> kTestCommands = {"npm test", "npm run test", "yarn test", "pnpm test",
                                                             "cargo test", "pytest", "go test", "jest",
                                                             "vitest", "node --test"};

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

// For example, {"b": [1, 2], "a": "x"} becomes {a:"x",b:[1,2]}, so two inputs that differ only in
// key order or spacing give the same text.
std::string normalize_json(const base::Json& value) {
  std::string out;
  append_normalized(out, value);
  return out;
}

bool is_test_command_success(const base::Json& input, std::string_view output) {
  std::string_view command;
  if (input.is_object()) {
    auto it = input.find("command");
    // Views the string inside the input without copying. A missing or non-text command stays empty
    // and matches no test command.
    if (it != input.end() && it->is_string()) command = it->get_ref<const std::string&>();
  }
  bool is_test = false;
  for (auto t : kTestCommands) {
    if (has(command, t)) {
      is_test = true;
      break;
    }
  }
  if (!is_test) return false;
  std::string lower = base::to_lower(output);
  bool passed = has(output, "Exit code: 0") || has(output, "exit code: 0") || has(lower, "all tests passed") ||
                has(lower, "tests passed") || (has(lower, "# pass") && !has(lower, "# fail 1"));
  bool failed = has(output, "Exit code: 1") || has(output, "exit code: 1") || has(lower, "failed") ||
                has(lower, "failure") || has(lower, "error:") || has(lower, "# fail 1") || has(lower, "not ok");
  // A failure marker outweighs a pass marker: "Exit code: 0" beside "error:" gives false. Output
  // with neither gives false too.
  return passed && !failed;
}

}  // namespace tolvo::agent
