#include "agent/project_analyzer.hpp"

#include <stdexcept>

namespace tolvo::agent {

asio::awaitable<ProjectAnalysis> ProjectAnalyzer::analyze() const {
  throw std::logic_error("project analysis: not yet");
  co_return ProjectAnalysis{};
}
ProjectAnalysis ProjectAnalyzer::parse_analysis_response(std::string_view, ProjectType) const {
  throw std::logic_error("project analysis: not yet");
}
SpecializedAnalysis ProjectAnalyzer::analyze_specialized(ProjectType) const {
  throw std::logic_error("project analysis: not yet");
}
std::string ProjectAnalyzer::format_tolvo_md(const ProjectAnalysis&) {
  throw std::logic_error("project analysis: not yet");
}
std::string ProjectAnalyzer::merge_with_existing(std::string_view, std::string_view) {
  throw std::logic_error("project analysis: not yet");
}
asio::awaitable<void> ProjectAnalyzer::generate_tolvo_md(ProjectAnalysis) const {
  throw std::logic_error("project analysis: not yet");
  co_return;
}

}  // namespace tolvo::agent
