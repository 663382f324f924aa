#include "support/command_output.hpp"

#include <cstdio>

namespace tolvo::test {

CommandOutput command_output(const std::string& line) {
  CommandOutput result;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  result.status = ::pclose(pipe);
  return result;
}

}  // namespace tolvo::test
