#pragma once
// Whether the git on the PATH is recent enough for a test that uses it as the oracle.

#include <string>

namespace tolvo::test {

// Why a test that needs git `major`.`minor` or later cannot run here, or "" when it can: no git,
// a git that does not say its version, or an older one. `why` says what the test needs of it.
std::string git_skip_reason(int major, int minor, const std::string& why);

}  // namespace tolvo::test
