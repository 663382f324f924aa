/*
 * Gives tools their shared pieces: level names, retry delays, error values, a starting context and
 * base answers to per-tool questions. Each error factory fills just the fields its kind uses, and
 * the constructor builds the display text from them once. Delays saturate instead of overflowing,
 * and a failed working directory lookup is not reported.
 */
#include "tools/tool.hpp"

#include <unistd.h>

#include <limits>


namespace tolvo::tools {

std::string_view confirmation_level_name(ConfirmationLevel level) {
  switch (level) {
    case ConfirmationLevel::None: return "None";
    case ConfirmationLevel::Once: return "Once";
    case ConfirmationLevel::Always: return "Always";
    case ConfirmationLevel::Dangerous: return "Dangerous";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "None";
}

// Doubles the base once per attempt, counted from 0: a base of 500 gives 500, 1000, 2000, then
// 4000 for attempt 3. Without `exponential` each attempt waits the base, and a zero base stays
// zero.
std::chrono::milliseconds RetryConfig::delay_before(std::uint32_t attempt) const {
  using Rep = std::chrono::milliseconds::rep;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  std::uint64_t ms = base_delay_ms;
  if (exponential && ms != 0) {
    // Tests before shifting, since lost high bits could not be seen afterwards: the result stays
    // below 2^63 only if no bit of `ms` stands at 63 - attempt or higher. Checking `attempt >= 63`
    // first keeps that subtraction from wrapping.
    if (attempt >= 63 || (ms >> (63 - attempt)) != 0) {
      ms = kMax;
    } else {
      ms <<= attempt;
    }
  }
  // Also covers a constant delay, which skipped the test above.
  if (ms > kMax) ms = kMax;
  return std::chrono::milliseconds(static_cast<Rep>(ms));
}

ToolError::ToolError(Kind kind, std::string text, std::string reason, std::uint64_t seconds)
    : kind_(kind), text_(std::move(text)), reason_(std::move(reason)), seconds_(seconds) {
  // Reads the members, as the parameters have been moved from.
  switch (kind_) {
    case Kind::ToolNotFound: display_ = "Tool not found: " + text_; break;
    case Kind::InvalidParameters: display_ = "Invalid parameters: " + text_; break;
    case Kind::ExecutionFailed: display_ = "Execution failed: " + text_; break;
    case Kind::Timeout: display_ = "Timeout after " + std::to_string(seconds_) + " seconds"; break;
    case Kind::PermissionDenied: display_ = "Permission denied: " + text_; break;
    case Kind::PathConfirmationRequired:
      display_ = "Path confirmation required: " + text_ + " - " + reason_;
      break;
    case Kind::Io: display_ = "IO error: " + text_; break;
  }
}

ToolError ToolError::tool_not_found(std::string name) {
  return ToolError(Kind::ToolNotFound, std::move(name), {}, 0);
}
ToolError ToolError::invalid_parameters(std::string text) {
  return ToolError(Kind::InvalidParameters, std::move(text), {}, 0);
}
ToolError ToolError::execution_failed(std::string text) {
  return ToolError(Kind::ExecutionFailed, std::move(text), {}, 0);
}
ToolError ToolError::timeout(std::uint64_t seconds) { return ToolError(Kind::Timeout, {}, {}, seconds); }
ToolError ToolError::permission_denied(std::string text) {
  return ToolError(Kind::PermissionDenied, std::move(text), {}, 0);
}
ToolError ToolError::path_confirmation_required(std::string path, std::string reason) {
  return ToolError(Kind::PathConfirmationRequired, std::move(path), std::move(reason), 0);
}
// Keeps only the message; the code itself is dropped.
ToolError ToolError::io(std::error_code ec) { return ToolError(Kind::Io, ec.message(), {}, 0); }
ToolError ToolError::io(std::string os_error_text) {
  return ToolError(Kind::Io, std::move(os_error_text), {}, 0);
}

ToolContext ToolContext::defaults() {
  ToolContext ctx;
  std::error_code ec;
  // The error_code overload reports failure without throwing; `working_dir` then keeps its initial
  // value.
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) ctx.working_dir = std::move(cwd);
  return ctx;
}

ConfirmationLevel Tool::confirmation_level(const Json&) const { return ConfirmationLevel::None; }

RetryConfig Tool::retry_config() const { return {}; }

ToolDef Tool::to_def() const { return ToolDef{name(), description(), parameters_schema()}; }

}  // namespace tolvo::tools
