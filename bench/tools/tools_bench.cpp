// The glob and grep tools against fd and ripgrep on a generated tree of about 104,000 files in
// 5,220 folders: each side single-threaded, then each with its default threads (ours one per
// processor). Before timing, both sides' results are checked equal, in both modes. The
// reference programs are started directly, not through a shell.
//
// Prints the usual table, the figures per pattern, then, last:
//   tools_glob_ratio <x>            our glob time / fd's, single-threaded
//   tools_grep_ratio <y>            our grep time / rg's, both patterns together, single-threaded
//   tools_glob_parallel_ratio <z>   the same with all threads
//   tools_grep_parallel_ratio <w>
// (best of the repetitions; lower is better). The tree is made under $TOOLS_BENCH_TREE.

#include "base/runtime.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/builtin/grep.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// Builds or reuses a seeded source tree, runs the same searches through our tools and through
// external programs, and turns their best times into ratios. The tools run as coroutines on a
// shared runtime while the main thread waits; the programs run as child processes read through a
// pipe. Either way a search ends as one string, which is split and sorted for the equality check
// and simply discarded in the timed loops. The tree path and the runtime pointer are globals, so
// main must set both before a search runs, and the check must pass before timing starts.
extern char** environ;

namespace {

using tolvo::tools::Json;

constexpr const char* kLiteral = "TODO";
// Matches only the generated function lines whose last number is 7: "fn parse_42_7(" matches, "fn
// parse_7_3(" does not.
constexpr const char* kRegex = "fn [a-z]+_[0-9]+_7\\(";

std::string g_tree;
// Borrowed from a local in main. It is null until main sets it, and ours() dereferences it without
// a test.
tolvo::base::Runtime* g_runtime = nullptr;

using Rng = tolvo::bench::XorShift64;

const char* const kWords[] = {"alpha", "bravo", "parse", "render", "value", "index", "buffer", "stream",
                              "token", "cache", "table", "query", "state", "frame", "node", "layer"};

using tolvo::bench::make_dir;
using tolvo::bench::write_file;

std::string source_text(Rng& rng) {
  std::string t;
  std::size_t lines = 10 + rng.below(40);
  for (std::size_t i = 0; i < lines; ++i) {
    std::size_t kind = rng.below(40);
    const char* w = kWords[rng.below(16)];
    if (kind < 6) {
      t += "fn " + std::string(w) + "_" + std::to_string(rng.below(100)) + "_" + std::to_string(rng.below(10)) +
           "(x: u32) -> u32 {\n";
    } else if (kind == 6) {
      t += "    // TODO: revisit the " + std::string(w) + " handling\n";
    } else if (kind < 10) {
      t += "}\n";
    } else {
      t += "    let " + std::string(w) + " = compute(x, " + std::to_string(rng.below(1000)) + ") + " +
           kWords[rng.below(16)] + ";\n";
    }
  }
  return t;
}

// fill_dir walks this table with a fixed count of 19, so the two must change together. Seven
// entries are "rs", which gives each filled folder seven such files before any extras.
const char* const kExtensions[] = {"rs", "rs", "rs", "rs", "rs", "txt", "md", "py", "js", "log",
                                   "tmp", "toml", "rs", "c", "h", "go", "json", "yaml", "rs"};

// The index decides which extras a folder gets, while rng supplies the text. Since rng is shared
// by reference, adding or reordering files changes the content of everything written after them.
void fill_dir(const std::string& dir, std::size_t index, Rng& rng) {
  for (std::size_t i = 0; i < 19; ++i) {
    write_file(dir + "/f" + std::to_string(i) + "." + kExtensions[i], source_text(rng));
  }
  if (index % 7 == 0) {
    // The last matching pattern wins, so the exception for gen_keep.rs has to follow gen_*.rs. A
    // search that honours ignore files skips gen_a.rs and f16.json here but reads gen_keep.rs; fd,
    // run with -u, still lists both gen files.
    write_file(dir + "/.gitignore", "gen_*.rs\n!gen_keep.rs\n*.json\n");
    write_file(dir + "/gen_a.rs", source_text(rng));
    write_file(dir + "/gen_keep.rs", source_text(rng));
  }
  // A hidden folder holding .rs files: both reference commands are told to enter hidden folders,
  // so our tools must find these files too.
  if (index % 50 == 0) {
    make_dir(dir + "/.cache");
    for (int i = 0; i < 5; ++i) write_file(dir + "/.cache/c" + std::to_string(i) + ".rs", source_text(rng));
  }
  if (index % 97 == 0) {
    make_dir(dir + "/target");
    for (int i = 0; i < 5; ++i) write_file(dir + "/target/t" + std::to_string(i) + ".rs", source_text(rng));
  }
}

void generate(const std::string& root) {
  struct stat st;
  // The stamp is written last, so a run cut short does not pass for a finished tree. A finished
  // tree is reused as it is: after changing the generator, delete the folder or the old files stay
  // in use.
  if (::stat((root + "/.generated").c_str(), &st) == 0) return;
  make_dir(root);
  make_dir(root + "/.git");  // the ignore files apply inside a repository
  write_file(root + "/.gitignore", "*.log\ntarget/\n/build/\n*.tmp\n");
  write_file(root + "/.ignore", "vendor_*/\n");
  Rng rng(42);
  // Counts folders depth first: the root is 0, d0 is 1, d0/s0 is 2 and d0/s0/t0 is 3, so d0/s0/t4
  // gets 7 and with it a nested .gitignore.
  std::size_t index = 0;
  fill_dir(root, index++, rng);
  for (int a = 0; a < 20; ++a) {
    std::string da = root + "/d" + std::to_string(a);
    make_dir(da);
    fill_dir(da, index++, rng);
    for (int b = 0; b < 20; ++b) {
      std::string db = da + "/s" + std::to_string(b);
      make_dir(db);
      fill_dir(db, index++, rng);
      for (int c = 0; c < 12; ++c) {
        // The twelfth folder is named vendor_11 when b is 0, 5, 10 or 15, so that the pattern in
        // .ignore has folders to match: d0/s5/vendor_11, but d0/s6/t11.
        std::string dc = db + (c == 11 && b % 5 == 0 ? "/vendor_" : "/t") + std::to_string(c);
        make_dir(dc);
        fill_dir(dc, index++, rng);
      }
    }
  }
  make_dir(root + "/build");
  // Index 1 is divisible by none of 7, 50 and 97, so this folder gets just the 19 plain files.
  fill_dir(root + "/build", 1, rng);
  write_file(root + "/.generated", "");
}

// Runs the program in the tree with the given arguments, no shell between, and returns its
// standard output.
std::string run_program(std::vector<std::string> argv) {
  int fds[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the copy made onto descriptor 1 stays
  // open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  ::posix_spawn_file_actions_addchdir_np(&fa, g_tree.c_str());
  // These pointers refer to the strings in argv, which must not change until the spawn has
  // returned. The null entry ends the list.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot run " + argv[0]);
  }
  // The output is drained before the wait: a child blocked on a full pipe would never exit if we
  // waited first. Reading can reach end of file because our own write end is already closed.
  std::string out;
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Reaps the child, so repeated iterations leave no zombies behind.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

std::string ours(const tolvo::tools::Tool& tool, Json args) {
  auto ctx = tolvo::tools::ToolContext::defaults();
  ctx.working_dir = g_tree;
  // Blocks until the coroutine finishes, which also keeps the caller's temporary tool alive for as
  // long as execute uses it. An exception thrown in the coroutine comes out of get().
  auto out = asio::co_spawn(g_runtime->executor(), tool.execute(std::move(args), std::move(ctx)), asio::use_future).get();
  return std::move(out.content);
}

// threads: 1, or 0 for each side's default (ours: one per processor).
std::string our_glob(unsigned threads) {
  // The huge limit keeps the listing from being cut short, which would make it differ from fd's.
  return ours(tolvo::tools::GlobTool(threads), Json{{"pattern", "**/*.rs"}, {"limit", 1u << 30}});
}
std::string our_grep(const char* pattern, unsigned threads) {
  return ours(tolvo::tools::GrepTool(threads), Json{{"pattern", pattern}, {"max_results", 1u << 30}});
}
std::string fd_glob(unsigned threads) {
  std::vector<std::string> argv{"fdfind"};
  if (threads) argv.push_back("-j" + std::to_string(threads));
  for (const char* a : {"-u", "-g", "*.rs", "--color", "never"}) argv.emplace_back(a);
  return run_program(std::move(argv));
}
std::string rg_grep(const char* pattern, unsigned threads) {
  std::vector<std::string> argv{"rg"};
  if (threads) argv.push_back("-j" + std::to_string(threads));
  // Unlike the fd command, this leaves the ignore rules on and only adds hidden files. File name
  // and line number on each line make it complete in itself, so it can be sorted; -e marks what
  // follows as the pattern.
  for (const char* a : {"--hidden", "-n", "--no-heading", "--with-filename", "--color", "never", "-e"}) argv.emplace_back(a);
  argv.emplace_back(pattern);
  return run_program(std::move(argv));
}

// Makes two listings comparable whatever order threads produced them in. Empty lines are dropped
// and duplicates kept, so a match reported twice still counts as a difference. With the prefix
// "/t/", the line "/t/d0/f0.rs" becomes "d0/f0.rs".
std::vector<std::string> sorted_lines(const std::string& text, const std::string& strip_prefix = "") {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline is still taken; pos then passes the end and stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!strip_prefix.empty() && line.rfind(strip_prefix, 0) == 0) line = line.substr(strip_prefix.size());
    if (!line.empty()) lines.push_back(std::move(line));
    pos = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Both lists must be sorted, as set_difference requires. It counts duplicates: a line found twice
// in a and once in b shows up once under "only ours".
bool check_same(const char* what, const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::fprintf(stderr, "%s: ours %zu, theirs %zu lines\n", what, a.size(), b.size());
  if (a == b) return true;
  std::vector<std::string> only_a, only_b;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
  for (std::size_t i = 0; i < std::min<std::size_t>(5, only_a.size()); ++i) std::fprintf(stderr, "  only ours: %s\n", only_a[i].c_str());
  for (std::size_t i = 0; i < std::min<std::size_t>(5, only_b.size()); ++i) std::fprintf(stderr, "  only theirs: %s\n", only_b[i].c_str());
  return false;
}

// The argument is the thread count (1, or 0 for the default).
void BM_GlobOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(our_glob(static_cast<unsigned>(state.range(0))));
}
// The timed span includes starting the program, reading its whole output and reaping it, as
// run_program does all of that.
void BM_GlobFd(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fd_glob(static_cast<unsigned>(state.range(0))));
}
void BM_GrepLiteralOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(our_grep(kLiteral, static_cast<unsigned>(state.range(0))));
}
void BM_GrepLiteralRg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rg_grep(kLiteral, static_cast<unsigned>(state.range(0))));
}
void BM_GrepRegexOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(our_grep(kRegex, static_cast<unsigned>(state.range(0))));
}
void BM_GrepRegexRg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rg_grep(kRegex, static_cast<unsigned>(state.range(0))));
}
// Real time is needed because the work happens in pool threads or a child process, which the CPU
// time of the benchmark thread would miss.
BENCHMARK(BM_GlobOurs)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobFd)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralOurs)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralRg)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexOurs)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexRg)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same function registered again with argument 0; the separate name lets main ask for its
// figure apart from the single-threaded one.
BENCHMARK(BM_GlobOurs)->Name("BM_GlobOursParallel")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobFd)->Name("BM_GlobFdParallel")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralOurs)->Name("BM_GrepLiteralOursParallel")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralRg)->Name("BM_GrepLiteralRgParallel")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexOurs)->Name("BM_GrepRegexOursParallel")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexRg)->Name("BM_GrepRegexRgParallel")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!tolvo::bench::init_benchmarks(argc, argv)) return 1;
  const auto tree = tolvo::bench::folder_from_env("TOOLS_BENCH_TREE", "the generated tree");
  if (!tree) return 2;
  g_tree = *tree;
  generate(g_tree);
  tolvo::base::Runtime runtime;  // a blocking pool wide enough for the parallel searches
  g_runtime = &runtime;

  bool same = true;
  for (unsigned threads : {1u, 0u}) {
    const char* mode = threads ? " (-j1)" : " (all threads)";
    // &= does not short-circuit, so a mismatch here still lets the later comparisons run and
    // print. Only our glob listing has the tree's path stripped, as fd prints paths relative to
    // its working folder.
    same &= check_same((std::string("glob **/*.rs") + mode).c_str(), sorted_lines(our_glob(threads), g_tree + "/"),
                       sorted_lines(fd_glob(threads)));
    same &= check_same((std::string("grep literal") + mode).c_str(), sorted_lines(our_grep(kLiteral, threads)),
                       sorted_lines(rg_grep(kLiteral, threads)));
    same &= check_same((std::string("grep regex") + mode).c_str(), sorted_lines(our_grep(kRegex, threads)),
                       sorted_lines(rg_grep(kRegex, threads)));
  }
  // Ours must also list exactly the same, in the same order, whatever the thread count.
  same &= our_glob(1) == our_glob(0) && our_grep(kLiteral, 1) == our_grep(kLiteral, 0);
  if (!same) {
    std::fprintf(stderr, "results differ: no figures\n");
    return 1;
  }

  tolvo::bench::BestTimeRecorder recorder;
  // The times come back in the order of these names, and the indexes below rely on it: swapping
  // two names would silently swap their figures.
  const auto best = tolvo::bench::run_benchmarks(
      recorder, "tools",
      {"BM_GlobOurs", "BM_GlobFd", "BM_GrepLiteralOurs", "BM_GrepLiteralRg", "BM_GrepRegexOurs", "BM_GrepRegexRg",
       "BM_GlobOursParallel", "BM_GlobFdParallel", "BM_GrepLiteralOursParallel", "BM_GrepLiteralRgParallel",
       "BM_GrepRegexOursParallel", "BM_GrepRegexRgParallel"});
  if (!best) return 1;
  const double glob_ours = (*best)[0], glob_fd = (*best)[1], literal_ours = (*best)[2], literal_rg = (*best)[3],
               regex_ours = (*best)[4], regex_rg = (*best)[5];
  const double pglob_ours = (*best)[6], pglob_fd = (*best)[7], pliteral_ours = (*best)[8], pliteral_rg = (*best)[9],
               pregex_ours = (*best)[10], pregex_rg = (*best)[11];
  tolvo::bench::print_figure("tools_grep_literal_ratio", literal_ours / literal_rg, 3);
  tolvo::bench::print_figure("tools_grep_regex_ratio", regex_ours / regex_rg, 3);
  tolvo::bench::print_figure("tools_grep_literal_parallel_ratio", pliteral_ours / pliteral_rg, 3);
  tolvo::bench::print_figure("tools_grep_regex_parallel_ratio", pregex_ours / pregex_rg, 3);
  tolvo::bench::print_figure("tools_glob_ratio", glob_ours / glob_fd, 3);
  // Divides summed times rather than averaging two ratios, so the slower pattern weighs more: 10
  // and 90 ms against 20 and 60 ms give 100/80 = 1.25, while the mean of 0.5 and 1.5 would be 1.
  tolvo::bench::print_figure("tools_grep_ratio", (literal_ours + regex_ours) / (literal_rg + regex_rg), 3);
  tolvo::bench::print_figure("tools_glob_parallel_ratio", pglob_ours / pglob_fd, 3);
  tolvo::bench::print_figure("tools_grep_parallel_ratio", (pliteral_ours + pregex_ours) / (pliteral_rg + pregex_rg), 3);
  return 0;
}
