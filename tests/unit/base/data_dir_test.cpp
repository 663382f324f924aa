#include "base/data_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tolvo::base {
namespace {

// Sets HOME for one test and puts the old value back afterwards.
class HomeEnv : public testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    had_home_ = home != nullptr;
    if (had_home_) old_home_ = home;
  }
  void TearDown() override {
    if (had_home_) {
      setenv("HOME", old_home_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  bool had_home_ = false;
  std::string old_home_;
};

TEST_F(HomeEnv, UsesHomeVariable) {
  setenv("HOME", "/tmp/someone", 1);
  EXPECT_EQ(home_dir(), std::filesystem::path("/tmp/someone"));
  EXPECT_EQ(data_dir(), std::filesystem::path("/tmp/someone/.tolvo"));
}

TEST_F(HomeEnv, FallsBackToTheUserDatabaseWhenHomeIsUnsetOrEmpty) {
  passwd* pw = getpwuid(geteuid());
  for (bool empty : {false, true}) {
    if (empty) {
      setenv("HOME", "", 1);
    } else {
      unsetenv("HOME");
    }
    if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
      EXPECT_EQ(home_dir(), std::filesystem::path(pw->pw_dir));
      EXPECT_EQ(data_dir(), std::filesystem::path(pw->pw_dir) / ".tolvo");
    } else {
      EXPECT_FALSE(home_dir().has_value());
      EXPECT_EQ(data_dir(), std::filesystem::path("./.tolvo"));
    }
  }
}

}  // namespace
}  // namespace tolvo::base
