// The whole analysis run against the fake model server, with the real read-only tools over a
// fixture project.

#include "agent/project_analyzer.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/task_scope.hpp"
#include "llm/anthropic_provider.hpp"
#include "project_test_support.hpp"
#include "support/fake_model_server.hpp"
#include "support/growing_limit.hpp"
#include "tools/builtin/bash.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/builtin/grep.hpp"
#include "tools/builtin/read.hpp"
#include "tools/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace {

using namespace tolvo::agent;
using tolvo::base::Json;
using tolvo::test::FakeModelServer;
using tolvo::test::ReplyScript;
using tolvo::test::ScriptBlock;
using tolvo::test::ScriptedResponse;
using project_test::fixture;

// Runs the analyzer from end to end: scripted model replies go in, the tools run on fixture
// folders, and the tests look at the resulting analysis and at the requests the server received. A
// test queues its replies first, since each model turn uses up one of them, then calls analyze,
// which blocks until the run is over. The cases cover a normal run, a refused path, a failing
// model, both run limits and an empty reply.
ScriptedResponse reply(std::vector<ScriptBlock> blocks) {
  ReplyScript s;
  s.blocks = std::move(blocks);
  return ScriptedResponse::anthropic(s);
}

// Bash is registered every time so that the tests can see it is not offered to the model. Leaving
// out grep shows that the offered tools also depend on what is registered.
std::shared_ptr<tolvo::tools::ToolRegistry> registry(bool with_grep = true) {
  auto r = std::make_shared<tolvo::tools::ToolRegistry>();
  r->register_tool(std::make_shared<tolvo::tools::ReadTool>());
  r->register_tool(std::make_shared<tolvo::tools::GlobTool>());
  if (with_grep) r->register_tool(std::make_shared<tolvo::tools::GrepTool>());
  r->register_tool(std::make_shared<tolvo::tools::BashTool>());
  return r;
}

// Sorted, so the tests do not depend on the order in which the request lists its tools.
std::vector<std::string> tool_names(const std::string& body) {
  std::vector<std::string> names;
  Json request = tolvo::base::parse_json(body);
  for (const auto& t : request["tools"]) names.push_back(t["name"]);
  std::sort(names.begin(), names.end());
  return names;
}

class ProjectAnalyze : public ::testing::Test {
 protected:
  tolvo::base::Runtime rt{2, 2};
  FakeModelServer server;

