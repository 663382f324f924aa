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

namespace tolvo::test {
namespace {

// A zombie whose threads have all ended: what /proc shows of `pid` says it has ended.
bool ended_in_proc(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || line.size() <= close + 2) return false;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  char state = 0;
  long threads = 0;
  fields >> state;
  for (int i = 4; i < 20 && fields >> field; ++i) {
  }
  fields >> threads;
  return state == 'Z' && threads <= 1;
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
  namespace fs = std::filesystem;
  std::set<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.insert(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

AsSubreaper::AsSubreaper() : ok(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) {}
AsSubreaper::~AsSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
#endif

}  // namespace tolvo::test
