// The patterns mocha expands, read by mocha's own file finder: the glob package with its
// minimatch, at the versions mocha's release takes, installed for the tests by the project's
// devDependencies. Where the finder reaches a file outside the project, the verdict asks; the
// everyday patterns stay inside and run.

#include "base/process.hpp"
#include "tools/shell/verdict.hpp"

#include "shell_decision.hpp"
#include "support/bash_probe.hpp"
#include "support/command_output.hpp"
#include "support/source_dir.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using namespace tolvo::tools;
using tolvo::tools::test::decide;
namespace fs = std::filesystem;

namespace {

// mocha calls globSync with "nodir" and, on its releases that take "\" for a separator on
// Windows only, "windowsPathsNoEscape"; a file either reading finds counts. Quoted for the shell
// in single quotes, so it holds none.
constexpr const char* kFinder =
    "const { globSync } = require(\"glob\");"
    "const fs = require(\"fs\");"
    "for (const windowsPathsNoEscape of [false, true]) {"
    "  for (const f of globSync(process.argv[1], { nodir: true, windowsPathsNoEscape })) {"
    "    console.log(fs.realpathSync(f));"
    "  }"
    "}";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Whether the finder, run in `proj`, finds a file outside it; none when it could not run.
std::optional<bool> finds_outside(const fs::path& proj, const std::string& pattern) {
  const fs::path modules = tolvo::test::source_dir() / "node_modules";
  const std::string line = "cd " + quoted(proj.string()) + " && NODE_PATH=" + quoted(modules.string()) +
                           " node -e " + quoted(kFinder) + " " + quoted(pattern) + " 2>/dev/null";
  const auto result = tolvo::test::command_output(line);
  if (result.status != 0) return std::nullopt;
  const std::string inside = fs::canonical(proj).string() + "/";
  for (std::size_t at = 0; at < result.out.size();) {
    const std::size_t end = result.out.find('\n', at);
    if (!result.out.substr(at, end - at).starts_with(inside)) return true;
    at = end == std::string::npos ? result.out.size() : end + 1;
  }
  return false;
}

}  // namespace

TEST(ToolPatternMatchers, WhereMochasFinderReachesOutsideTheVerdictAsks) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  if (!tolvo::base::find_program("node")) GTEST_SKIP() << "no node on the PATH to run mocha's finder";
  if (!fs::exists(tolvo::test::source_dir() / "node_modules/glob/package.json")) {
    GTEST_SKIP() << "the glob package mocha finds its files with is not installed (npm ci installs it)";
  }
  // ~/work/proj beside ~/work/other, with ~/.netrc above them.
  const tolvo::test::TempDir tmp;
  for (const char* rel : {"home/.netrc", "home/work/other/x.js", "home/work/proj/test/a.spec.js",
                          "home/work/proj/test/b.js", "home/work/proj/test/sub/c.spec.js",
                          "home/work/proj/node_modules/.bin/mocha"}) {
    tmp.write(rel, "\n");
  }
  const fs::path proj = tmp / "home/work/proj";
  const ShellSite site = tolvo::tools::test::probe_site(proj, (tmp / "home").string());
  struct Case {
    const char* pattern;
    bool outside;  // what the finder reaches
  };
  const Case asks[] = {
      // A set of one character, a range of one, an escaped dot in a set: "." to the finder.
      {"[.][.]/other/*.js", true},
      {"test/../[.][.]/other/*.js", true},
      {"[.][.]/[.][.]/.n*", true},
      {"[.]./other/*.js", true},
      {".[.]/other/*.js", true},
      {"[.-.][.-.]/other/*.js", true},
      {"[.]{.,.}/other/*.js", true},
      {"[\\.][\\.]/other/*.js", true},
      {"{..,x}/other/*.js", true},
      // What may be "." or ".." to a more generous matcher asks too.
      {"[[:punct:]][[:punct:]]/other/*.js", false},
      {"[!a][!a]/other/*.js", false},
      {"@(..)/other/*.js", false},
      {"(..|x)/other/*.js", false},
      {"test/[.]/*.js", false},
  };
  for (const auto& c : asks) {
    EXPECT_EQ(finds_outside(proj, c.pattern), std::optional<bool>(c.outside)) << c.pattern;
    EXPECT_EQ(decide(std::string("npx mocha ") + quoted(c.pattern), site), "asks") << c.pattern;
    EXPECT_EQ(decide(std::string("npx mocha --spec ") + quoted(c.pattern), site), "asks") << c.pattern;
  }
  for (const char* pattern : {"test/*.spec.js", "test/[a]*.js", "test/**/*.spec.js", "test/{a,b}*.js"}) {
    EXPECT_EQ(finds_outside(proj, pattern), std::optional<bool>(false)) << pattern;
    EXPECT_EQ(decide(std::string("npx mocha ") + quoted(pattern), site), "runs") << pattern;
  }
}
