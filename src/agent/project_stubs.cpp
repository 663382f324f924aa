/*
 * Defines the analyze overload without a scope, which throws std::logic_error when awaited.
 */
#include "agent/project_analyzer.hpp"

#include <stdexcept>

namespace tolvo::agent {

asio::awaitable<ProjectAnalysis> ProjectAnalyzer::analyze() const {
  throw std::logic_error("project analysis: not yet");
  co_return ProjectAnalysis{};
}

}  // namespace tolvo::agent
