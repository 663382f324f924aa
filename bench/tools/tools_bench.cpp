// The glob and grep tools against fd and ripgrep, each single-threaded, on a generated tree of
// about 104,000 files in 5,220 folders. Before timing, both sides' results are checked equal.
//
// Prints the usual table, the figures per pattern, then, last:
//   tools_glob_ratio <x>   our glob time / fd's
//   tools_grep_ratio <y>   our grep time / rg's, both patterns together
// (best of the repetitions; lower is better). The tree is made under $TOOLS_BENCH_TREE.

#include "base/runtime.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/builtin/grep.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tolvo::tools::Json;

constexpr const char* kLiteral = "TODO";
constexpr const char* kRegex = "fn [a-z]+_[0-9]+_7\\(";

std::string g_tree;
tolvo::base::Runtime* g_runtime = nullptr;

using Rng = tolvo::bench::XorShift64;

const char* const kWords[] = {"alpha", "bravo", "parse", "render", "value", "index", "buffer", "stream",
                              "token", "cache", "table", "query", "state", "frame", "node", "layer"};

void write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("short write");
  ::close(fd);
}

void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + path);
}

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

const char* const kExtensions[] = {"rs", "rs", "rs", "rs", "rs", "txt", "md", "py", "js", "log",
                                   "tmp", "toml", "rs", "c", "h", "go", "json", "yaml", "rs"};

void fill_dir(const std::string& dir, std::size_t index, Rng& rng) {
  for (std::size_t i = 0; i < 19; ++i) {
    write_file(dir + "/f" + std::to_string(i) + "." + kExtensions[i], source_text(rng));
  }
  if (index % 7 == 0) {
    write_file(dir + "/.gitignore", "gen_*.rs\n!gen_keep.rs\n*.json\n");
    write_file(dir + "/gen_a.rs", source_text(rng));
    write_file(dir + "/gen_keep.rs", source_text(rng));
  }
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
  if (::stat((root + "/.generated").c_str(), &st) == 0) return;
  make_dir(root);
  make_dir(root + "/.git");  // the ignore files apply inside a repository
  write_file(root + "/.gitignore", "*.log\ntarget/\n/build/\n*.tmp\n");
  write_file(root + "/.ignore", "vendor_*/\n");
  Rng rng(42);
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
        std::string dc = db + (c == 11 && b % 5 == 0 ? "/vendor_" : "/t") + std::to_string(c);
        make_dir(dc);
        fill_dir(dc, index++, rng);
      }
    }
  }
  make_dir(root + "/build");
  fill_dir(root + "/build", 1, rng);
  write_file(root + "/.generated", "");
}

std::string run_command(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + cmd);
  std::string out;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string ours(const tolvo::tools::Tool& tool, Json args) {
  auto ctx = tolvo::tools::ToolContext::defaults();
  ctx.working_dir = g_tree;
  auto out = asio::co_spawn(g_runtime->executor(), tool.execute(std::move(args), std::move(ctx)), asio::use_future).get();
  return std::move(out.content);
}

std::string our_glob() { return ours(tolvo::tools::GlobTool(), Json{{"pattern", "**/*.rs"}, {"limit", 1u << 30}}); }
std::string our_grep(const char* pattern) {
  return ours(tolvo::tools::GrepTool(), Json{{"pattern", pattern}, {"max_results", 1u << 30}});
}
std::string fd_glob() { return run_command("cd '" + g_tree + "' && fdfind -j1 -u -g '*.rs' --color never"); }
std::string rg_grep(const char* pattern) {
  return run_command("cd '" + g_tree + "' && rg -j1 --hidden -n --no-heading --with-filename --color never -e '" +
                     std::string(pattern) + "'");
}

std::vector<std::string> sorted_lines(const std::string& text, const std::string& strip_prefix = "") {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!strip_prefix.empty() && line.rfind(strip_prefix, 0) == 0) line = line.substr(strip_prefix.size());
    if (!line.empty()) lines.push_back(std::move(line));
    pos = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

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

void BM_GlobOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(our_glob());
}
void BM_GlobFd(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fd_glob());
}
void BM_GrepLiteralOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(our_grep(kLiteral));
}
void BM_GrepLiteralRg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rg_grep(kLiteral));
}
void BM_GrepRegexOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(our_grep(kRegex));
}
void BM_GrepRegexRg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rg_grep(kRegex));
}
BENCHMARK(BM_GlobOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlobFd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralRg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexRg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!tolvo::bench::init_benchmarks(argc, argv)) return 1;
  const char* tree = std::getenv("TOOLS_BENCH_TREE");
  if (!tree || !*tree) {
    std::fprintf(stderr, "set TOOLS_BENCH_TREE to the folder for the generated tree\n");
    return 2;
  }
  g_tree = tree;
  generate(g_tree);
  tolvo::base::Runtime runtime(2, 2);
  g_runtime = &runtime;

  bool same = check_same("glob **/*.rs", sorted_lines(our_glob(), g_tree + "/"), sorted_lines(fd_glob()));
  same &= check_same("grep literal", sorted_lines(our_grep(kLiteral)), sorted_lines(rg_grep(kLiteral)));
  same &= check_same("grep regex", sorted_lines(our_grep(kRegex)), sorted_lines(rg_grep(kRegex)));
  if (!same) {
    std::fprintf(stderr, "results differ: no figures\n");
    return 1;
  }

  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(recorder, "tools",
                                                 {"BM_GlobOurs", "BM_GlobFd", "BM_GrepLiteralOurs", "BM_GrepLiteralRg",
                                                  "BM_GrepRegexOurs", "BM_GrepRegexRg"});
  if (!best) return 1;
  const double glob_ours = (*best)[0], glob_fd = (*best)[1], literal_ours = (*best)[2], literal_rg = (*best)[3],
               regex_ours = (*best)[4], regex_rg = (*best)[5];
  tolvo::bench::print_figure("tools_grep_literal_ratio", literal_ours / literal_rg, 3);
  tolvo::bench::print_figure("tools_grep_regex_ratio", regex_ours / regex_rg, 3);
  tolvo::bench::print_figure("tools_glob_ratio", glob_ours / glob_fd, 3);
  tolvo::bench::print_figure("tools_grep_ratio", (literal_ours + regex_ours) / (literal_rg + regex_rg), 3);
  return 0;
}
