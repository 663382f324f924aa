// libFuzzer target over the whole shell verdict (reading, expansion, program tables, look-ups);
// built only on demand, after a build of the libraries in build/:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -DASIO_HAS_STD_ALIGNED_ALLOC=1 \
//     -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1 -Isrc tests/fuzz/shell_verdict_fuzz.cpp \
//     src/tools/shell/*.cpp src/tools/shell/git/*.cpp src/base/glob_segment.cpp \
//     src/tools/{path_text,secret_lists,path_walk,home_walk,secret_aliases,path_judgement,security}.cpp \
//     build/libtolvo_tools.a build/libtolvo_base.a $(pkg-config --libs re2 libcurl) -lutf8proc -lpthread \
//     -o /tmp/shell_verdict_fuzz
//   /tmp/shell_verdict_fuzz -max_len=4096 -rss_limit_mb=1024 -timeout=5

#include "tools/shell/verdict.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

tolvo::tools::ShellSite fuzz_site() {
  const auto dir = std::filesystem::temp_directory_path() / "tolvo-shell-verdict-fuzz";
  for (const char* f : {"proj/a/b", "proj/scripts/x.py", "proj/node_modules/.bin/tool", "proj/.env",
                        "dotfiles/aws/credentials", "dotfiles/aws/cli/x", "proj/node_modules/.bin/prettier",
                        "proj/node_modules/.bin/eslint", "proj/node_modules/.bin/mocha", "proj/src/x.js",
                        "proj/src/d/.env.js", "proj/src/e/f/g.js", "other/Makefile"}) {
    std::filesystem::create_directories((dir / f).parent_path());
    std::ofstream(dir / f) << "x";
  }
  // Credential folders linked into a dotfiles folder, chains, a loop, a process's view.
  std::error_code ec;
  std::filesystem::create_symlink("dotfiles/aws", dir / ".aws", ec);
  std::filesystem::create_symlink(dir / ".aws/credentials", dir / "proj/notes.txt", ec);
  std::filesystem::create_symlink("../.aws/cli/../credentials", dir / "proj/up", ec);
  std::filesystem::create_symlink("up", dir / "proj/c1", ec);
  std::filesystem::create_symlink("c1/../c1", dir / "proj/c2", ec);
  std::filesystem::create_symlink("loop", dir / "proj/loop", ec);
  std::filesystem::create_symlink(".", dir / "proj/here", ec);
  std::filesystem::create_symlink("/proc/self/cwd", dir / "proj/cwd", ec);
  std::filesystem::create_symlink("/", dir / "proj/x=a:", ec);
  // Patterns a program expands walk these: a loop, a link out, a makefile of another project.
  std::filesystem::create_symlink("..", dir / "proj/src/e/up", ec);
  std::filesystem::create_symlink("../../dotfiles", dir / "proj/src/out", ec);
  std::filesystem::create_symlink("../../other/Makefile", dir / "proj/a/Makefile", ec);
  std::filesystem::create_symlink("/dev/null", dir / "proj/null", ec);
  // What make's own rules and a pattern rule's stems reach: a source linked to a secret, a link out.
  std::filesystem::create_symlink(".env", dir / "proj/env.c", ec);
  std::filesystem::create_symlink("../other", dir / "proj/lib", ec);
  std::ofstream(dir / "proj/package.json") << R"({"scripts": {"test": "x", "build": "y", "env": ""}})";
  // A repository with loose and packed refs, a remote's branch and a stash.
  for (const char* f : {"proj/.git/refs/heads/main", "proj/.git/refs/tags/v1", "proj/.git/refs/remotes/origin/topic",
                        "proj/.git/refs/stash"}) {
    std::filesystem::create_directories((dir / f).parent_path());
    std::ofstream(dir / f) << std::string(40, 'a') << "\n";
  }
  std::ofstream(dir / "proj/.git/HEAD") << "ref: refs/heads/main\n";
  std::filesystem::create_directories(dir / "proj/.git/objects/pack");
  std::ofstream(dir / "proj/.git/packed-refs") << "# pack-refs with: peeled\n"
                                              << std::string(40, 'b') << " refs/heads/packed\n^" << std::string(40, 'c')
                                              << "\n";
  return tolvo::tools::ShellSite{dir / "proj", dir.string()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvo::tools::ShellSite site = fuzz_site();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto line = tolvo::tools::parse_shell_line(text);
  (void)tolvo::tools::judge_shell_line(line, text, site);
  (void)tolvo::tools::judge_shell_words(line, text);
  return 0;
}
