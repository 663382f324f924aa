/*
 * Classifies a failed tool call by substring tests on its lower-cased text and picks a recovery
 * from that category and the running counts. record_result updates the counts and analyze only
 * reads them, so a failure must be recorded first if it is to count towards its own verdict.
 * Recording and lookup both reduce the text with extract_pattern, which makes their keys agree. A
 * success ends the failure streak but leaves the pattern counts as they are.
 */
#include "agent/reflector.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

#include <initializer_list>

namespace tolvo::agent {

namespace {

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (has(text, w)) return true;
  }
  return false;
}

// Expects lower-cased text. The groups are tested in order and the first match wins, so moving one
// changes results: "connection timed out" is a Timeout, because that group is tested before
// Network.
ErrorCategory categorize(std::string_view lower) {
  if (has_any(lower, {"not found", "does not exist"})) {
    // Looks for the word anywhere in the message: "command not found" gives ToolNotFound, "key not
    // found" gives NotFound.
    if (has(lower, "tool") || has(lower, "command")) return ErrorCategory::ToolNotFound;
    return ErrorCategory::NotFound;
  }
  if (has_any(lower, {"permission denied", "access denied", "unauthorized"})) return ErrorCategory::PermissionDenied;
  if (has_any(lower, {"invalid", "missing required", "bad request"})) return ErrorCategory::InvalidInput;
  if (has_any(lower, {"timeout", "timed out"})) return ErrorCategory::Timeout;
  if (has_any(lower, {"rate limit", "too many requests", "429"})) return ErrorCategory::RateLimit;
  if (has_any(lower, {"network", "connection", "dns"})) return ErrorCategory::Network;
  if (has_any(lower, {"context", "token limit", "overflow"})) return ErrorCategory::ContextLimit;
  return ErrorCategory::Unknown;
}

}  // namespace

void Reflector::record_result(const ToolResult& result) {
  ++total_calls_;
  ++tool_calls_["unknown"];
  if (result.is_error) {
    ++total_failures_;
    ++consecutive_failures_;
    ++tool_failures_["unknown"];
    // Failures with empty content share the empty pattern, so they too can add up to a repetition.
    ++error_patterns_[extract_pattern(result.content)];
  } else {
    consecutive_failures_ = 0;
  }
}

// Works in two steps: pick the line that names the failure, then cut and normalise it, so that two
// reports of the same error give the same key.
std::string Reflector::extract_pattern(std::string_view text) {
  if (text.empty()) return {};
  std::string_view chosen;
  bool found = false;
  std::string_view first;
  bool have_first = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    bool last = nl == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (last && line.empty()) break;  // a final line break opens no line
    if (!have_first) {
      first = line;
      have_first = true;
    }
    // Only the first 500 characters of a line are ever kept, but the marker may sit anywhere.
    std::string lower = base::to_lower(line);
    // The first line with a marker wins and ends the search. The test runs on a lowered copy, but
    // the original line is kept, because the cut below counts its characters.
    if (has(lower, "error:") || has(lower, "error[") || has(lower, "failed")) {
      chosen = line;
      found = true;
      break;
    }
    if (last) break;
    pos = nl + 1;
  }
  // No line had a marker, so the first line stands for the failure, even when it is blank.
  if (!found) chosen = first;
  // At most 500 characters.
  std::size_t chars = 0, cut = 0;
  // Each round takes one lead byte and the UTF-8 continuation bytes (10xxxxxx) after it, so the
  // cut never falls inside a character and the limit counts characters, not bytes.
  while (cut < chosen.size() && chars < 500) {
    ++cut;
    while (cut < chosen.size() && (static_cast<unsigned char>(chosen[cut]) & 0xC0) == 0x80) ++cut;
    ++chars;
  }
  std::string lower = base::to_lower(chosen.substr(0, cut));
  std::string out;
  out.reserve(lower.size());
  // The header has no increment: each branch must move i forward itself, or the loop would not
  // end.
  for (std::size_t i = 0; i < lower.size();) {
    std::size_t j = i;
    while (j < lower.size() && lower[j] >= '0' && lower[j] <= '9') ++j;
    if (j - i >= 4) {
      out += 'N';
      i = j;
    } else if (j > i) {
      out.append(lower, i, j - i);
      i = j;
    } else {
      out += lower[i++];
    }
  }
  return out;
}

// Needs a word from both groups, anywhere in the text and in either order: "2 tests failed"
// qualifies, "build failed" does not.
bool Reflector::is_test_failure(std::string_view text) {
  std::string lower = base::to_lower(text);
  return has_any(lower, {"test", "spec", "assert"}) && has_any(lower, {"failed", "failure", "error"});
}

