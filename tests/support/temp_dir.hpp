#pragma once
// A fresh folder for one test, removed with everything in it when the test ends. Its path is
// canonical, so tests can compare it with paths the engine resolves.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tolvo::test {

// Where to make a folder that lies outside the temporary folders every tool may use without
// asking (/tmp, /var/tmp): /dev/shm where it exists, else the build folder.
std::filesystem::path outside_temp_base();

class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string t = (base / "tolvo-test-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
    path_ = std::filesystem::canonical(t);
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the folder's own rights away to make writes fail.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  // Writes a file below the folder (parents made as needed) and returns its path.
  std::filesystem::path write(const std::string& rel, const std::string& bytes) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvo::test
