/*
 * Lets googletest print analysis records as readable text and gives the suites a way to reach
 * fixture folders and to wait for coroutines. The PrintTo overloads sit in the namespace of the
 * records because googletest finds them by argument-dependent lookup.
 */
#pragma once
// Helpers shared by the project analysis suites: the fixture projects, a temporary folder and
// running a coroutine to its end.

#include "agent/project_analysis.hpp"
#include "base/runtime.hpp"
#include "support/source_dir.hpp"
#include "support/temp_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>

// Failures show records as their JSON form.
namespace tolvo::agent {
inline void PrintTo(const ProjectAnalysis& a, std::ostream* os) { *os << project_analysis_json(a); }
// The details are put into an otherwise default record, and its JSON is printed from the
// "specialized" key onwards. The overloads for single languages wrap their value and end up here.
inline void PrintTo(const SpecializedAnalysis& d, std::ostream* os) {
  ProjectAnalysis a;
  a.specialized = d;
  std::string json = project_analysis_json(a);
  *os << json.substr(json.find("\"specialized\":"));
}
inline void PrintTo(const RustAnalysis& d, std::ostream* os) { PrintTo(SpecializedAnalysis(d), os); }
inline void PrintTo(const NodeAnalysis& d, std::ostream* os) { PrintTo(SpecializedAnalysis(d), os); }
inline void PrintTo(const PythonAnalysis& d, std::ostream* os) { PrintTo(SpecializedAnalysis(d), os); }
inline void PrintTo(const GoAnalysis& d, std::ostream* os) { PrintTo(SpecializedAnalysis(d), os); }
inline void PrintTo(const Command& c, std::ostream* os) {
  *os << "{" << c.name << " | " << c.command << " | " << c.description << "}";
}
}  // namespace tolvo::agent

namespace project_test {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) {
  return tolvo::test::source_dir() / "tests/unit/agent/fixtures/projects" / name;
}

using tolvo::test::TempDir;

template <class F>
auto run(tolvo::base::Runtime& rt, F f) {
  // get() blocks the calling thread and rethrows what the coroutine threw. Called from the
  // runtime's only free thread it would wait forever.
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
}

}  // namespace project_test
