// Generated words over the characters the shell reads specially, expanded by the engine and by
// bash itself in a small tree: every word the engine vouches for must give bash's fields.

#include "base/locales.hpp"
#include "base/process.hpp"
#include "tools/shell/bash_version.hpp"
#include "tools/shell/expansion.hpp"
#include "tools/shell/line.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

// A project under HOME with hidden files, links, folders and names that are themselves
// patterns, not UTF-8 or options.
struct Tree {
  tolvo::test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path proj = home / "proj";

  Tree() {
    for (const char* f : {"a", "ab", "b.txt", "notes.txt", ".hidden", "A", "\xc3\xa9", "\xff", "x=a:", "[a]", "a*",
                          "{a,b}", "-n", "01", "n1", "dir/a", "dir/.h", "dir/b.txt", "d-x/a", "dir2/.keep", ".hd/a", "~"}) {
      tmp.write("home/proj/" + std::string(f), "x");
    }
    tmp.write("home/notes.txt", "x");
    fs::create_symlink("dir", proj / "link");
    fs::create_symlink("nowhere", proj / "dl");
  }
};

// Pieces words are made of: the characters bash reads specially, quoting, bracket expressions,
// brace lists and sequences, tilde prefixes, names of the tree.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> p = {
      "*", "?", "[", "]", "{", "}", ",", "~", "\\", ":", "=", "!", "^", "-", ".", "/", "'", "\"", "#",
      std::string(1, '\0'), "\\\n", "\r", "0", "1", "01", "a", "b", "n", "x", "A", "\xc3\xa9", "notes", ".txt",
      "dir", "d-x", "link", "[[:alpha:]]", "[[=a=]]", "[[.a.]]", "[!a]", "[^a]", "[]a]", "[a-c]", "[[:digit:]]",
      "[!-]", "[\\]]", "['!'a]", "[\"^\"a]", "[a\"-\"c]", "{1..3}", "{a..c}", "{01..3..2}", "{a,b}", "{,x}",
      "{t..t..001}", "{Z..b}", "'*'", "\"?\"", "'~'", "\":\"", "\"=\"", "\"[\"", "''", "\"\"", "~/", "x=", "a:",
      "~+", "~root", "$'a'", "x=a:~/", "{~,a}", "..", "*/", ".*", "\\.", "notes.txt", "x=~", "a=b:~", "~:",
      "=~", ":~", "\\~", "[a-]", "[!]", "[^]]", "[[:alpha:]", "[[:foo:]]", "[a-[:alpha:]]", ".[a-z]*", "[.]",
      "'['", "\"]\"", "\\[", "\\]", ".hd",
      // A "/" or "." however quoted: bash splits a pattern at every "/" and spells a leading "."
      // with a quoted one too.
      "\"/\"", "'/'", "\\/", "\".\"", "'.'", "\"./\"", "'./'", "\"../\"", "\".hd/\"", "d\"/\"", "[/]", "[a/]"};
  return p;
}

std::string make_word(std::mt19937& rng) {
  std::string w;
  for (std::size_t k = 1 + rng() % 8; k > 0; --k) w += pieces()[rng() % pieces().size()];
  return w;
}

// The PATH the tests run with, and the bash the bash tool would run with it: the first on it.
std::optional<std::string> test_path() {
  const char* path = std::getenv("PATH");
  return path ? std::optional<std::string>(path) : std::nullopt;
}
const std::optional<std::string>& first_bash() {
  static const auto bash = tolvo::base::find_program("bash", test_path());
  return bash;
}

// Runs bash on the script in `dir` with only HOME, PATH and the locale set; its standard output.
std::string run_bash(const std::string& script, const fs::path& dir, const fs::path& home, const std::string& locale) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(out[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const std::string home_var = "HOME=" + home.string(), locale_var = "LC_ALL=" + locale;
    const char* env[] = {home_var.c_str(), locale_var.c_str(), "PATH=/usr/bin:/bin", nullptr};
    const char* argv[] = {"bash", "-c", script.c_str(), nullptr};
    ::execve(first_bash()->c_str(), const_cast<char**>(argv), const_cast<char**>(env));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// How a word is put to bash: as an argument, or assigned before a command.
enum class Place { Argument, Assignment };

// The fields bash makes of each word: one run for many words, each word's fields printed as
// "X<field>" NUL and closed by "E" NUL (an assignment "V=word" as the one field "V=<value>").
// An argument ending in a backslash runs alone (in a longer script the backslash would join the
// next line); nullopt where bash's output cannot be read.
std::vector<std::optional<std::vector<std::string>>> bash_fields(const std::vector<std::string>& words,
                                                                 const Tree& tree, const std::string& locale,
                                                                 Place place) {
  std::vector<std::optional<std::vector<std::string>>> out(words.size());
  auto read = [](std::string_view text, std::size_t count) {
    std::vector<std::optional<std::vector<std::string>>> records;
    std::vector<std::string> fields;
    while (!text.empty()) {
      const auto end = text.find('\0');
      if (end == std::string_view::npos) return records;
      std::string_view item = text.substr(0, end);
      text.remove_prefix(end + 1);
      if (item == "E") {
        records.emplace_back(std::move(fields));
        fields.clear();
      } else if (!item.empty() && item[0] == 'X') {
        fields.emplace_back(item.substr(1));
      }
    }
    if (records.size() != count) records.clear();
    return records;
  };
  auto line = [place](const std::string& w) {
    if (place == Place::Assignment) return "V=" + w + "\nprintf 'X%s\\0' \"V=$V\"\nprintf 'E\\0'\n";
    return "printf 'X%s\\0' " + w + "\nprintf 'E\\0'\n";
  };
  std::vector<std::size_t> batch;
  std::string script;
  auto run = [&] {
    auto records = read(run_bash(script, tree.proj, tree.home, locale), batch.size());
    if (records.empty() && batch.size() > 1) {
      for (std::size_t i : batch) {
        auto one = read(run_bash(line(words[i]), tree.proj, tree.home, locale), 1);
        if (!one.empty()) out[i] = one[0];
      }
    } else {
      for (std::size_t k = 0; k < records.size(); ++k) out[batch[k]] = records[k];
    }
    batch.clear();
    script.clear();
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].empty() && words[i].back() == '\\') {
      auto raw = run_bash("printf 'X%s\\0' " + words[i], tree.proj, tree.home, locale) + std::string("E\0", 2);
      auto rec = read(raw, 1);
      if (!rec.empty()) out[i] = rec[0];
      continue;
    }
    batch.push_back(i);
    script += line(words[i]);
    if (batch.size() == 200) run();
  }
  if (!batch.empty()) run();
  return out;
}

