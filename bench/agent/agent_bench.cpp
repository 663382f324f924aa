// The agent loop's own cost against the request serialisation every real turn needs.
//
// BM_AgentRun: one run of 200 iterations; each turn the provider builds the Anthropic request
// body of the conversation (as the client would, without sending it) and answers at once with a
// call of a tool that does nothing; the conversation grows to 401 messages.
// BM_RequestBodies: the same 200 request bodies built alone.
// Before timing, both sides build their bodies once and must agree byte for byte; with
// --check-bodies the program does only that (the test suite runs it, so a drift between the
// sides fails there, not here).
// Prints, last, "agent_overhead_ratio <x>": run / bodies, the median over pairs timed back to
// back (the table above it shows each side's repetitions).
// The run gets a runtime of one worker: the figure is the work the loop adds, not the latency of
// waking other threads, which swamps it on a loaded machine (and is nothing next to a real
// model turn).

#include "agent/core_agent.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "llm/anthropic_request.hpp"
#include "llm/default_model.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tolvo::base::Json;
namespace llm = tolvo::llm;
namespace agent = tolvo::agent;
namespace tools = tolvo::tools;

constexpr int kTurns = 200;

tolvo::base::Runtime* g_runtime = nullptr;
std::atomic<std::size_t> g_sink{0};
std::vector<std::string>* g_bodies = nullptr;  // set: every body built is kept here

void built(std::string body) {
  g_sink += body.size();
  if (g_bodies) g_bodies->push_back(std::move(body));
}

Json call_input(int turn) { return Json{{"file_path", "src/module_" + std::to_string(turn) + ".rs"}, {"limit", 200}}; }

std::string tool_output(int turn) {
  std::string out;
  for (int line = 1; line <= 8; ++line) {
    out += std::to_string(line) + "\tfn handler_" + std::to_string(turn) + "_" + std::to_string(line) +
           "(input: &str) -> Result<(), Error> { todo!() }\n";
  }
  return out;
}

std::vector<llm::ToolDef> tool_defs() {
  return {{"noop", "Does nothing, at once.", Json{{"type", "object"}, {"properties", {{"file_path", {{"type", "string"}}}}}}}};
}

// Answers every turn with a call of "noop" after building the request body, and with a short
// text once the turns are used up.
class SerialisingProvider : public llm::LlmProvider {
 public:
  std::string id() const override { return "anthropic"; }
  std::string name() const override { return "Anthropic"; }
  std::vector<llm::ModelInfo> supported_models() const override { return {}; }

  asio::awaitable<llm::LlmEventStream> chat_stream(std::vector<llm::ChatMessage> messages, std::vector<llm::ToolDef> tools,
                                                   llm::LlmConfig config, std::shared_ptr<tolvo::base::TaskScope>) override {
    built(tolvo::base::dump_compact(llm::anthropic::request_body(std::move(messages), std::move(tools), config)));
    int turn = turn_++;
    if (turn >= kTurns) co_return llm::LlmEventStream::from_items({llm::LlmEvent(llm::LlmEvent::TextDelta{"done"})});
    std::string id = "toolu_" + std::to_string(turn);
    co_return llm::LlmEventStream::from_items({llm::LlmEvent(llm::LlmEvent::ToolUseStart{id, "noop"}),
                                               llm::LlmEvent(llm::LlmEvent::ToolUseEnd{id, "noop", call_input(turn)})});
  }

 private:
  int turn_ = 0;
};

class NoopTool : public tools::Tool {
 public:
  std::string name() const override { return "noop"; }
  std::string description() const override { return "Does nothing, at once."; }
  Json parameters_schema() const override { return tool_defs()[0].parameters; }
  asio::awaitable<tools::ToolOutput> execute(Json args, tools::ToolContext) const override {
    co_return tools::ToolOutput::success(tool_output(std::stoi(args["file_path"].get<std::string>().substr(11))));
  }
};

llm::LlmConfig request_settings(const std::string& system_prompt) {
  llm::LlmConfig c;
  c.model = std::string(llm::kDefaultModel);  // the run's model: the configuration's default
  c.max_tokens = 8192;
  c.temperature = 0.7;
  c.system_prompt = system_prompt;
  c.cache_enabled = true;
  return c;
}

// One whole run; the number of items it streamed.
std::size_t agent_run() {
  auto registry = std::make_shared<tools::ToolRegistry>();
  registry->register_tool(std::make_shared<NoopTool>());
  tools::ToolContext ctx;
  ctx.working_dir = "/work/app";
  agent::AgentConfig config;
  config.working_dir = "/work/app";
  config.loop_protection.max_iterations = kTurns + 1;
  agent::CoreAgent a(std::make_shared<SerialisingProvider>(), std::make_shared<agent::ToolExecutor>(registry, ctx), config);
  auto scope = std::make_shared<tolvo::base::TaskScope>();
  auto stream = std::make_shared<agent::AgentEventStream>(a.start("Refactor the handlers.", {}, std::nullopt, scope));
  auto drain = [stream]() -> asio::awaitable<std::size_t> {
    std::size_t n = 0;
    while (auto item = co_await stream->next()) ++n;
    co_return n;
  };
  std::size_t n = asio::co_spawn(g_runtime->executor(), std::move(drain), asio::use_future).get();
  scope->wait_for(std::chrono::seconds(60));
  return n;
}

