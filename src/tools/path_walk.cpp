#include "tools/path_walk.hpp"

#include "tools/path_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

// As the kernel: more links than this in one resolution is a loop.
constexpr int kMaxLinks = 40;
// What the paths passed may hold in all: the kernel takes no path longer than PATH_MAX, so only
// a crafted chain comes near.
constexpr std::size_t kMaxPassedBytes = 16 * PATH_MAX;

// Whether the walk is at or below a process's view: /proc, or the descriptor folder.
bool in_process_view(std::string_view path) {
  return path == "/proc" || path.substr(0, 6) == "/proc/" || path == "/dev/fd" || path.substr(0, 8) == "/dev/fd/";
}

// Puts the components of `text` in front of those still to walk, which `todo` holds last first
// (so a link's target goes in front of the rest).
void push_front(std::vector<std::string>& todo, std::string_view text) {
  const auto parts = security::path_parts(text);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_back(*it);
}

// The walk itself, from `cur` (a real path already walked, "" for the root, with `lengths` its
// length before each of its components) through the components of `todo`, last first.
ResolvedPath walk(std::vector<std::string> todo, std::string cur, std::vector<std::size_t> lengths,
                  std::size_t& steps_left, ProcessViews views, std::vector<LookedAt>* looked_at) {
  ResolvedPath out;
  out.error = ENOENT;
  std::size_t passed_bytes = 0;
  int links = 0;
  // A folder on the way was missing: the path reaches nothing now, and what follows is walked
  // only to say where it leads once the folders are made. Its components are taken as written
  // (none of them exists) until a ".." takes the last of them back.
  bool missing_met = false;
  bool last_missing = false;
  std::size_t missing = 0;  // components at the end of cur that do not exist
  // Past a missing folder any other failure leaves where the path leads unknown.
  auto stop = [&](int error) {
    out.error = missing_met ? ENOENT : error;
    return out;
  };
  while (!todo.empty()) {
    if (steps_left == 0 || todo.size() > kMaxResolveSteps) {
      if (missing_met) return stop(ENOENT);
      out.kind = ResolvedPath::Kind::TooComplex;
      out.error = ELOOP;
      return out;
    }
    --steps_left;
    const std::string part = std::move(todo.back());
    todo.pop_back();
    // The system takes a path only up to a NUL byte: what it reaches is not the text walked.
    if (part.find('\0') != std::string::npos) {
      out.kind = ResolvedPath::Kind::TooComplex;
      out.error = EINVAL;
      return out;
    }
    if (part == "..") {
      if (!lengths.empty()) {
        cur.resize(lengths.back());
        lengths.pop_back();
        if (missing > 0) --missing;
      }
      continue;
    }
    const std::size_t before = cur.size();
    cur.push_back('/');
    cur.append(part);
    if (views == ProcessViews::Stop && in_process_view(cur)) {
      out.kind = ResolvedPath::Kind::ProcessView;
      return out;
    }
    if (missing > 0) {
      lengths.push_back(before);
      ++missing;
      continue;
    }
    struct stat st {};
    const int error = ::lstat(cur.c_str(), &st) == 0 ? 0 : errno;
    if (looked_at) looked_at->push_back(LookedAt{cur, error, st});
    if (error != 0) {
      // A path longer than the system takes whole, of names it takes: a program may still reach
      // it one folder at a time (from a folder it moved to, through a link into the chain), so
      // where it leads cannot be told. A name longer than any folder holds reaches nothing.
      if (error == ENAMETOOLONG && part.size() <= NAME_MAX && !missing_met) {
        out.kind = ResolvedPath::Kind::TooComplex;
        out.error = ENAMETOOLONG;
        return out;
      }
      if (error != ENOENT) return stop(error);
      lengths.push_back(before);
      out.is_dir = false;
      // A missing last component is a file not there yet (a write would create it).
      if (todo.empty()) {
        last_missing = true;
        break;
      }
      missing_met = true;
      missing = 1;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return stop(ELOOP);
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
      ssize_t n = ::readlink(cur.c_str(), target.data(), target.size());
      if (n <= 0) return stop(n < 0 ? errno : EINVAL);
      target.resize(static_cast<std::size_t>(n));
      cur.resize(before);
      if (target.front() == '/') {
        cur.clear();
        lengths.clear();
      }
      push_front(todo, target);
      if (missing_met) continue;
      // The path the walk goes on with, as the link's target spells it.
      std::string passed = cur.empty() && todo.empty() ? std::string("/") : cur;
      for (auto it = todo.rbegin(); it != todo.rend() && passed.size() <= kMaxPassedBytes; ++it) {
        passed.push_back('/');
        passed.append(*it);
      }
      if ((passed_bytes += passed.size()) > kMaxPassedBytes) {
        out.kind = ResolvedPath::Kind::TooComplex;
        out.error = ELOOP;
        return out;
      }
      out.passed.push_back(std::move(passed));
      continue;
    }
    lengths.push_back(before);
    out.is_dir = S_ISDIR(st.st_mode);
    if (!out.is_dir && !todo.empty()) return stop(ENOTDIR);  // "file/..": not a folder to go through
  }
  if (missing_met) {
    out.error = ENOENT;
    out.is_dir = false;
    out.leads_to = cur.empty() ? std::string("/") : std::move(cur);
    return out;
  }
  out.kind = ResolvedPath::Kind::Found;
  out.error = 0;
  out.exists = !last_missing;
  if (cur.empty()) {
    cur.assign(1, '/');
    out.is_dir = true;
  }
  out.path = std::move(cur);
  return out;
}

}  // namespace

ResolvedPath resolve_path(std::string_view path, const fs::path& working_dir, std::size_t& steps_left,
                          ProcessViews views, std::vector<LookedAt>* looked_at) {
  ResolvedPath out;
  out.error = ENOENT;
  if (path.empty() || (path.front() != '/' && working_dir.empty())) return out;
  std::vector<std::string> todo;  // the components still to walk, last first
  push_front(todo, path);
  if (path.front() != '/') push_front(todo, working_dir.native());
  // A relative working folder is where the process runs, as for the command it starts.
  if (path.front() != '/' && working_dir.native().front() != '/') {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) {
      out.error = ec.value();
      return out;
    }
    push_front(todo, here.native());
  }
  return walk(std::move(todo), {}, {}, steps_left, views, looked_at);
}

std::string real_or_given(const fs::path& folder) {
  if (folder.empty()) return {};
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return folder.native();
  std::string out(real);
  std::free(real);
  return out;
}

ResolvedPath resolve_in_folder(std::string_view real_dir, std::string_view name, std::size_t& steps_left,
                               ProcessViews views, std::vector<LookedAt>* looked_at) {
  std::string cur;
  std::vector<std::size_t> lengths;
  for (const auto part : security::path_parts(real_dir)) {
    lengths.push_back(cur.size());
    cur.push_back('/');
    cur.append(part);
  }
  std::vector<std::string> todo;
  push_front(todo, name);
  return walk(std::move(todo), std::move(cur), std::move(lengths), steps_left, views, looked_at);
}

}  // namespace tolvo::tools
