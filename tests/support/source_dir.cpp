/*
 * Lets the environment override the compiled-in path; an empty variable counts as unset.
 */
#include "support/source_dir.hpp"

#include <cstdlib>

namespace tolvo::test {

std::filesystem::path source_dir() {
  if (const char* dir = std::getenv("TOLVO_SOURCE_DIR"); dir && *dir) return dir;
  return TOLVO_TEST_SOURCE_DIR;
}

}  // namespace tolvo::test
