#include "support/git_version.hpp"

#include "support/command_output.hpp"

#include <cstdio>

namespace tolvo::test {

std::string git_skip_reason(int major, int minor, const std::string& why) {
  const std::string needs = "needs git " + std::to_string(major) + "." + std::to_string(minor) + " or later (" + why + ")";
  const CommandOutput version = command_output("git --version 2>/dev/null");
  int have_major = 0, have_minor = 0;
  if (version.status != 0 || std::sscanf(version.out.c_str(), "git version %d.%d", &have_major, &have_minor) != 2) {
    return needs + ": no git on the PATH says its version";
  }
  if (have_major > major || (have_major == major && have_minor >= minor)) return "";
  return needs + ": this is git " + std::to_string(have_major) + "." + std::to_string(have_minor);
}

}  // namespace tolvo::test
