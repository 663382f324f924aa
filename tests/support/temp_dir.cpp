/*
 * Picks /dev/shm only if this process may create entries there.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

namespace tolvo::test {

std::filesystem::path outside_temp_base() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return TOLVO_TEST_BUILD_DIR;
}

}  // namespace tolvo::test
