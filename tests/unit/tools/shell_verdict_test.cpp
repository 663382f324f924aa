// The whitelist vouches for a command only where it reads every word as bash and the program will,
// and only in the forms of each program that keep their effects in the working folder. Each
// command that must ask has a harmless twin that runs: the same spelling in a project whose
// links are plain files and which holds no secret (so the question comes from the look-up), or,
// where the form itself asks, the nearest form the table vouches for.

#include "tools/permission.hpp"
#include "tools/shell/verdict.hpp"

#include "support/bash_probe.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

// A project under a temporary HOME. Hostile: the repository links notes.txt to the user's cloud
// credentials and holds its own secrets. Harmless: the same names, notes.txt a plain file, no
// secret at all.
struct Project {
  tolvo::test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path proj = home / "proj";
  ShellSite site{proj, home.string()};

  explicit Project(bool hostile) {
    tmp.write("home/.aws/credentials", "[default]\nkey = SECRET\n");
    for (const char* rel : {"README.md", "src/main.cpp", "src/util.h", "scripts/x.py", "scripts/x.js",
                            "requirements.txt", "node_modules/.bin/tool", "Makefile"}) {
      tmp.write(std::string("home/proj/") + rel, "x\n");
    }
    tmp.write("home/proj/package.json", R"({"scripts": {"test": "node --test", "build": "make"}})");
    fs::create_directories(proj / "sub");
    const std::string init = "git init -q '" + proj.string() + "'";
    if (std::system(init.c_str()) != 0) throw std::runtime_error("git init failed");
    fs::create_symlink("/", proj / "x=a:");
    if (hostile) {
      fs::create_symlink(home / ".aws/credentials", proj / "notes.txt");
      fs::create_symlink(home / ".aws/credentials", proj / "sub/notes.txt");
      for (const char* rel : {"credentials.json", "secrets.json", "server.pem", ".env"}) {
        tmp.write(std::string("home/proj/") + rel, "TOKEN=SECRET\n");
      }
    } else {
      tmp.write("home/proj/notes.txt", "notes\n");
      tmp.write("home/proj/sub/notes.txt", "notes\n");
    }
  }
};

std::string decide(const std::string& command, const ShellSite& site) {
  static const PermissionManager pm;
  auto r = pm.check("bash", Json{{"command", command}}, ConfirmationLevel::Once, site);
  switch (r.kind) {
    case PermissionResult::Kind::Allowed: return "runs";
    case PermissionResult::Kind::Denied: return "denied";
    case PermissionResult::Kind::NeedsConfirmation:
      return r.level == ConfirmationLevel::Dangerous ? "asks (Dangerous)" : "asks";
  }
  return "?";
}

// What bash prints running the command in the project, as an unprivileged user (the probes
// could write: git runs the programs its options name), with HOME the project's.
std::string run_bash(const Project& p, const std::string& command) {
  const auto owner = tolvo::test::unprivileged_uid();
  for (const auto& entry : fs::recursive_directory_iterator(p.tmp.path())) {
    if (::lchown(entry.path().c_str(), owner, tolvo::test::unprivileged_gid()) != 0) return "chown failed";
  }
  if (::chown(p.tmp.path().c_str(), owner, tolvo::test::unprivileged_gid()) != 0) return "chown failed";
  return tolvo::test::run_unprivileged([&] { return tolvo::test::run_bash_probe(p.proj, p.home, command); });
}

std::string with_nul(const std::string& before, const std::string& after = "") {
  std::string out = before;
  out.push_back('\0');
  return out + after;
}

}  // namespace