// A pattern that was never recorded is not repeating, even with a threshold of 0.
bool Reflector::is_pattern_repeating(std::string_view text, std::uint64_t threshold) const {
  auto it = error_patterns_.find(extract_pattern(text));
  return it != error_patterns_.end() && it->second >= threshold;
}

// Changes no counts, so asking twice about the same result gives the same answer. A success
// returns early with no category and no suggestion.
ReflectionResult Reflector::analyze(const ToolResult& result) const {
  ReflectionResult out;
  if (!result.is_error) {
    out.action.value = RecoveryAction::Continue{};
    out.success = true;
    return out;
  }
  const std::string lower = base::to_lower(result.content);
  const ErrorCategory category = categorize(lower);
  switch (category) {
    case ErrorCategory::ToolNotFound: out.suggestion = "The tool was not found. Check available tools."; break;
    case ErrorCategory::InvalidInput: out.suggestion = "Invalid input. Review the parameters and try again."; break;
    case ErrorCategory::PermissionDenied:
      out.suggestion = "Permission denied. Check file permissions or credentials.";
      break;
    case ErrorCategory::NotFound:
      out.suggestion = has(result.content, "file") ? "File not found. Verify the path exists."
                                                   : "Resource not found. Check the path or identifier.";
      break;
    case ErrorCategory::Network:
      out.suggestion = "Network error. Check connectivity and retry.";
      // The delays set in this switch (1, 2 and 30 seconds) equal those of the Retry actions below
      // and have to be changed together with them. The value stays set even when the action turns
      // out to be Abort.
      out.retry_delay_secs = 1;
      break;
    case ErrorCategory::Timeout:
      out.suggestion = "Operation timed out. Consider breaking into smaller operations.";
      out.retry_delay_secs = 2;
      break;
    case ErrorCategory::RateLimit:
      out.suggestion = "Rate limited. Wait before retrying.";
      out.retry_delay_secs = 30;
      break;
    case ErrorCategory::ContextLimit: out.suggestion = "Context too large. Summarize or trim earlier messages."; break;
    case ErrorCategory::Unknown: break;
  }

  const bool test_failure = is_test_failure(result.content);
  // Test failures have a limit of their own; the exploration run, for one, allows 10 repeats for
  // them and 3 for other errors.
  const std::uint64_t threshold = test_failure ? config_.test_repeat_threshold : config_.repeat_threshold;
  using A = RecoveryAction;
  // Tested before the streak, so when both limits are reached the reason names the repetition.
  // Successes in between do not help: with a threshold of 3, the third recorded occurrence aborts
  // however far apart they were.
  if (is_pattern_repeating(result.content, threshold)) {
    out.action.value = A::Abort{std::string("Same ") + (test_failure ? "test failure pattern" : "error") +
                                " repeated " + std::to_string(threshold) + " times"};
  } else if (consecutive_failures_ >= config_.max_consecutive_failures) {
    out.action.value = A::Abort{"Too many consecutive failures"};
  } else {
    switch (category) {
      case ErrorCategory::ToolNotFound:
        out.action.value = A::TryAlternative{"Tool not found. Try using a different tool."};
        break;
      case ErrorCategory::InvalidInput:
        out.action.value = A::TryAlternative{"Invalid input. Review parameters and try with corrected values."};
        break;
      case ErrorCategory::PermissionDenied:
        out.action.value = A::ContinueWithWarning{"Permission denied. Operation requires elevated privileges."};
        break;
      case ErrorCategory::NotFound:
        out.action.value = A::TryAlternative{"Resource not found. Check the path or try alternative resources."};
        break;
      case ErrorCategory::Network: out.action.value = A::Retry{3, std::chrono::seconds(1)}; break;
      case ErrorCategory::Timeout: out.action.value = A::Retry{2, std::chrono::seconds(2)}; break;
      case ErrorCategory::RateLimit: out.action.value = A::Retry{3, std::chrono::seconds(30)}; break;
      case ErrorCategory::ContextLimit:
        out.action.value = A::CompressContext{"Context limit exceeded. Attempting to compress context..."};
        break;
      case ErrorCategory::Unknown:
        // The streak is 1 for a first failure that was recorded, or 0 if nothing was. From the
        // second in a row on, the full error text is passed along as a warning.
        if (consecutive_failures_ <= 1) {
          out.action.value = A::TryAlternative{"Execution failed. Try a different approach."};
        } else {
          out.action.value = A::ContinueWithWarning{"Multiple execution errors: " + result.content};
        }
        break;
    }
  }
  out.success = false;
  // Depends on the category alone, so it can be true together with an Abort; the action decides
  // what happens next.
  out.transient = category == ErrorCategory::Network || category == ErrorCategory::Timeout ||
                  category == ErrorCategory::RateLimit;
  out.category = category;
  return out;
}

}  // namespace tolvo::agent
