#include "base/data_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace tolvo::base {
namespace {

// HOME comes from the environment the caller holds.
TEST(DataDir, UsesTheHomeGiven) {
  EXPECT_EQ(home_dir(std::string("/tmp/someone")), std::filesystem::path("/tmp/someone"));
  EXPECT_EQ(data_dir(std::string("/tmp/someone")), std::filesystem::path("/tmp/someone/.tolvo"));
  // A home folder is a path: bytes that are not UTF-8 stay as they are.
  EXPECT_EQ(data_dir(std::string("/tmp/caf\xe9")), std::filesystem::path("/tmp/caf\xe9/.tolvo"));
}

TEST(DataDir, FallsBackToTheUserDatabaseWhenHomeIsUnsetOrEmpty) {
  passwd* pw = getpwuid(geteuid());
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
      EXPECT_EQ(home_dir(home), std::filesystem::path(pw->pw_dir));
      EXPECT_EQ(data_dir(home), std::filesystem::path(pw->pw_dir) / ".tolvo");
    } else {
      EXPECT_FALSE(home_dir(home).has_value());
      EXPECT_EQ(data_dir(home), std::filesystem::path("./.tolvo"));
    }
  }
}

}  // namespace
}  // namespace tolvo::base
