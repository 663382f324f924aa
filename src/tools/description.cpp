#include "tools/description.hpp"

#include "base/file_system.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "tolvo_tools::description";

std::optional<fs::path> executable_path() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  buf.resize(std::strlen(buf.c_str()));
  std::error_code ec;
  auto real = fs::canonical(buf, ec);
  return ec ? fs::path(buf) : real;
#else
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
#endif
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  return std::nullopt;
}

// The user's local configuration directory, as the platform names it.
std::optional<fs::path> config_local_dir() {
#if defined(__APPLE__)
  if (auto home = home_dir()) return *home / "Library" / "Application Support";
  return std::nullopt;
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return fs::path(xdg);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
#endif
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

const std::map<std::string, std::string>& descriptions() {
  static const std::map<std::string, std::string> map = [] {
    std::map<std::string, std::string> m;
    if (auto dir = ToolDescriptions::find_prompts_dir()) ToolDescriptions::load_from_dir(*dir, m);
    return m;
  }();
  return map;
}

// Reads a whole file of `dir` as UTF-8 text; the error text on failure. A link that leads out of
// the folder is not followed: a repository's description file must not send another file's
// content to the model.
bool read_utf8_file(const fs::path& dir, const fs::path& path, std::string& out, std::string& error) {
  try {
    out = base::read_file_in_folder(dir, path, std::size_t{64} << 20);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (base::is_valid_utf8(out)) return true;
  error = "stream did not contain valid UTF-8";
  return false;
}

}  // namespace

std::string ToolDescriptions::get(std::string_view tool_name, std::string_view default_text) {
  const auto& map = descriptions();
  auto it = map.find(std::string(tool_name));
  if (it != map.end()) return it->second;
  return std::string(default_text);
}

std::optional<fs::path> ToolDescriptions::find_prompts_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return std::nullopt;

  std::vector<fs::path> candidates;
  candidates.push_back(cwd / "prompts" / "tools");
  if (auto exe = executable_path(); exe && exe->has_parent_path()) {
    auto exe_dir = exe->parent_path();
    candidates.push_back(exe_dir / "prompts" / "tools");
    if (exe_dir.has_parent_path() && exe_dir.parent_path() != exe_dir) {
      candidates.push_back(exe_dir.parent_path() / "prompts" / "tools");
    }
  }
  if (auto config = config_local_dir()) candidates.push_back(*config / "tolvo" / "prompts" / "tools");

  for (auto& candidate : candidates) {
    if (exists_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

void ToolDescriptions::load_from_dir(const fs::path& dir, std::map<std::string, std::string>& map) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    base::log_warn(kTarget, "Failed to read prompts directory: " + ec.message());
    return;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".md") continue;
    std::string stem = path.stem().string();
    if (stem.empty() || !base::is_valid_utf8(stem)) continue;
    std::string text;
    std::string error;
    if (read_utf8_file(dir, path, text, error)) {
      base::log_debug(kTarget, "Loaded description for tool: " + stem);
      map.insert_or_assign(std::move(stem), std::move(text));
    } else {
      base::log_warn(kTarget, "Failed to read " + path.string() + ": " + error);
    }
  }
  base::log_debug(kTarget, "Loaded " + std::to_string(map.size()) + " tool descriptions");
}

}  // namespace tolvo::tools
