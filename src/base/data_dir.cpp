/*
 * Takes the home directory from the caller's HOME value, else from the password database, and
 * derives the data path from it.
 */
#include "base/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tolvo::base {

namespace {

std::optional<std::filesystem::path> home_from_user_database() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit; starting from 1024, eight attempts reach 131072 bytes.
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
  // The buffer a large entry needs is not known in advance: grow on ERANGE, within reason.
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::vector<char> buf(size);
    passwd pw{};
    passwd* result = nullptr;
    int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE) continue;
    // A missing entry gives rc 0 with a null result.
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // pw_dir points into buf, so the path copies it before buf is destroyed.
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir(const std::optional<std::string>& home) {
  if (home && !home->empty()) return std::filesystem::path(*home);
  return home_from_user_database();
}

std::filesystem::path data_dir(const std::optional<std::string>& home) {
  return home_dir(home).value_or(std::filesystem::path(".")) / ".tolvo";
}

}  // namespace tolvo::base