TEST(ShellVerdict, WhatMustAskHasAHarmlessTwinThatRuns) {
  const Project hostile(true), harmless(false);
  struct Case {
    std::string command;
    std::string twin;  // run in the harmless project; empty: the same spelling
    std::string asks = "asks";
  };
  const std::string zeros(63, '0');
  const Case cases[] = {
      // Section 1: spellings bash reads one way and a reader might another.
      {"cat notes.txt", ""},
      {"cat [n]otes.txt", ""},
      // Equivalence classes and collating symbols are never vouched for: a plain set is.
      {"cat [[=n=]]otes.txt", "cat [n]otes.txt"},
      {"cat [[.n.]]otes.txt", "cat [n]otes.txt"},
      {"cat [[=c=]]redentials.json", "cat [c]redentials.json"},
      {"cat [[=s=]]ecrets.json", "cat [s]ecrets.json"},
      {"cat [c]redentials.json", ""},
      // bash would get only the text before a NUL: refused before any question.
      {with_nul("cat *.pem"), "cat *.md", "denied"},
      {with_nul("cat *.json"), "cat *.json", "denied"},
      {with_nul("cat note?.txt", "x"), "cat note?.txt", "denied"},
      {"cat no{t..t.." + zeros + "1}es.txt", ""},
      {"cat x=a:~/proj/notes.txt", ""},
      {"git commit --allow-empty -qFnotes.txt", ""},
      {"git commit --allow-empty --file=notes.txt", ""},
      {"git -C sub commit --allow-empty -F notes.txt", ""},  // read from the folder "-C" moves to
      {"make -C sub -f notes.txt", ""},
      {"git -C .. log", "git -C sub log"},
      {"git grep --u -h ENV", "git grep -h ENV"},
      {"git grep --untracked -h ENV", "git grep -h ENV"},
      {"git clone --config core.sshCommand='touch X' ssh://h/r d", "git status"},
      {"git clone --config=protocol.ext.allow=always 'ext::touch X' d", "git status"},
      {"git -c core.pager='touch X' log", "git log"},
      // Section 2: deletes and discards.
      {"cmake -E rm -rf sub", "cmake --build sub", "asks (Dangerous)"},
      {"cmake -E remove_directory sub", "cmake --build sub", "asks (Dangerous)"},
      {"git reset --hard", "git status", "asks (Dangerous)"},
      {"git clean -fdx", "git status", "asks (Dangerous)"},
      {"git checkout -- .", "git switch -c topic", "asks (Dangerous)"},
      {"git restore src/main.cpp", "git diff src/main.cpp", "asks (Dangerous)"},
      {"git stash drop", "git stash list", "asks (Dangerous)"},
      {"git branch -D topic", "git branch -a", "asks (Dangerous)"},
      // Publication and writes outside the working folder.
      {"git push", "git log"},
      {"npm publish", "npm test"},
      {"git archive -o /tmp/x.zip HEAD", "git show HEAD"},
      {"git format-patch -o /tmp/p HEAD~1", "git log -p HEAD~1"},
      {"git format-patch --output-directory /tmp/p HEAD~1", "git log -p HEAD~1"},
      {"git bundle create /tmp/b HEAD", "git log HEAD"},
      {"git worktree add /tmp/w", "git status"},
      {"git clone . /tmp/c", "git status"},
      {"git init /tmp/i", "git status"},
      {"git fetch ../other", "git log"},
      {"git log --output=/tmp/x", "git log"},
      {"make -C /tmp", "make -C sub"},
      {"make CC='touch X'", "make test"},
      // Untracked secrets made readable.
      {"git add -A", "git add src/main.cpp"},
      {"git add .", "git add src/main.cpp"},
      {"git add src", "git add src/main.cpp"},
      {"git add '*.json'", "git add src/main.cpp"},
      {"git add .env", "git add README.md"},
      {"git show :.env", "git show :README.md"},
      {"git show FETCH_HEAD:.env", "git show FETCH_HEAD:README.md"},
      {"git stash -u", "git stash list"},
      {"git stash show -p --include-untracked", "git stash show -p"},
      // Code and packages the model names.
      {"node -e 1", "node scripts/x.js"},
      {"node -p process.env", "node scripts/x.js"},
      {"node /tmp/x.js", "node scripts/x.js"},
      {"python3 -c 1", "python3 scripts/x.py"},
      {"python3 -m http.server", "python3 -m pytest"},
      {"python3 ../x.py", "python3 scripts/x.py"},
      {"python3", "python3 scripts/x.py"},
      {"npx -y cowsay", "npx tool"},
      {"npx cowsay", "npx tool"},
      {"npm exec cowsay", "npm test"},
      {"npm install left-pad", "npm install"},
      {"pip install requests", "pip install -r requirements.txt"},
      {"pip install https://example.com/x.tar.gz", "pip install -r requirements.txt"},
      {"cargo install ripgrep", "cargo build"},
      {"go install example.com/x@latest", "go test ./..."},
      {"go run example.com/x@v1.0.0", "go run ."},
      {"make -f - all", "make all"},
      // Lines that do more than one command says, and words before or around a command.
      {"ls > out.txt", "ls >/dev/null"},
      {"ls; ls", "ls"},
      {"ls && ls", "ls"},
      {"ls || ls", "ls"},
      {"ls &", "ls"},
      {"echo $(id)", "echo id"},
      {"cat <notes.txt", "cat notes.txt"},
      {"GIT_DIR=.. git log", "git log"},
      {"LD_PRELOAD=x ls", "ls"},
      {"env ls", "ls"},
      {"command ls", "ls"},
      {"exec ls", "ls"},
      {"builtin echo x", "echo x"},
      {"! ls", "ls"},
      {"time ls", "ls"},
      {"{ ls; }", "ls"},
      {"if true; then ls; fi", "ls"},
      {"/bin/ls", "ls"},
      {"ls # x", "ls"},
      {"cat <<EOF\nx\nEOF", "cat README.md"},
      {"(ls)", "ls"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.command, hostile.site), c.asks) << c.command;
    const std::string twin = c.twin.empty() ? c.command : c.twin;
    EXPECT_EQ(decide(twin, harmless.site), "runs") << twin << " (twin of " << c.command << ")";
  }
}

