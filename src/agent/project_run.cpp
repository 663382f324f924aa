// The exploration run of a project analysis: a CoreAgent over glob, grep and read only, with
// tighter limits and nobody to ask for confirmation, whose streamed text becomes the report.

#include "agent/core_agent.hpp"
#include "agent/project_analyzer.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "tools/registry.hpp"

namespace tolvo::agent {

namespace {

constexpr std::string_view kLogTarget = "tolvo_agent::project_analyzer";

// The report's size is bounded (30 turns of at most 8192 tokens each come to about 1 MB); text
// past this is not kept.
constexpr std::size_t kMaxReportBytes = 8 * 1024 * 1024;

AgentConfig exploration_config(const std::filesystem::path& working_dir, const std::string& model,
                               std::uint64_t max_duration_secs) {
  AgentConfig config;
  config.model = model;
  config.working_dir = working_dir;
  config.project_prompt = std::string(kProjectAnalyzerPrompt);
  config.reflection.extra_count_a = 2;
  config.reflection.max_consecutive_failures = 3;
  config.reflection.extra_count_b = 15;
  config.reflection.repeat_threshold = 3;
  config.reflection.test_repeat_threshold = 10;
  config.reflection.enabled = true;
  config.reflection.extra_flag = false;
  config.loop_protection.tool_limits.clear();
  config.loop_protection.max_iterations = 30;
  config.loop_protection.iteration_timeout_secs = 60;
  config.loop_protection.max_duration_secs = max_duration_secs;
  config.loop_protection.max_repeated_calls = 5;
  config.loop_protection.post_completion_iterations = 2;
  config.loop_protection.enabled = true;
  config.max_tokens = 8192;
  config.temperature = 0.3;
  return config;
}

}  // namespace

asio::awaitable<ProjectAnalysis> ProjectAnalyzer::analyze(std::shared_ptr<base::TaskScope> scope) const {
  const ProjectType type = detect_project_type(working_dir_);
  base::log_info(kLogTarget, "Detected project type: " + std::string(project_type_name(type)));
  std::string request = build_analysis_prompt(type);

  tools::ToolContext context;
  context.working_dir = working_dir_;
  auto executor = std::make_shared<ToolExecutor>(create_exploration_registry(), std::move(context));
  // No confirmation handler: a path outside the project is refused without asking anybody.
  AgentConfig config = exploration_config(working_dir_, model_, max_duration_secs_);
  config.local_date = local_date_;
  CoreAgent agent(provider_, std::move(executor), std::move(config));

  std::optional<AgentEventStream> stream;
  std::exception_ptr start_failure;
  try {
    std::vector<HistoryMessage> none;
    stream.emplace(co_await agent.process_with_history(std::move(request), std::move(none), std::nullopt, scope));
  } catch (...) {
    start_failure = std::current_exception();
  }
  if (start_failure) throw ProjectError::start_failed(start_failure);

  std::string report;
  while (true) {
    std::optional<AgentStreamItem> item = co_await stream->next();
    if (!item) break;
    const AgentEvent* event = std::get_if<AgentEvent>(&*item);
    if (!event) continue;  // the error that ended the run by a limit: the text so far still counts
    if (const auto* delta = event->get_if<AgentEvent::TextDelta>()) {
      if (report.size() < kMaxReportBytes) {
        report.append(base::truncate_at_char_boundary(delta->delta, kMaxReportBytes - report.size()));
      }
    } else if (event->is<AgentEvent::Done>()) {
      break;
    } else if (const auto* error = event->get_if<AgentEvent::Error>()) {
      throw ProjectError::run_failed(error->message);
    }
  }
  co_return parse_analysis_response(report, type);
}

}  // namespace tolvo::agent
