// libFuzzer target over the readers of a repository's own files: a configuration, an index and
// packed-refs (in memory and searched in its file), each asked a few names; built only on
// demand, after a build of the libraries in build/:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/git_files_fuzz.cpp \
//     src/tools/shell/git/git_{config,files,index,packed_refs}.cpp build/libtolvo_base.a -lpthread -o /tmp/git_files_fuzz
//   /tmp/git_files_fuzz -max_len=65536 -rss_limit_mb=1024 -timeout=5

#include "tools/shell/git/git_config.hpp"
#include "tools/shell/git/git_index.hpp"
#include "tools/shell/git/git_packed_refs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t hex = data[0] & 0x80 ? 64 : 40;
  static constexpr const char* kNames[] = {"refs/heads/main", "refs/heads/a", "refs/stash", "", "refs/tags/v1"};
  switch (data[0] & 3) {
    case 0: {
      if (const auto entries = tolvo::tools::parse_git_config(text)) {
        (void)tolvo::tools::includes_other_files(*entries);
        for (const auto& e : *entries) (void)tolvo::tools::git_config_bool(e.value);
      }
      break;
    }
    case 1: {
      const tolvo::tools::GitIndexPaths index(text, hex / 2);
      for (const char* path : {"a", "a/b", "", "deep/er"}) (void)index.lists_at_or_below(path);
      break;
    }
    case 2: {
      const tolvo::tools::PackedRefs packed{std::string(text), hex};
      for (const char* name : kNames) (void)(packed.holds(name) || packed.resolves(name));
      break;
    }
    case 3: {
      char path[] = "/tmp/tolvo-git-files-fuzz-XXXXXX";
      const int fd = ::mkstemp(path);
      if (fd < 0) std::abort();
      ::unlink(path);
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
      const tolvo::tools::PackedRefs packed(tolvo::base::UniqueFd(fd), text.size(), hex);
      const tolvo::tools::PackedRefs same{std::string(text), hex};
      for (const char* name : kNames) {
        // Searched in the file or in memory, git's search finds the same.
        if (packed.known() != same.known() || packed.resolves(name) != same.resolves(name)) std::abort();
      }
      break;
    }
  }
  return 0;
}
