// A tool call's judgement of a path outside the working folder with a home folder that everyday
// tools filled (100,000 saved sessions in ~/.tolvo/sessions, an Azure CLI's ~/.azure/cliextensions
// of 20,000 files in 1,040 folders, a link deep in it to a key) against the same with an empty
// home folder: the read tool's check of the path, and the shell's verdict on "cat <path>". Before
// timing, both homes are checked to give the same answers, and the big one to still know the key
// its deep link leads to for a secret. Also times one walk of the big home without reuse.
//
// Prints the usual table, then, last:
//   tools_home_read_ms <a>      the read tool's check with the big home, per call
//   tools_home_read_ratio <b>   the same / with the empty home
//   tools_home_shell_ratio <c>  the shell's verdict, big home / empty home
//   tools_home_walk_ms <d>      one walk of the big home, not reused
// (best of the repetitions). The homes are made under $HOME_BENCH_DIR.

#include "tools/secret_aliases.hpp"
#include "tools/security.hpp"
#include "tools/shell/line.hpp"
#include "tools/shell/verdict.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace tolvo::tools;

std::string g_dir, g_outside, g_line;
ToolContext g_big, g_empty;
ShellSite g_big_site, g_empty_site;

using tolvo::bench::make_dir;

void make_file(const std::string& path) { tolvo::bench::write_file(path, "{}\n"); }

void generate() {
  for (const char* rel : {"", "/proj", "/empty", "/big", "/big/stash", "/big/.tolvo", "/big/.tolvo/sessions",
                          "/big/.azure", "/big/.azure/cliextensions"}) {
    make_dir(g_dir + rel);
  }
  make_file(g_dir + "/proj/README.md");
  make_file(g_dir + "/big/stash/key");
  g_outside = g_dir + "/outside.txt";
  make_file(g_outside);
  for (int i = 0; i < 100000; ++i) make_file(g_dir + "/big/.tolvo/sessions/session-" + std::to_string(i) + ".json");
  // 40 packages of 25 folders of 20 files.
  for (int p = 0; p < 40; ++p) {
    const std::string package = g_dir + "/big/.azure/cliextensions/ext" + std::to_string(p);
    make_dir(package);
    for (int f = 0; f < 25; ++f) {
      const std::string folder = package + "/mod" + std::to_string(f);
      make_dir(folder);
      for (int i = 0; i < 20; ++i) make_file(folder + "/file" + std::to_string(i) + ".py");
    }
  }
  if (::symlink((g_dir + "/big/stash/key").c_str(), (g_dir + "/big/.azure/cliextensions/ext7/mod3/cache").c_str()) != 0) {
    throw std::runtime_error("cannot link");
  }
}

std::string read_check(const ToolContext& ctx, const std::string& path) {
  try {
    return "ok:" + security::validate_path_with_confirmed(path, ctx.working_dir, {}, secret_aliases(ctx)).string();
  } catch (const ToolError& e) {
    return std::string("error:") + e.what();
  }
}

ShellVerdict shell_check(const ShellSite& site) {
  return judge_shell_line(parse_shell_line(g_line), g_line, site);
}

void BM_ReadCheckEmptyHome(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_check(g_empty, g_outside));
}
void BM_ReadCheckBigHome(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_check(g_big, g_outside));
}
void BM_ShellCheckEmptyHome(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shell_check(g_empty_site));
}
void BM_ShellCheckBigHome(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shell_check(g_big_site));
}
void BM_WalkBigHome(benchmark::State& state) {
  const std::string home = g_dir + "/big";
  for (auto _ : state) benchmark::DoNotOptimize(SecretAliases(home));
}
BENCHMARK(BM_ReadCheckEmptyHome)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadCheckBigHome)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShellCheckEmptyHome)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShellCheckBigHome)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WalkBigHome)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!tolvo::bench::init_benchmarks(argc, argv)) return 1;
  const auto dir = tolvo::bench::folder_from_env("HOME_BENCH_DIR", "the generated homes");
  if (!dir) return 2;
  g_dir = *dir;
  generate();
  g_line = "cat " + g_outside;
  for (auto* ctx : {&g_big, &g_empty}) ctx->working_dir = g_dir + "/proj";
  g_big.env["HOME"] = g_dir + "/big";
  g_empty.env["HOME"] = g_dir + "/empty";
  g_big_site = ShellSite(g_dir + "/proj", g_dir + "/big");
  g_empty_site = ShellSite(g_dir + "/proj", g_dir + "/empty");
  // The walk is kept only once the folders it read are older than a file system's clock tick.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const std::string key = g_dir + "/big/stash/key";
  const bool same = read_check(g_big, g_outside) == read_check(g_empty, g_outside) &&
                    shell_check(g_big_site).vouched == shell_check(g_empty_site).vouched &&
                    shell_check(g_big_site).reason == shell_check(g_empty_site).reason;
  const bool key_known = read_check(g_big, key).find("Access to '/.azure/' is blocked") != std::string::npos &&
                         read_check(g_empty, key).rfind("ok:", 0) == 0;
  std::fprintf(stderr, "big home: %s; %s\n", read_check(g_big, g_outside).c_str(), read_check(g_big, key).c_str());
  if (!same || !key_known || !SecretAliases(g_dir + "/big").complete()) {
    std::fprintf(stderr, "the homes are judged differently: no figures\n");
    return 1;
  }
  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(
      recorder, "tools",
      {"BM_ReadCheckBigHome", "BM_ReadCheckEmptyHome", "BM_ShellCheckBigHome", "BM_ShellCheckEmptyHome", "BM_WalkBigHome"});
  if (!best) return 1;
  tolvo::bench::print_figure("tools_home_read_ms", (*best)[0] * 1e3, 3);
  tolvo::bench::print_figure("tools_home_read_ratio", (*best)[0] / (*best)[1], 2);
  tolvo::bench::print_figure("tools_home_shell_ratio", (*best)[2] / (*best)[3], 2);
  tolvo::bench::print_figure("tools_home_walk_ms", (*best)[4] * 1e3, 1);
  return 0;
}
