/*
 * Checks the parts that tools are built on: error texts, the registry, the interface's defaults,
 * retry delays, the default call context and the readers of JSON arguments. A minimal tool stands
 * in for real ones, so the registry can be tested by name and description alone. No coroutine is
 * run here: the cases call synchronous members and compare their results directly.
 */
#include "tools/args.hpp"
#include "tools/registry.hpp"
#include "tools/tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace tolvo::tools;

namespace {

// Leaves confirmation level and retry settings to the base class, which is what lets
// DefaultsOfTheInterface read the inherited values. The description doubles as a mark telling two
// tools of the same name apart.
class NamedTool : public Tool {
 public:
  NamedTool(std::string name, std::string desc) : name_(std::move(name)), desc_(std::move(desc)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return desc_; }
  Json parameters_schema() const override {
    return Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
  }
  asio::awaitable<ToolOutput> execute(Json, ToolContext) const override {
    co_return ToolOutput::success(desc_);
  }

 private:
  std::string name_;
  std::string desc_;
};

}  // namespace

TEST(ToolError, DisplayTexts) {
  struct Case {
    ToolError error;
    std::string text;
  } cases[] = {
      {ToolError::tool_not_found("x"), "Tool not found: x"},
      {ToolError::invalid_parameters("pattern is required"), "Invalid parameters: pattern is required"},
      {ToolError::execution_failed("boom"), "Execution failed: boom"},
      {ToolError::timeout(7), "Timeout after 7 seconds"},
      {ToolError::permission_denied("no"), "Permission denied: no"},
      {ToolError::path_confirmation_required("/a/b", "why"), "Path confirmation required: /a/b - why"},
      {ToolError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "IO error: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.what(), c.text);
  // The path and reason must also stay readable as separate values, not only inside the joined
  // display text.
  auto pc = ToolError::path_confirmation_required("/p", "r");
  EXPECT_EQ(pc.kind(), ToolError::Kind::PathConfirmationRequired);
  EXPECT_EQ(pc.path(), "/p");
  EXPECT_EQ(pc.reason(), "r");
}

TEST(ToolRegistry, RegisterReplacesGetIsCaseSensitiveUnregisterReports) {
  ToolRegistry reg;
  EXPECT_TRUE(reg.all_defs().empty());
  reg.register_tool(std::make_shared<NamedTool>("read", "first"));
  reg.register_tool(std::make_shared<NamedTool>("read", "second"));
  reg.register_tool(std::make_shared<NamedTool>("glob", "g"));
  EXPECT_EQ(reg.list_names().size(), 2u);
  ASSERT_TRUE(reg.get("read"));
  EXPECT_EQ(reg.get("read")->description(), "second");
  EXPECT_FALSE(reg.get("Read"));

  // Removing "glob" from the copy must leave the original's entry in place, while the pointer
  // comparison shows that the tools themselves are not cloned.
  ToolRegistry copy = reg;
  EXPECT_TRUE(copy.unregister("glob"));
  EXPECT_FALSE(copy.unregister("glob"));
  EXPECT_FALSE(copy.unregister("nope"));
  EXPECT_TRUE(reg.get("glob")) << "a copy is an independent table";
  EXPECT_EQ(copy.get("read").get(), reg.get("read").get()) << "copies share the tool objects";

  auto defs = reg.all_defs();
  ASSERT_EQ(defs.size(), 2u);
  // Found by name, so the test does not depend on the order in which definitions are listed.
  auto it = std::find_if(defs.begin(), defs.end(), [](const ToolDef& d) { return d.name == "read"; });
  ASSERT_NE(it, defs.end());
  EXPECT_EQ(it->description, "second");
  EXPECT_EQ(it->parameters["type"], "object");
}

TEST(Tool, DefaultsOfTheInterface) {
  NamedTool t("x", "d");
  EXPECT_EQ(t.confirmation_level(Json::object()), ConfirmationLevel::None);
  EXPECT_EQ(t.retry_config(), RetryConfig{});
  EXPECT_EQ(confirmation_level_name(ConfirmationLevel::Dangerous), "Dangerous");
  EXPECT_EQ(static_cast<int>(ConfirmationLevel::Always), 2);
}

TEST(RetryConfig, DelayDoublesWhenExponentialAndSaturates) {
  RetryConfig fixed{1000, 3, false};
  EXPECT_EQ(fixed.delay_before(2).count(), 1000);
  RetryConfig exp{1000, 3, true};
  EXPECT_EQ(exp.delay_before(0).count(), 1000);
  // The exponent is the argument itself: 1000 ms doubled three times is 8000, and doubled zero
  // times stays 1000.
  EXPECT_EQ(exp.delay_before(3).count(), 8000);
  // 1000 doubled 200 times fits no 64-bit count, so a result above zero shows the delay did not
  // wrap or drop to nothing.
  EXPECT_GT(exp.delay_before(200).count(), 0);
}

TEST(ToolContext, DefaultsTakeTheCurrentDirectoryAndNoEnvironment) {
  auto ctx = ToolContext::defaults();
  EXPECT_EQ(ctx.bash_timeout, 120u);
  EXPECT_FALSE(ctx.bash_readonly);
  EXPECT_TRUE(ctx.confirmed_paths.empty());
  EXPECT_FALSE(ctx.working_dir.empty());
  EXPECT_TRUE(ctx.env.empty());
}

TEST(ToolArgs, LenientReaders) {
  auto args = Json::parse(R"({"s":"x","n":5,"neg":-1,"f":5.0,"str":"5","t":true,"ts":"true","one":1})");
  EXPECT_EQ(required_string(args, "s"), "x");
  try {
    required_string(args, "n");
    FAIL();
  } catch (const ToolError& e) {
    // A value of the wrong type is reported in the same words as a missing one.
    EXPECT_STREQ(e.what(), "Invalid parameters: n is required");
  }
  EXPECT_THROW(required_string(Json::array(), "s"), ToolError);
  EXPECT_EQ(optional_u64(args, "n"), 5u);
  // Zero is a present value and must not be confused with an empty optional.
  EXPECT_EQ(optional_u64(Json{{"n", 0}}, "n"), 0u);
  // No conversion is attempted: a negative number, the float 5.0 and the string "5" all read as
  // absent.
  for (auto key : {"neg", "f", "str", "missing"}) EXPECT_FALSE(optional_u64(args, key)) << key;
  EXPECT_TRUE(optional_true(args, "t"));
  for (auto key : {"ts", "one", "missing"}) EXPECT_FALSE(optional_true(args, key)) << key;
  EXPECT_EQ(optional_string(args, "s"), "x");
  EXPECT_FALSE(optional_string(args, "n"));
}