const std::string& system_prompt() {
  static const std::string prompt = tolvo::infra::PromptManager().build_system_prompt(
      tolvo::infra::PromptContext::builder().working_dir("/work/app").model(std::string(llm::kDefaultModel)).tools({"noop"}).build());
  return prompt;
}

// The bodies of the run's turns, built alone.
void request_bodies() {
  std::vector<llm::ChatMessage> conversation = {llm::ChatMessage::user("Refactor the handlers.")};
  for (int turn = 0; turn <= kTurns; ++turn) {
    built(tolvo::base::dump_compact(llm::anthropic::request_body(conversation, tool_defs(), request_settings(system_prompt()))));
    if (turn == kTurns) break;
    std::string id = "toolu_" + std::to_string(turn);
    conversation.push_back(llm::ChatMessage::blocks(llm::ChatRole::Assistant, {llm::ContentBlock::ToolUse{id, "noop", call_input(turn)}}));
    conversation.push_back(llm::ChatMessage::blocks(llm::ChatRole::User, {llm::ContentBlock::ToolResult{id, tool_output(turn), false}}));
  }
}

// Both sides build the same bytes, else the ratio compares different work.
bool same_bodies() {
  std::vector<std::string> run, alone;
  g_bodies = &run;
  const std::size_t items = agent_run();
  g_bodies = &alone;
  request_bodies();
  g_bodies = nullptr;
  std::fprintf(stderr, "agent run: %zu items, %zu bodies; bodies alone: %zu\n", items, run.size(), alone.size());
  if (run.size() != alone.size()) return false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == alone[i]) continue;
    std::size_t at = 0;
    while (at < run[i].size() && at < alone[i].size() && run[i][at] == alone[i][at]) ++at;
    std::fprintf(stderr, "body %zu differs at byte %zu (%zu and %zu bytes):\n  run:   %.80s\n  alone: %.80s\n", i, at,
                 run[i].size(), alone[i].size(), run[i].c_str() + at, alone[i].c_str() + at);
    return false;
  }
  return true;
}

void BM_AgentRun(benchmark::State& state) {
  for (auto _ : state) {
    if (agent_run() < 4 * kTurns) state.SkipWithError("the run ended early");
  }
}

void BM_RequestBodies(benchmark::State& state) {
  system_prompt();
  for (auto _ : state) request_bodies();
}

// The figure: the median of the run's time over the bodies' time, each pair timed back to back
// (in turns, which side first). A machine whose speed changes for seconds at a time (a shared
// host) moves both sides of a pair alike, where the best of each side alone may come from
// different speeds.
double paired_ratio() {
  constexpr int kPairs = 21;
  auto timed = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto bodies_on_worker = [] {
    auto job = []() -> asio::awaitable<void> {
      request_bodies();
      co_return;
    };
    asio::co_spawn(g_runtime->executor(), job, asio::use_future).get();
  };
  std::vector<double> ratios;
  for (int i = 0; i < kPairs; ++i) {
    double run = 0, bodies = 0;
    if (i % 2) {
      bodies = timed(bodies_on_worker);
      run = timed(agent_run);
    } else {
      run = timed(agent_run);
      bodies = timed(bodies_on_worker);
    }
    ratios.push_back(run / bodies);
  }
  std::nth_element(ratios.begin(), ratios.begin() + kPairs / 2, ratios.end());
  return ratios[kPairs / 2];
}

BENCHMARK(BM_AgentRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const bool check_only = argc == 2 && std::string_view(argv[1]) == "--check-bodies";
  if (!check_only && !tolvo::bench::init_benchmarks(argc, argv)) return 1;
  tolvo::base::Runtime runtime(1, 1);
  g_runtime = &runtime;
  if (check_only) return same_bodies() ? 0 : 1;
  if (!same_bodies()) {
    std::fprintf(stderr, "request bodies differ: no figures\n");
    return 1;
  }
  tolvo::bench::BestTimeRecorder recorder;
  auto best = tolvo::bench::run_benchmarks(recorder, "agent", {"BM_AgentRun", "BM_RequestBodies"});
  if (!best) return 1;
  std::fflush(stdout);
  tolvo::bench::print_figure("agent_overhead_ratio", paired_ratio(), 2);
  return 0;
}
