#pragma once
// Runs a line through /bin/sh, as the tests that compare the engine with a real program do.

#include <string>

namespace tolvo::test {

struct CommandOutput {
  std::string out;  // standard output, whole
  int status = -1;  // the wait status; -1 when the line could not be started
};

CommandOutput command_output(const std::string& line);

}  // namespace tolvo::test
