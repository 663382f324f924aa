// Failure classification and the recovery chosen for it.

#include "agent/reflector.hpp"

#include <gtest/gtest.h>

using namespace tolvo::agent;

namespace {

ToolResult failure(std::string text) { return ToolResult::error("id", std::move(text)); }
ToolResult success() { return ToolResult{"id", "fine", std::nullopt, false}; }

// Records then analyses, as the loop does.
ReflectionResult record_and_analyze(Reflector& r, const ToolResult& result) {
  // Recording comes first so that the counts analyze() looks at include the current failure: the
  // third equal failure is already reported as "repeated 3 times".
  r.record_result(result);
  return r.analyze(result);
}

}  // namespace

// One failure alone decides by its text: the category, the recovery action and, where there is
// one, a suggestion.
TEST(Reflector, FirstFailureByCategory) {
  using A = RecoveryAction;
  struct Case {
    std::string output;
    ErrorCategory category;
    RecoveryAction action;
    std::optional<std::string> suggestion;
  };
  // "file does not exist" and "File does not exist" get the same category and action but different
  // suggestions, so the suggestion depends on letter case where the category does not. The ENOENT
  // text stays Unknown and has no suggestion, although it speaks of a missing file.
  const Case cases[] = {
      {"bash: foo: command not found", ErrorCategory::ToolNotFound, {A::TryAlternative{"Tool not found. Try using a different tool."}},
       "The tool was not found. Check available tools."},
      {"Error: ENOENT: no such file", ErrorCategory::Unknown, {A::TryAlternative{"Execution failed. Try a different approach."}},
       std::nullopt},
      {"Request timed out (connection reset)", ErrorCategory::Timeout, {A::Retry{2, std::chrono::seconds(2)}},
       "Operation timed out. Consider breaking into smaller operations."},
      {"status 429", ErrorCategory::RateLimit, {A::Retry{3, std::chrono::seconds(30)}}, "Rate limited. Wait before retrying."},
      {"maximum context length exceeded", ErrorCategory::ContextLimit,
       {A::CompressContext{"Context limit exceeded. Attempting to compress context..."}},
       "Context too large. Summarize or trim earlier messages."},
      {"Permission denied: /root", ErrorCategory::PermissionDenied,
       {A::ContinueWithWarning{"Permission denied. Operation requires elevated privileges."}},
       "Permission denied. Check file permissions or credentials."},
      {"file does not exist", ErrorCategory::NotFound,
       {A::TryAlternative{"Resource not found. Check the path or try alternative resources."}},
       "File not found. Verify the path exists."},
      {"File does not exist", ErrorCategory::NotFound,
       {A::TryAlternative{"Resource not found. Check the path or try alternative resources."}},
       "Resource not found. Check the path or identifier."},
      {"invalid argument", ErrorCategory::InvalidInput,
       {A::TryAlternative{"Invalid input. Review parameters and try with corrected values."}},
       "Invalid input. Review the parameters and try again."},
      {"network unreachable", ErrorCategory::Network, {A::Retry{3, std::chrono::seconds(1)}},
       "Network error. Check connectivity and retry."},
  };
  for (const auto& c : cases) {
    // A new Reflector for each case keeps earlier failures out of the counts, which would
    // otherwise change the action.
    Reflector r;
    auto result = record_and_analyze(r, failure(c.output));
    EXPECT_EQ(result.category, c.category) << c.output;
    EXPECT_EQ(result.action, c.action) << c.output;
    EXPECT_EQ(result.suggestion, c.suggestion) << c.output;
    EXPECT_FALSE(result.success);
  }
}

// The success is analysed without being recorded, so four consecutive failures still stand at that
// moment, and the answer must be Continue all the same.
TEST(Reflector, SuccessContinues) {
  Reflector r;
  // The texts x0 to x3 differ, so no single pattern builds up a count.
  for (int i = 0; i < 4; ++i) r.record_result(failure(std::string("x").append(std::to_string(i))));
  auto result = r.analyze(success());
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.action, RecoveryAction{RecoveryAction::Continue{}});
  EXPECT_FALSE(result.category.has_value());
}

// Two counters are at work: one for failures in a row and one for each error pattern. Whichever
// reaches its limit first ends the run.
TEST(Reflector, RepeatsAndConsecutiveFailures) {
  {
    Reflector r;
    record_and_analyze(r, failure("Error: ENOENT: no such file"));
    auto second = record_and_analyze(r, failure("Error: ENOENT: no such file"));
    // The second equal failure warns and quotes the error with its original letter case, not the
    // lowered pattern.
    EXPECT_EQ(second.action, RecoveryAction{RecoveryAction::ContinueWithWarning{"Multiple execution errors: Error: ENOENT: no such file"}});
    auto third = record_and_analyze(r, failure("Error: ENOENT: no such file"));
    EXPECT_EQ(third.action, RecoveryAction{RecoveryAction::Abort{"Same error repeated 3 times"}});
  }
  {
    // A test failure needs ten repeats, so five consecutive failures stop it first.
    Reflector r;
    ReflectionResult last;
    // The fifth round brings the consecutive count to its limit while the pattern stands at 5 of
    // 10.
    for (int i = 0; i < 5; ++i) last = record_and_analyze(r, failure("test suite failed"));
    EXPECT_EQ(last.action, RecoveryAction{RecoveryAction::Abort{"Too many consecutive failures"}});
  }
  {
    // A success resets the consecutive count but not the pattern counts.
    Reflector r;
    record_and_analyze(r, failure("boom on port 8080"));
    record_and_analyze(r, failure("boom on port 8080"));
    r.record_result(success());
    EXPECT_EQ(r.consecutive_failures(), 0u);
    // The pattern reaches 3 here while only one failure has occurred since the success, so the
    // abort can come only from the pattern count.
    auto again = record_and_analyze(r, failure("boom on port 8080"));
    EXPECT_EQ(again.action, RecoveryAction{RecoveryAction::Abort{"Same error repeated 3 times"}});
  }
}

// Failures count as equal when their patterns are equal, so details that change from run to run
// are smoothed out: letters are lowered and long digit runs become N.
TEST(Reflector, ExtractPattern) {
  // 8080, 2024 and 12345 are replaced, while 7 and 808 stay. Of several lines, the one that tells
  // of the failure is taken, not simply the first. The length is cut to 500 characters, not bytes:
  // the two-byte É counts as one, which leaves room for 499 letters b.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Error: file /tmp/x12345.txt not found at line 7", "error: file /tmp/xN.txt not found at line 7"},
      {"first line\r\nsecond FAILED at 2024\r\n", "second failed at N"},
      {"port 8080 line 808", "port N line 808"},
      {std::string(600, 'A'), std::string(500, 'a')},
      {"\xC3\x89" + std::string(600, 'b'), "\xC3\xA9" + std::string(499, 'b')},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Reflector::extract_pattern(text), expected) << text;
}

// A word for failure is not enough by itself, and neither is the word "test". "Test Failed" has
// both in mixed case and counts, and "assert error" counts without naming a test.
TEST(Reflector, IsTestFailure) {
  EXPECT_TRUE(Reflector::is_test_failure("Test Failed"));
  EXPECT_TRUE(Reflector::is_test_failure("assert error"));
  EXPECT_FALSE(Reflector::is_test_failure("test passed"));
  EXPECT_FALSE(Reflector::is_test_failure("failed to compile"));
}
