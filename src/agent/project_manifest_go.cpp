/*
 * Reads go.mod and go.work line by line, without a full parser, and then searches the folder for
 * main packages. Each step fills its own fields of one record, so a missing file leaves the
 * others' results intact.
 */
#include "agent/project_manifest.hpp"
#include "agent/project_text.hpp"

#include "base/utf8.hpp"

#include <dirent.h>

namespace tolvo::agent::manifest {

namespace {

// The text between the first `open` and the first ")" after it, or none.
std::optional<std::string_view> block_after(std::string_view text, std::string_view open) {
  // `open` must match exactly, its single space included. In "use (\n./a\n)" the result is
  // "\n./a\n".
  std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  std::size_t end = text.find(')', start);
  if (end == std::string_view::npos) return std::nullopt;
  // A view into `text`, so the caller must keep that string alive while it uses the block.
  return text.substr(start, end - start);
}

void read_go_mod(const std::string& text, GoAnalysis& g) {
  using project_text::strip_repeated;
  for (std::string_view raw : project_text::split_lines(text)) {
    std::string_view line = base::trim(raw);
    if (line.size() < 3) continue;
    // The line is already trimmed, so a match has a name after the space: "module demo/app" gives
    // "demo/app". A later matching line overwrites an earlier one.
    if (line.size() > 6 && line.starts_with("module ")) {
      g.module = std::string(base::trim(strip_repeated(line, "module ")));
    } else if (line.starts_with("go ")) {
      g.go_version = std::string(base::trim(strip_repeated(line, "go ")));
    }
  }
  if (auto block = block_after(text, "require (")) {
    for (std::string_view raw : project_text::split_lines(*block)) {
      if (g.dependencies.size() >= kMaxDependencies) break;
      std::string_view line = base::trim(raw);
      // Skipped lines do not count towards the dependency limit.
      if (line.empty() || line.starts_with("//")) continue;
      g.dependencies.emplace_back(project_text::first_word(line));
    }
  }
}

// Subfolders holding a main.go, in the order the directory lists them.
void find_main_packages(const std::filesystem::path& dir, GoAnalysis& g) {
  if (DIR* d = ::opendir(dir.c_str())) {
    std::size_t seen = 0;
    while (const dirent* e = ::readdir(d)) {
      // The count covers every entry read, plain files and the two dot entries included, which
      // bounds the time spent in a huge folder.
      if (++seen > kMaxDirEntries) break;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::filesystem::path sub = dir / e->d_name;
      std::error_code ec;
      // The error_code form makes an entry that cannot be examined a skipped one instead of an
      // exception, which would also bypass closedir.
      if (!std::filesystem::is_directory(sub, ec)) continue;
      if (!path_exists(sub / "main.go") || !base::is_valid_utf8(name)) continue;
      g.main_packages.emplace_back(name);
    }
    ::closedir(d);
  }
  // The root package comes last, as ".", and is checked even when the folder could not be listed.
  if (path_exists(dir / "main.go")) g.main_packages.emplace_back(".");
}

}  // namespace

GoAnalysis analyze_go(const std::filesystem::path& dir) {
  GoAnalysis g;
  if (auto text = read_text(dir, "go.mod")) read_go_mod(*text, g);
  if (path_exists(dir / "go.work")) {
    // The file's existence alone decides this; an unreadable go.work still marks a workspace, with
    // no modules listed.
    g.is_workspace = true;
    if (auto text = read_text(dir, "go.work")) {
      if (auto block = block_after(*text, "use (")) {
        for (std::string_view raw : project_text::split_lines(*block)) {
          std::string_view line = base::trim(raw);
          if (!line.empty()) g.workspace_modules.emplace_back(line);
        }
      }
    }
  }
  find_main_packages(dir, g);
  return g;
}

}  // namespace tolvo::agent::manifest
