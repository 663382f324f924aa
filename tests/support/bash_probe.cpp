#include "support/bash_probe.hpp"

#include "base/process.hpp"

#include <cstdio>
#include <cstdlib>

namespace tolvo::test {

std::string run_bash_probe(const std::filesystem::path& dir, const std::filesystem::path& home,
                           const std::string& command) {
  const auto bash = base::find_program("bash");
  if (!bash) return "";
  // Passed through the environment, so no quoting of the command can go wrong.
  ::setenv("TOLVO_PROBE", command.c_str(), 1);
  ::setenv("TOLVO_PROBE_HOME", home.c_str(), 1);
  ::setenv("TOLVO_PROBE_BASH", bash->c_str(), 1);
  const std::string line = "cd '" + dir.string() +
                           "' && env -i HOME=\"$TOLVO_PROBE_HOME\" PATH=\"$PATH\" X=\"$X\" GIT_CONFIG_NOSYSTEM=1 "
                           "GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@b GIT_COMMITTER_NAME=a GIT_COMMITTER_EMAIL=a@b "
                           "\"$TOLVO_PROBE_BASH\" -c \"$TOLVO_PROBE\" 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  ::unsetenv("TOLVO_PROBE");
  ::unsetenv("TOLVO_PROBE_HOME");
  ::unsetenv("TOLVO_PROBE_BASH");
  return out;
}

}  // namespace tolvo::test
