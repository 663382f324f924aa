/*
 * Picks the manifest reader that fits the project type and supplies the bounded file read and the
 * existence test that the readers share.
 */
#include "agent/project_manifest.hpp"

#include "agent/project_analyzer.hpp"
#include "base/file_system.hpp"
#include "base/utf8.hpp"

#include <sys/stat.h>

namespace tolvo::agent {

namespace manifest {

std::optional<std::string> read_text(const std::filesystem::path& dir, const char* name) {
  std::string text;
  try {
    text = base::read_file_in_folder(dir, dir / name, kManifestMaxBytes);
  } catch (const base::FileError&) {
    return std::nullopt;
  }
  // Checked once here, so the parsers and line splitters can take their input as valid UTF-8.
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return text;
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
  // A Mixed project gets no details even when each of its manifests is readable, since the variant
  // holds one language's record at a time.
  return NoDetails{};
}

}  // namespace tolvo::agent
