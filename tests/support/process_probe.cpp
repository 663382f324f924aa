#include "support/process_probe.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvo::test {
namespace {

// The fields of /proc/<pid>/stat from the third (the state) on; empty where there is none.
std::vector<std::string> stat_fields(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // "pid (name) S ppid ...": the name may hold anything, so read from its last ")".
  const auto close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// A zombie whose threads have all ended: what /proc shows of `pid` says it has ended.
bool ended_in_proc(pid_t pid) {
  const auto f = stat_fields(std::to_string(pid));
  return f.size() > 17 && f[0] == "Z" && std::stol(f[17]) <= 1;  // the state, the threads
}

#if defined(__linux__)
[[noreturn]] void threads_outlive_main() {
  pthread_t sleeper;
  if (::pthread_create(&sleeper, nullptr, [](void*) -> void* {
        while (true) ::pause();
      }, nullptr) != 0) {
    ::_exit(1);
  }
  // The first thread alone, with no unwinding: we are not in main() yet.
  ::syscall(SYS_exit, 0);
  ::_exit(1);
}

[[maybe_unused]] const bool g_probe = [] {
  const char* which = std::getenv(kProbeVariable);
  if (which && std::strcmp(which, "threads-outlive-main") == 0) threads_outlive_main();
  return false;
}();
#endif

}  // namespace

bool process_gone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (::kill(pid, 0) != 0 || ended_in_proc(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

#if defined(__linux__)
std::set<pid_t> our_children() {
  std::set<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto f = stat_fields(name);
    if (f.size() > 1 && std::stol(f[1]) == ::getpid()) out.insert(static_cast<pid_t>(std::stol(name)));  // the parent
  }
  return out;
}

AsSubreaper::AsSubreaper() : ok(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {}
AsSubreaper::~AsSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
#endif

}  // namespace tolvo::test
