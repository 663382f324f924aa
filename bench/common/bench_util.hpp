#pragma once
// What the benchmark programs of every area share: a reporter that keeps each benchmark's best
// time, running the benchmarks the command line selects, the figure lines printed last,
// the folder and files of generated data, deterministic filler words, and the process's peak
// memory.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::bench {

// Shows the usual table as plain text (the figure lines after it must carry no terminal
// escapes) and keeps each benchmark's best time per iteration over its repetitions.
class BestTimeRecorder : public benchmark::ConsoleReporter {
 public:
  BestTimeRecorder() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      double& best = best_[run.run_name.function_name];
      best = best == 0 ? seconds : std::min(best, seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration; 0 when the benchmark did not run or failed.
  double best(const std::string& name) const {
    const auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> best_;
};

// Reads the benchmark flags out of argv. False, after a message, when an argument is left
// that neither the library nor the program knows.
inline bool init_benchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// Runs the selected benchmarks and returns the best times of the named ones, in that order;
// nullopt, after a message naming the area, when any of them has no result.
inline std::optional<std::vector<double>> run_benchmarks(BestTimeRecorder& recorder, const char* area,
                                                         std::initializer_list<const char*> names) {
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  std::vector<double> best;
  for (const char* name : names) {
    best.push_back(recorder.best(name));
    if (best.back() <= 0) {
      std::fprintf(stderr, "%s benchmark: missing results\n", area);
      return std::nullopt;
    }
  }
  return best;
}

// One "name value" figure line, with the given number of decimals.
inline void print_figure(const char* name, double value, int decimals) {
  std::printf("%s %.*f\n", name, decimals, value);
}

// The folder the environment variable `variable` names for the program's generated data (`what`);
// nullopt, after a message saying what to set, when it names none.
inline std::optional<std::string> folder_from_env(const char* variable, const char* what) {
  const char* folder = std::getenv(variable);
  if (folder && *folder) return std::string(folder);
  std::fprintf(stderr, "set %s to the folder for %s\n", variable, what);
  return std::nullopt;
}

// A folder or a file of generated data; what cannot be made ends the program.
inline void make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + path);
}
inline void write_file(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!whole) throw std::runtime_error("short write");
}

inline double mb_per_s(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

// Deterministic pseudo-random numbers (xorshift64); the same seed gives the same data.
class XorShift64 {
 public:
  explicit XorShift64(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_;
};

// n words drawn from the list by rng.next(), separated by single spaces.
template <class Rng, std::size_t N>
std::string random_words(Rng& rng, const char* const (&list)[N], std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += list[rng.next() % N];
  }
  return out;
}

// The process's peak resident memory so far, in MB.
inline double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  return static_cast<double>(usage.ru_maxrss) / (1024.0 * 1024.0);  // bytes there
#else
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes here
#endif
}

}  // namespace tolvo::bench