  // Points a real provider at the fake server and blocks until the analysis returns or throws. The
  // scope is passed in so that leftover work can be detected afterwards.
  ProjectAnalysis analyze(const std::filesystem::path& dir, std::shared_ptr<tolvo::tools::ToolRegistry> tools,
                          std::uint64_t max_duration_secs = 300) {
    auto provider = std::make_shared<tolvo::llm::AnthropicProvider>(
        tolvo::llm::AnthropicProvider("test-key").with_base_url(server.base_url()));
    auto analyzer = std::make_shared<ProjectAnalyzer>(dir, "claude-test", provider, std::move(tools));
    analyzer->set_max_duration_for_testing(max_duration_secs);
    // Everything the run started has ended once the analysis is done (or has failed).
    auto scope = std::make_shared<tolvo::base::TaskScope>();
    // The wait sits in a destructor because run may throw: it then happens on both ways out,
    // before the analyzer and the scope are released here.
    struct AwaitScope {
      std::shared_ptr<tolvo::base::TaskScope> scope;
      ~AwaitScope() { EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60))) << "the analysis left work behind"; }
    } await_scope{scope};
    return project_test::run(
        rt, [analyzer, scope]() -> asio::awaitable<ProjectAnalysis> { co_return co_await analyzer->analyze(scope); });
  }
  // Returns the message of a ProjectError, or an empty text if the analysis succeeds. Other
  // exceptions pass through and fail the test.
  std::string failure(const std::filesystem::path& dir) {
    try {
      analyze(dir, registry());
    } catch (const ProjectError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(ProjectAnalyze, ExploresWithReadOnlyToolsAndParsesTheJoinedText) {
  // Two turns: the first asks for a tool, so its result must be sent back; the second has no tool
  // call and ends the run. The description is split into "A shop" and " backend." and must come
  // out as one sentence.
  server.enqueue(reply({ScriptBlock::text({"Let me look. "}),
                        ScriptBlock::tool_use("t1", "glob", {R"({"pattern":"**/*.go"})"})}));
  server.enqueue(reply({ScriptBlock::text({"## Project Name and Description\nA shop", " backend.\n\n",
                                           "## Technology Stack\n- Go\n\n## Common Commands\n# Test\ngo test ./...\n\n## Important Notes\n- n\n"})}));
  std::vector<std::string> logs;
  std::mutex m;
  // The sink holds references to the two locals above, so it has to be replaced before they go out
  // of scope. The lock allows for records arriving from the runtime's threads.
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    std::lock_guard lock(m);
    if (r.target == "tolvo_agent::project_analyzer") logs.emplace_back(r.message);
  });
  ProjectAnalysis a = analyze(fixture("go_module"), registry());
  tolvo::base::set_log_sink({});

  EXPECT_EQ(a.name, "go_module");
  EXPECT_EQ(a.description, "A shop backend.");
  EXPECT_EQ(a.tech_stack, std::vector<std::string>{"Go"});
  // The "# Test" line above the command supplies both its name and its description.
  EXPECT_EQ(a.commands, (std::vector<Command>{{"Test", "go test ./...", "Test"}}));
  EXPECT_EQ(a.project_type, ProjectType::Go);
  EXPECT_EQ(std::get<GoAnalysis>(a.specialized).module, "example.com/shop");
  EXPECT_EQ(logs, std::vector<std::string>{"Detected project type: Go"});

  auto requests = server.requests();
  // Stops the test here if a request is missing, as the lines below index both.
  ASSERT_EQ(requests.size(), 2u);
  Json first = tolvo::base::parse_json(requests[0].body);
  EXPECT_EQ(first["model"], "claude-test");
  EXPECT_EQ(first["max_tokens"], 8192);
  // The analyzer uses its own temperature, not the 0.7 that AgentConfig defaults to.
  EXPECT_DOUBLE_EQ(first["temperature"].get<double>(), 0.3);
  EXPECT_EQ(tool_names(requests[0].body), (std::vector<std::string>{"glob", "grep", "read"}));
  EXPECT_NE(first.dump().find("# Project Analyzer"), std::string::npos);
  // Message content may be a plain string or a list of blocks; either form is accepted.
  std::string user = first["messages"][0]["content"].is_string() ? first["messages"][0]["content"].get<std::string>()
                                                                  : first["messages"][0]["content"][0]["text"].get<std::string>();
  // Building the prompt needs neither provider nor tools, so both can be null here. The text sent
  // must equal what this call returns.
  EXPECT_EQ(user, ProjectAnalyzer(fixture("go_module"), "m", nullptr, nullptr).build_analysis_prompt(ProjectType::Go));
  // The glob result went back to the model: the fixture's Go files.
  EXPECT_NE(requests[1].body.find("main.go"), std::string::npos);
}

TEST_F(ProjectAnalyze, PathsOutsideTheProjectAreRefusedWithoutAsking) {
  server.enqueue(reply({ScriptBlock::tool_use("t1", "read", {R"({"path":"/etc/hostname"})"})}));
  // The refusal does not end the run: it goes back to the model as a tool result marked as an
  // error, and this reply still supplies the description.
  server.enqueue(reply({ScriptBlock::text({"Description: done"})}));
  ProjectAnalysis a = analyze(fixture("mixed"), registry(false));
  EXPECT_EQ(a.description, "done");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(tool_names(requests[0].body), (std::vector<std::string>{"glob", "read"}));
  EXPECT_NE(requests[1].body.find("/etc/hostname"), std::string::npos);
  EXPECT_NE(requests[1].body.find("\"is_error\":true"), std::string::npos);
}

TEST_F(ProjectAnalyze, ModelFailureFailsTheAnalysis) {
  // This first turn holds a usable description, but when a later turn fails the whole analysis
  // must fail. Reaching a limit is different: there the text so far is kept.
  server.enqueue(reply({ScriptBlock::text({"## Description\nnever used"}), ScriptBlock::tool_use("t1", "glob", {R"({"pattern":"*"})"})}));
  // Nothing more is scripted: the second turn gets an error status.
  std::string text = failure(fixture("node_npm"));
  EXPECT_TRUE(text.starts_with("Analysis error: ")) << text;
  EXPECT_NE(text.find("no scripted response"), std::string::npos) << text;
}

TEST_F(ProjectAnalyze, IterationLimitStillYieldsTheTextSoFar) {
  // Every reply asks for another tool, so the run can end only at its own limit, which the request
  // count below fixes at 30. Each pattern is different, so no call repeats an earlier one.
  for (int i = 0; i < 30; ++i) {
    std::string n = std::to_string(i);
    std::string input = R"({"pattern":"p)" + n + R"("})";
    std::string id = "t";
    id += n;
    server.enqueue(reply({ScriptBlock::text({i == 0 ? "## Architecture\nLayers." : " more"}),
                          ScriptBlock::tool_use(id, "glob", {input})}));
  }
  ProjectAnalysis a = analyze(fixture("rust_package"), registry());
  EXPECT_EQ(server.request_count(), 30u);
  // The texts of the turns are joined with nothing in between: "Layers." and " more" give "Layers.
  // more".
  EXPECT_TRUE(a.architecture.starts_with("Layers. more more")) << a.architecture;
  EXPECT_EQ(a.commands.size(), 4u);  // the Rust defaults
}

// The run's total limit covers a reply that stalls mid-stream (the per-request time-out only
// covers the wait for its head): at the limit the run stops, the connection is closed and the
// text so far is analysed.
TEST_F(ProjectAnalyze, AReplyStallingMidStreamEndsAtTheRunsLimitWithTheTextSoFar) {
  const std::string text = "## Project Name and Description\nHalf a description.\n\n## Architecture\nLay";
  ReplyScript script;
  script.blocks = {ScriptBlock::text({text, "ers never sent"})};
  ScriptedResponse stalled = ScriptedResponse::anthropic(script);
  // Cuts the body where the second part's text starts, so the client has received everything up to
  // "Lay" and then waits.
  stalled.stall_after(stalled.body.find("ers never sent"), true);
  // Answers every request the same way, since the attempts below may need more than one; a queued
  // reply would be used up by the first.
  server.respond_with([stalled](const auto&) { return stalled; });
  // The limit counts from the start: one that passes before the text is out is tried again, longer.
  EXPECT_TRUE(tolvo::test::within_growing_limit(std::chrono::seconds(1), [&](std::chrono::seconds limit) {
    // The attempts share one server, so requests are counted from here. A short limit may pass
    // before the request is even sent, which is why none or one is accepted until the text is
    // known to have arrived.
    const std::size_t before = server.request_count();
    ProjectAnalysis a = analyze(fixture("rust_package"), registry(), static_cast<std::uint64_t>(limit.count()));
    EXPECT_LE(server.request_count(), before + 1);
    if (a.architecture != "Lay") return false;
    EXPECT_EQ(a.description, "Half a description.");
    EXPECT_EQ(server.request_count(), before + 1);
    EXPECT_TRUE(server.wait_for_client_gone(std::chrono::seconds(10)));
    return true;
  }));
}

TEST_F(ProjectAnalyze, EmptyReplyGivesTheDefaults) {
  // A reply without blocks leaves nothing to parse: description and commands fall back to
  // defaults, while the package name still comes from the manifest.
  server.enqueue(reply({}));
  ProjectAnalysis a = analyze(fixture("python_pyproject"), registry());
  EXPECT_EQ(a.description, "A software project.");
  EXPECT_EQ(a.commands.size(), 3u);
  EXPECT_EQ(std::get<PythonAnalysis>(a.specialized).name, "svc");
}

}  // namespace
