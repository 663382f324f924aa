// libFuzzer target over the shell line reader and the word expander, with the run's locale known
// and not; built only on demand, after a build of the libraries in build/:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DASIO_HAS_CO_AWAIT=1 \
//     -DASIO_HAS_STD_COROUTINE=1 -Isrc tests/fuzz/shell_words_fuzz.cpp \
//     src/tools/shell/{line,braces,expansion,glob,bash_version}.cpp build/libtolvo_base.a -lpthread \
//     -o /tmp/shell_words_fuzz
//   /tmp/shell_words_fuzz -max_len=1048576 -rss_limit_mb=1024 -timeout=5

#include "tools/shell/expansion.hpp"
#include "tools/shell/line.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

tolvo::tools::ShellSite fuzz_site() {
  const auto dir = std::filesystem::temp_directory_path() / "tolvo-shell-words-fuzz";
  for (const char* f : {"a/b", "a/.h", "notes.txt", ".env", "x=a:/y"}) {
    std::filesystem::create_directories((dir / f).parent_path());
    std::ofstream(dir / f) << "x";
  }
  return tolvo::tools::ShellSite{dir, std::string("/home/u")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvo::tools::ShellSite site = fuzz_site();
  static const tolvo::tools::ShellSite unknown_locale = [] {
    auto s = fuzz_site();
    s.locale_known = false;
    return s;
  }();
  const auto line = tolvo::tools::parse_shell_line(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto* where : {&site, &unknown_locale}) {
    tolvo::tools::WordExpander expander(*where);
    for (const auto& command : line.commands) {
      for (const auto& word : command.words) (void)expander.fields(word);
    }
  }
  return 0;
}
