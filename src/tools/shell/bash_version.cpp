#include "tools/shell/bash_version.hpp"

#include "base/process.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <tuple>

namespace tolvo::tools {
namespace {

// A program file as it is now: a file replaced or rewritten in place is another one.
using FileId = std::tuple<dev_t, ino_t, off_t, std::int64_t, long>;

// Bash files a host's runs use are few; a bound keeps a hostile PATH from growing the table.
constexpr std::size_t kMaxRemembered = 32;

struct Known {
  std::mutex mutex;
  std::map<std::string, std::pair<FileId, int>> by_path;  // the versions that were said
};

Known& known() {
  static Known* k = new Known;  // kept to the end: a pool thread may ask at exit
  return *k;
}

std::optional<FileId> file_id(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
#if defined(__APPLE__)
  const auto& mtime = st.st_mtimespec;
#else
  const auto& mtime = st.st_mtim;
#endif
  return FileId{st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(mtime.tv_sec), mtime.tv_nsec};
}

// What the program says its major version is: it runs with no environment (so no startup file
// is read), its input and error output empty, for at most a few seconds; confined as a
// read-only command is, when it is to be.
std::optional<int> ask(const std::string& path, bool confined, const std::optional<std::string>& tmpdir) {
  base::ProcessOptions options;
  options.program = path;
  options.args = {"-c", "printf %s \"${BASH_VERSINFO[0]}\""};
  options.timeout = std::chrono::seconds(5);
  options.confine_writes = confined && base::write_confinement_available();
  // Where its private folder is made; the program itself is given that folder.
  if (options.confine_writes && tmpdir) options.env["TMPDIR"] = *tmpdir;
  try {
    auto [result, out] = base::run_process_blocking(std::move(options), 16);
    if (result.end != base::ProcessEnd::Exited || result.exit_code != 0) return std::nullopt;
    if (out.empty() || out.size() > 3) return std::nullopt;
    int major = 0;
    for (char c : out) {
      if (c < '0' || c > '9') return std::nullopt;
      major = major * 10 + (c - '0');
    }
    return major;
  } catch (const std::exception&) {  // it cannot be started here: nothing is vouched
    return std::nullopt;
  }
}

}  // namespace

std::optional<int> bash_major_version(const std::optional<std::string>& path_var, bool confined,
                                      const std::optional<std::string>& tmpdir) {
  const auto path = base::find_program("bash", path_var);
  if (!path) return std::nullopt;
  const auto id = file_id(*path);
  if (!id) return std::nullopt;
  Known& k = known();
  {
    std::lock_guard lock(k.mutex);
    auto it = k.by_path.find(*path);
    if (it != k.by_path.end() && it->second.first == *id) return it->second.second;
  }
  std::optional<int> major = ask(*path, confined, tmpdir);
  // A start that failed or an answer that did not come in time may be the moment's (no process
  // left, a loaded machine): that is not the program's answer.
  if (!major) return std::nullopt;
  std::lock_guard lock(k.mutex);
  if (k.by_path.size() >= kMaxRemembered && k.by_path.count(*path) == 0) k.by_path.clear();
  k.by_path.insert_or_assign(*path, std::make_pair(*id, *major));
  return major;
}

bool bash_reads_as_modelled(const ShellSite& site) {
  const auto major = bash_major_version(site.path, site.read_only, site.tmpdir);
  return major && *major >= 5;
}

}  // namespace tolvo::tools
