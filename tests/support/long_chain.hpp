#pragma once
// A chain of folders whose real path grows past PATH_MAX, as a program reaches it one folder at a
// time (`cd`, `make -C`, a link into it): no path to its deepest folders can be named whole, so
// it is made, filled with links and removed through descriptors.

#include <cstddef>
#include <filesystem>
#include <string>

namespace tolvo::test {

class LongChain {
 public:
  // `count` folders named `name` (250 bytes: four of them fill about a quarter of PATH_MAX), each
  // in the one before, the first in `top`.
  explicit LongChain(std::filesystem::path top, std::size_t count, std::string name = std::string(250, 'n'));
  // Why the chain could not be made (a file system that takes no names that long); empty when it
  // was. A test skips with it.
  const std::string& failure() const { return failure_; }
  ~LongChain();  // removes the chain and the links put in it
  LongChain(const LongChain&) = delete;
  LongChain& operator=(const LongChain&) = delete;

  // The path of the folder at `depth` (1 for the first): a text, which the system takes only while
  // it is shorter than PATH_MAX.
  std::filesystem::path at(std::size_t depth) const;
  // `levels` names of the chain joined by "/": the way from one folder to one `levels` deeper.
  std::string down(std::size_t levels) const;
  // Makes the link `link` -> `target` in the folder at `depth`.
  void link(std::size_t depth, const std::string& target, const std::string& link) const;

 private:
  // An open descriptor of the folder at `depth` (0: `top`).
  int open_at(std::size_t depth) const;

  std::filesystem::path top_;
  std::size_t count_;
  std::string name_;
  std::string failure_;
};

}  // namespace tolvo::test
