#include "agent/project_manifest.hpp"

#include "agent/project_analyzer.hpp"
#include "tools/file_io.hpp"

#include <sys/stat.h>

namespace tolvo::agent {

namespace manifest {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  try {
    return tools::read_text_file(path, kManifestMaxBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace manifest

SpecializedAnalysis ProjectAnalyzer::analyze_specialized(ProjectType type) const {
  switch (type) {
    case ProjectType::Rust: return manifest::analyze_rust(working_dir_);
    case ProjectType::Node: return manifest::analyze_node(working_dir_);
    case ProjectType::Python: return manifest::analyze_python(working_dir_);
    case ProjectType::Go: return manifest::analyze_go(working_dir_);
    case ProjectType::Java:
    case ProjectType::Mixed:
    case ProjectType::Unknown:
      break;
  }
  return NoDetails{};
}

}  // namespace tolvo::agent
