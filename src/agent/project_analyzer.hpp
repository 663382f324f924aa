#pragma once
// The project analysis: a restricted exploration run (glob, grep and read only, tighter limits,
// nobody to ask for confirmation) whose report becomes a ProjectAnalysis, and the project notes
// file TOLVO.md written from it.
//
// Calling order: build the analyzer, co_await analyze(scope), co_await generate_tolvo_md(analysis),
// then project_analysis_json(analysis). The analyzer must outlive the awaits of its member
// coroutines (keep it in the calling coroutine's frame).

#include "agent/project_analysis.hpp"
#include "base/task_scope.hpp"

#include <asio/awaitable.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvo::llm {
class LlmProvider;
}
namespace tolvo::tools {
class ToolRegistry;
}

namespace tolvo::agent {

// A failed analysis or notes write. what() is the fixed text alone; the lower failure that
// caused it, when there is one, is kept as cause() and never shown in the text.
class ProjectError : public std::runtime_error {
 public:
  enum class Kind {
    StartFailed,  // "Failed to start analysis"
    RunFailed,    // "Analysis error: " + the run's error message
    WriteFailed,  // "Failed to write TOLVO.md"
  };

  static ProjectError start_failed(std::exception_ptr cause);
  static ProjectError run_failed(std::string_view message);
  static ProjectError write_failed(std::exception_ptr cause);

  Kind kind() const noexcept { return kind_; }
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  ProjectError(Kind kind, std::string text, std::exception_ptr cause);
  Kind kind_;
  std::exception_ptr cause_;
};

// The project instructions of the exploration run's system prompt.
extern const std::string_view kProjectAnalyzerPrompt;

class ProjectAnalyzer {
 public:
  // `tools` is the caller's snapshot of its registry; the exploration tools are taken from it.
  ProjectAnalyzer(std::filesystem::path working_dir, std::string model,
                  std::shared_ptr<llm::LlmProvider> provider, std::shared_ptr<tools::ToolRegistry> tools);

  const std::filesystem::path& working_dir() const noexcept { return working_dir_; }
  const std::string& model() const noexcept { return model_; }

  // From marker files in `dir`; reads only metadata. A missing directory is Unknown.
  static ProjectType detect_project_type(const std::filesystem::path& dir);

  // glob, grep and read from the snapshot, each only when present.
  std::shared_ptr<tools::ToolRegistry> create_exploration_registry() const;

  // The run's user message for a project of that type.
  std::string build_analysis_prompt(ProjectType type) const;

  // The whole exploration run. Throws ProjectError (StartFailed, RunFailed). Everything the
  // run starts is a child of `scope`, so that its owner can stop and await it.
  asio::awaitable<ProjectAnalysis> analyze(std::shared_ptr<base::TaskScope> scope) const;

  // Never fails: missing sections give defaults.
  ProjectAnalysis parse_analysis_response(std::string_view response, ProjectType type) const;

  // Details from the manifest files of the working directory; never fails.
  SpecializedAnalysis analyze_specialized(ProjectType type) const;

  // The full text of TOLVO.md for an analysis, ending with the footer.
  static std::string format_tolvo_md(const ProjectAnalysis& analysis);

  // The new text with the user sections of the existing one carried in; touches no file.
  static std::string merge_with_existing(std::string_view new_text, std::string_view existing);

  // The date the run's system prompt shows, taken where the host's call arrived; without it, the
  // local date when the run starts.
  void set_local_date(std::string date) { local_date_ = std::move(date); }

  // Tests shorten the run's total time limit (300 seconds); nothing else changes it.
  void set_max_duration_for_testing(std::uint64_t secs) { max_duration_secs_ = secs; }

  // Renders, merges with an existing TOLVO.md and replaces the file atomically.
  // Throws ProjectError (WriteFailed); the old file is then left as it was.
  asio::awaitable<void> generate_tolvo_md(ProjectAnalysis analysis) const;

 private:
  std::filesystem::path working_dir_;
  std::string model_;
  std::shared_ptr<llm::LlmProvider> provider_;
  std::shared_ptr<tools::ToolRegistry> tools_;
  // Covers every wait of the run, a reply that stalls mid-stream included; at the limit the run
  // stops and the text so far is analysed.
  std::uint64_t max_duration_secs_ = 300;
  std::optional<std::string> local_date_;
};

}  // namespace tolvo::agent