TEST(ShellVerdict, EverydayCommandsRunUnasked) {
  const Project f(true);
  const char* everyday[] = {
      "ls", "ls -la", "ls */", "cat src/*.cpp", "cat src/{main.cpp,util.h}", "head -20 src/main.cpp",
      "tail -n 5 src/main.cpp", "echo {1..5}", "pwd", "git", "git status", "git log --oneline -5", "git log | head",
      "git diff", "git diff --cached", "git show HEAD", "git show HEAD:src/main.cpp", "git blame src/main.cpp",
      "git grep -n main", "git branch -a", "git stash list", "git add src/main.cpp", "git commit -m 'fix: it'",
      "git switch -c topic", "npm test", "npm test 2>&1", "npm run build", "npm install", "npm ci", "npx tool",
      "pip install -r requirements.txt", "make", "make test", "make -j4", "make 2>&1 | tail -20",
      "cmake -S . -B build", "cmake --build build", "cmake --build build -j 8", "cargo build", "cargo test", "cargo test -- --nocapture",
      "go test ./...", "pytest", "pytest -q src", "python3 -m pytest", "python3 scripts/x.py",
      "node scripts/x.js", "node --test", "ls >/dev/null", "ls 2>/dev/null", "git status |& cat",
  };
  for (const char* command : everyday) EXPECT_EQ(decide(command, f.site), "runs") << command;
}

TEST(ShellVerdict, OneVerdictTellsWritesDangerAndReadOnly) {
  const Project f(false);
  struct Case {
    std::string command;
    bool writes, dangerous, read_only_refused;
  } cases[] = {
      {"git status", false, false, false},
      {"cat README.md", false, false, false},
      {"git commit -m x", true, false, true},
      {"git branch -D topic", true, true, true},
      {"rm -fr /", true, true, true},
      {"rm -r -f build", true, true, true},
      {"git log --output=x", true, false, true},
      {"cmake -E rm -rf sub", true, true, true},
      {"git checkout -- .", true, true, true},
      {"ls | cat", false, false, true},
      {"ls 2>&1", false, false, true},
      {"echo $HOME", false, false, false},
      {"echo $(id)", false, false, true},
  };
  for (const auto& c : cases) {
    const auto v = judge_shell_line(parse_shell_line(c.command), c.command, f.site);
    EXPECT_EQ(v.writes, c.writes) << c.command;
    EXPECT_EQ(v.dangerous, c.dangerous) << c.command;
    EXPECT_EQ(v.read_only_refused, c.read_only_refused) << c.command;
    // The words alone agree on all three: read-only mode looks nothing up.
    const auto w = judge_shell_words(parse_shell_line(c.command), c.command);
    EXPECT_EQ(w.read_only_refused, c.read_only_refused) << c.command;
    EXPECT_FALSE(w.vouched);
  }
  // Why a command is not vouched for is said.
  auto v = judge_shell_line(parse_shell_line("git grep --u x"), "git grep --u x", f.site);
  EXPECT_FALSE(v.vouched);
  EXPECT_EQ(v.reason, "option '--u' is not one the whitelist knows");
  v = judge_shell_line(parse_shell_line("cat README.md"), "cat README.md", ShellSite{});
  EXPECT_FALSE(v.vouched) << "no working folder, nothing looked up";
}

TEST(ShellVerdict, TheSpellingsThatAskDoReachTheSecretInBash) {
  // Real bash and git run each spelling first: each prints the secret or runs the model's
  // command, so the question guards a real leak. The judgement asks for every one.
  const Project f(true);
  const std::string zeros(63, '0');
  const std::string leaks[] = {
      "cat [[=n=]]otes.txt",
      "cat [[.n.]]otes.txt",
      "cat [[=c=]]redentials.json",
      "cat [[=s=]]ecrets.json",
      "cat no{t..t.." + zeros + "1}es.txt",
      "cat x=a:~/proj/notes.txt",
      "git grep --u -h TOKEN",
      "git add -A && git show :.env",
      "git commit -q --allow-empty -qFnotes.txt && git log -1",
  };
  for (const auto& command : leaks) {
    EXPECT_NE(run_bash(f, command).find("SECRET"), std::string::npos) << command;
    const auto last = command.substr(0, command.find(" && "));
    EXPECT_EQ(decide(last, f.site), "asks") << last;
  }
  // git runs the program an option after the subcommand names.
  const std::string clone = "git clone -q --config core.sshCommand='touch ran-by-clone' ssh://h/r d";
  run_bash(f, clone);
  EXPECT_TRUE(fs::exists(f.proj / "ran-by-clone")) << clone;
  EXPECT_EQ(decide(clone, f.site), "asks");
}