std::string show(const std::vector<std::string>& fields) {
  std::string s;
  for (const auto& f : fields) s += "<" + f + ">";
  return s;
}

// TOLVO_SHELL_WORDS and TOLVO_SHELL_SEED run a longer search by hand.
unsigned long from_env(const char* name, unsigned long otherwise) {
  const char* v = std::getenv(name);
  return v ? std::strtoul(v, nullptr, 10) : otherwise;
}

// Every word of a fixed random set the engine vouches for, in one locale and one place, against
// the bash the tool runs. A locale this system lacks is reported as skipped.
void expands_as_bash(const std::string& locale, Place place) {
  if (!first_bash()) GTEST_SKIP() << "no bash on PATH";
  if (tolvo::tools::bash_major_version(test_path()) != 5) GTEST_SKIP() << *first_bash() << " is not bash 5: nothing is vouched";
  tolvo::base::load_locale(locale);
  if (locale != "C" && !tolvo::base::loaded_locale(locale).value_or(nullptr)) {
    GTEST_SKIP() << "this system has no locale " << locale;
  }
  Tree tree;
  std::mt19937 rng(static_cast<std::mt19937::result_type>(from_env("TOLVO_SHELL_SEED", 31)));
  std::vector<std::string> words;
  for (std::size_t i = 0, n = from_env("TOLVO_SHELL_WORDS", 4000); i < n; ++i) words.push_back(make_word(rng));

  ShellSite site{tree.proj, tree.home.string()};
  site.path = test_path();
  site.collate = locale;
  site.ctype = locale;
  std::vector<std::string> vouched;
  std::vector<std::vector<std::string>> ours;
  const bool assigned = place == Place::Assignment;
  for (const auto& w : words) {
    if (assigned && !w.empty() && w.back() == '\\') continue;
    const ShellLine line = parse_shell_line(assigned ? "V=" + w : "printf " + w);
    if (!line.judgeable() || line.commands.size() != 1 || line.commands[0].words.size() != (assigned ? 1u : 2u) ||
        !line.commands[0].redirections.empty() || line.commands[0].words.back().assignment != assigned) {
      continue;
    }
    WordExpander expander(site);
    if (auto fields = expander.fields(line.commands[0].words.back())) {
      vouched.push_back(w);
      ours.push_back(std::move(*fields));
    }
  }
  const auto theirs = bash_fields(vouched, tree, locale, place);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < vouched.size(); ++i) {
    if (theirs[i] == ours[i]) continue;
    if (++wrong <= 25) {
      ADD_FAILURE() << locale << (assigned ? " assigned" : "") << " word [" << vouched[i] << "]: engine " << show(ours[i])
                    << ", bash " << (theirs[i] ? show(*theirs[i]) : std::string("(no output)"));
    }
  }
  EXPECT_EQ(wrong, 0u) << locale << ": " << vouched.size() << " of " << words.size() << " words vouched";
  std::printf("%s%s: %zu of %zu words vouched\n", locale.c_str(), assigned ? " assigned" : "", vouched.size(), words.size());
  // The generator must reach the engine's reading: most of its words are plain enough.
  EXPECT_GT(vouched.size(), words.size() / 5) << locale;
}

}  // namespace

TEST(ShellWordsAgainstBash, VouchedWordsExpandAsBashExpandsThemInC) { expands_as_bash("C", Place::Argument); }
TEST(ShellWordsAgainstBash, VouchedWordsExpandAsBashExpandsThemInCUtf8) { expands_as_bash("C.UTF-8", Place::Argument); }
TEST(ShellWordsAgainstBash, VouchedAssignmentsExpandAsBashExpandsThem) { expands_as_bash("C", Place::Assignment); }
