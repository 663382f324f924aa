#include "tools/description.hpp"

#include "base/file_system.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstring>
#include <mutex>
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

// The user's local configuration directory, as the platform names it.
std::optional<fs::path> config_local_dir(const base::UserDirs& user) {
#if defined(__APPLE__)
  if (user.home) return *user.home / "Library" / "Application Support";
  return std::nullopt;
#else
  if (user.xdg_config_home && user.xdg_config_home->is_absolute()) return user.xdg_config_home;
  if (user.home) return *user.home / ".config";
  return std::nullopt;
#endif
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// What a listing of the folder would show under this name (a dangling link included).
bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

struct Loaded {
  std::once_flag once;
  std::map<std::string, std::string> map;
};

const std::map<std::string, std::string>& descriptions(const base::UserDirs& user) {
  static Loaded loaded;
  std::call_once(loaded.once, [&] {
    if (auto dir = ToolDescriptions::find_prompts_dir(user)) ToolDescriptions::load_from_dir(*dir, loaded.map);
  });
  return loaded.map;
}

// Reads a whole file of `dir` as UTF-8 text; the error text on failure. A link that leads out of
// the folder is not followed: a repository's description file must not send another file's
// content to the model.
bool read_utf8_file(const fs::path& dir, const fs::path& path, std::string& out, std::string& error) {
  try {
    out = base::read_file_in_folder(dir, path, kMaxDescriptionFileBytes);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (base::is_valid_utf8(out)) return true;
  error = "stream did not contain valid UTF-8";
  return false;
}

}  // namespace

void ToolDescriptions::load(const base::UserDirs& user) { (void)descriptions(user); }

std::string ToolDescriptions::get(std::string_view tool_name, std::string_view default_text) {
  const auto& map = descriptions(base::UserDirs{});
  auto it = map.find(std::string(tool_name));
  if (it != map.end()) return it->second;
  return std::string(default_text);
}

std::optional<fs::path> ToolDescriptions::find_prompts_dir(const base::UserDirs& user) {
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
  if (auto config = config_local_dir(user)) candidates.push_back(*config / "tolvo" / "prompts" / "tools");

  for (auto& candidate : candidates) {
    if (exists_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

void ToolDescriptions::load_from_dir(const fs::path& dir, std::map<std::string, std::string>& map) {
  // Opened, not listed: a repository's folder may hold any number of files, and only the
  // built-in tools' names are ever asked for.
  std::error_code ec;
  fs::directory_iterator opened(dir, ec);
  if (ec) {
    base::log_warn(kTarget, "Failed to read prompts directory: " + ec.message());
    return;
  }
  for (std::string_view name : kBuiltinToolNames) {
    const fs::path path = dir / (std::string(name) + ".md");
    if (!has_entry(path)) continue;
    std::string text;
    std::string error;
    if (read_utf8_file(dir, path, text, error)) {
      base::log_debug(kTarget, "Loaded description for tool: " + std::string(name));
      map.insert_or_assign(std::string(name), std::move(text));
    } else {
      base::log_warn(kTarget, "Failed to read " + path.string() + ": " + error);
    }
  }
  base::log_debug(kTarget, "Loaded " + std::to_string(map.size()) + " tool descriptions");
}

}  // namespace tolvo::tools
