// Judging a line of eight "git checkout" commands, each naming the repository by another
// spelling of its folder ("-C .", "-C ./", ...), in a repository whose packed-refs is close to
// its 32 MiB bound, against git resolving the same eight words itself ("git rev-parse", one
// process). Before timing, each word's verdict alone is checked against git's own answer.
//
// Prints the usual table, then, last:
//   tools_checkout_line_ratio <x>   our judgement of the line / git's rev-parse of its words
// (best of the repetitions; lower is better). The repository is made under $GIT_WORDS_BENCH_REPO.

#include "tools/shell/line.hpp"
#include "tools/shell/verdict.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_repo;
std::string g_line;
std::vector<std::string> g_words;
tolvo::tools::ShellSite g_site;

// Runs git in the repository with the given arguments, no shell between: its exit status and
// standard output.
int run_git(std::vector<std::string> argv, std::string* out = nullptr) {
  argv.insert(argv.begin(), {"git", "-C", g_repo, "-c", "user.name=b", "-c", "user.email=b@b"});
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "git", &fa, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot run git");
  }
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    if (out) out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tag(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "release-%08d-with-a-longer-name-for-size", i);
  return name;
}

// One commit on "main", then every ref in packed-refs, sorted as git writes them: main and
// tags up to just under 32 MiB.
std::string generate() {
  std::string head;
  struct stat st;
  if (::stat((g_repo + "/.git/packed-refs").c_str(), &st) != 0) {
    if (::mkdir(g_repo.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + g_repo);
    if (run_git({"init", "-q", "-b", "main"}) != 0 || run_git({"commit", "-q", "--allow-empty", "-m", "one"}) != 0) {
      throw std::runtime_error("git failed");
    }
    run_git({"rev-parse", "HEAD"}, &head);
    head.resize(40);
    std::string text = "# pack-refs with: peeled fully-peeled sorted \n" + head + " refs/heads/main\n";
    for (int i = 0;; ++i) {
      const std::string line = head + " refs/tags/" + tag(i) + "\n";
      if (text.size() + line.size() > 32 * 1024 * 1024 - 1024) break;
      text += line;
    }
    FILE* f = std::fopen((g_repo + "/.git/packed-refs").c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      throw std::runtime_error("cannot write packed-refs");
    }
    ::unlink((g_repo + "/.git/refs/heads/main").c_str());
  }
  head.clear();
  run_git({"rev-parse", "HEAD"}, &head);
  head.resize(40);
  return head;
}

bool vouched(const std::string& line) {
  return tolvo::tools::judge_shell_line(tolvo::tools::parse_shell_line(line), line, g_site).vouched;
}

void BM_CheckoutLineOurs(benchmark::State& state) {
  const auto parsed = tolvo::tools::parse_shell_line(g_line);
  for (auto _ : state) benchmark::DoNotOptimize(tolvo::tools::judge_shell_line(parsed, g_line, g_site));
}
void BM_CheckoutWordsGit(benchmark::State& state) {
  std::vector<std::string> argv{"rev-parse"};
  argv.insert(argv.end(), g_words.begin(), g_words.end());
  for (auto _ : state) benchmark::DoNotOptimize(run_git(argv));
}
BENCHMARK(BM_CheckoutLineOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckoutWordsGit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!tolvo::bench::init_benchmarks(argc, argv)) return 1;
  const auto repo = tolvo::bench::folder_from_env("GIT_WORDS_BENCH_REPO", "the generated repository");
  if (!repo) return 2;
  g_repo = *repo;
  const std::string head = generate();
  const char* home = std::getenv("HOME");
  g_site = tolvo::tools::ShellSite(g_repo, home ? std::optional<std::string>(home) : std::nullopt);
  g_words = {"main", tag(12345), head.substr(0, 8), "HEAD", "main", tag(99999), head.substr(0, 12), "HEAD"};
  const char* spellings[] = {".", "./", ".//", "./.", "././", "././/", ".///", "././."};
  for (std::size_t i = 0; i < g_words.size(); ++i) {
    if (i) g_line += " | ";
    g_line += std::string("git -C ") + spellings[i] + " checkout " + g_words[i];
  }
  // Each word alone is vouched for exactly where git resolves it.
  bool same = true;
  for (const std::string& word : {g_words[0], g_words[1], g_words[2], std::string("nowhere"), tag(1 << 30)}) {
    const bool ours = vouched("git checkout " + word);
    const bool gits = run_git({"rev-parse", "-q", "--verify", word}) == 0;
    std::fprintf(stderr, "%s: ours %d, git %d\n", word.c_str(), ours, gits);
    same &= ours == gits;
  }
  if (!same) {
    std::fprintf(stderr, "results differ: no figures\n");
    return 1;
  }
  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(recorder, "tools", {"BM_CheckoutLineOurs", "BM_CheckoutWordsGit"});
  if (!best) return 1;
  tolvo::bench::print_figure("tools_checkout_line_ratio", (*best)[0] / (*best)[1], 3);
  return 0;
}
