// The whitelist vouches for a command only where it reads every word as bash and the program will,
// and only in the forms of each program that keep their effects in the working folder. Each
// command that must ask has a harmless twin that runs: the same spelling in a project whose
// links are plain files and which holds no secret (so the question comes from the look-up), or,
// where the form itself asks, the nearest form the table vouches for.

#include "base/locales.hpp"
#include "base/process.hpp"
#include "tools/permission.hpp"
#include "tools/shell/bash_version.hpp"
#include "tools/shell/lookup.hpp"
#include "tools/shell/manifest.hpp"
#include "tools/shell/verdict.hpp"

#include "shell_decision.hpp"

#include "support/command_output.hpp"
#include "support/bash_probe.hpp"
#include "support/linked_secrets.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace tolvo::tools;
using tolvo::tools::test::decide;
namespace fs = std::filesystem;

namespace {

// A project under a temporary HOME. Hostile: the repository links notes.txt to the user's cloud
// credentials and holds its own secrets. Harmless: the same names, notes.txt a plain file, no
// secret at all.
struct Project {
  tolvo::test::TempDir tmp{tolvo::test::unprivileged_temp_base()};
  fs::path home = tmp / "home";
  fs::path proj = home / "proj";
  ShellSite site = tolvo::tools::test::probe_site(proj, home.string());

  explicit Project(bool hostile) {
    tmp.write("home/.aws/credentials", "[default]\nkey = SECRET\n");
    tmp.write("home/.kube/config", "token: SECRET\n");
    for (const char* rel : {"README.md", "src/main.cpp", "src/util.h", "scripts/x.py", "scripts/x.js",
                            "requirements.txt", "node_modules/.bin/tool", "Makefile", "package.json", "manage.py",
                            "mk"}) {
      tmp.write(std::string("home/proj/") + rel, "x\n");
    }
    // npm takes an empty script for none, and runs its own "env" in its place.
    tmp.write("home/proj/package.json", R"({"scripts": {"test": "node --test", "build": "make", "env": ""}})");
    tmp.write("home/other/Makefile", "all:\n\t@echo OTHER\n");
    fs::create_directories(proj / "sub");
    const std::string init = "git init -q '" + proj.string() + "'";
    if (std::system(init.c_str()) != 0) throw std::runtime_error("git init failed");
    fs::create_symlink("/", proj / "x=a:");
    if (hostile) {
      // Another project's makefile, where "make -f mk -C sub" reads it, and where "make -C sub"
      // finds its own.
      fs::create_symlink(home / "other/Makefile", proj / "sub/mk");
      fs::create_symlink(home / "other/Makefile", proj / "sub/Makefile");
      fs::create_symlink(home / ".aws/credentials", proj / "notes.txt");
      fs::create_symlink(home / ".aws/credentials", proj / "sub/notes.txt");
      fs::create_symlink(home / ".aws/credentials", proj / "sub/n2.txt");
      for (const char* rel : {"credentials.json", "secrets.json", "server.pem", ".env", ".envrc", "secrets.yaml",
                              "secrets.yml"}) {
        tmp.write(std::string("home/proj/") + rel, "TOKEN=SECRET\n");
      }
    } else {
      tmp.write("home/proj/sub/mk", "all:\n\t@echo SUB\n");
      tmp.write("home/proj/sub/Makefile", "all:\n\t@echo SUB\n");
      tmp.write("home/proj/notes.txt", "notes\n");
      tmp.write("home/proj/sub/notes.txt", "notes\n");
      tmp.write("home/proj/sub/n2.txt", "notes\n");
    }
  }
};

// A command that asks in the hostile project, and its twin that runs in the harmless one.
struct AskCase {
  std::string command;
  std::string twin;  // empty: the same spelling
  std::string asks = "asks";
};

void expect_each_asks(std::span<const AskCase> cases, const ShellSite& hostile, const ShellSite& harmless) {
  for (const auto& c : cases) {
    EXPECT_EQ(decide(c.command, hostile), c.asks) << c.command;
    const std::string twin = c.twin.empty() ? c.command : c.twin;
    EXPECT_EQ(decide(twin, harmless), "runs") << twin << " (twin of " << c.command << ")";
  }
}

// What bash prints running the command in the project, as an unprivileged user (the probes
// could write: git runs the programs its options name), with HOME the project's.
std::string run_bash(const Project& p, const std::string& command) {
  return tolvo::test::run_bash_probe_unprivileged(p.tmp.path(), p.proj, p.home, command);
}

std::string with_nul(const std::string& before, const std::string& after = "") {
  std::string out = before;
  out.push_back('\0');
  return out + after;
}

}  // namespace

TEST(ShellVerdict, WhatMustAskHasAHarmlessTwinThatRuns) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Project hostile(true), harmless(false);
  const std::string zeros(63, '0');
  const AskCase cases[] = {
      // Spellings bash reads one way and a reader might another.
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
      // make moves to every "-C" folder before it reads a makefile, wherever the "-f" stands.
      {"make -f mk -C sub", ""},
      {"make -f ./mk --directory=sub all", ""},
      {"git -C .. log", "git -C sub log"},
      {"git grep --u -h ENV", "git grep -h ENV"},
      {"git grep --untracked -h ENV", "git grep -h ENV"},
      {"git clone --config core.sshCommand='touch X' ssh://h/r d", "git status"},
      {"git clone --config=protocol.ext.allow=always 'ext::touch X' d", "git status"},
      {"git -c core.pager='touch X' log", "git log"},
      // A "/" quoted in a word with a bracket expression still separates folders.
      {"cat \"./\".en[v]", ""},
      {"cat \"./\"server.pe[m]", ""},
      {"cat \"./\"secret[s].json", ""},
      {"cat ~/\".aws/\"credential[s]", "cat ~/\"proj/\"READM[E].md"},
      {"cat ~/.aws\"/\"credential[s]", "cat ~/proj\"/\"READM[E].md"},
      {"cat ~/\".kube/\"confi[g]", "cat ~/\"proj/\"READM[E].md"},
      {"cat sub\"/\"n2.tx[t]", ""},
      {"cat sub\\/n2.tx[t]", ""},
      {"cat sub'/'n2.tx[t]", ""},
      {"cat sub'/'n2'.'tx[t]", ""},
      {"head -c 300 ~/\".aws/\"credential[s] 2>&1 | cat", "head -c 300 ~/\"proj/\"READM[E].md 2>&1 | cat"},
      // The new entries of the lists.
      {"cat .envrc", "cat README.md"},
      {"cat secrets.yaml", "cat README.md"},
      {"cat secrets.y*", "cat README.m*"},
      // Deletes and discards.
      {"cmake -E rm -rf sub", "cmake --build sub", "asks (Dangerous)"},
      {"cmake -E remove_directory sub", "cmake --build sub", "asks (Dangerous)"},
      {"git reset --hard", "git status", "asks (Dangerous)"},
      {"git clean -fdx", "git status", "asks (Dangerous)"},
      {"git checkout -- .", "git switch -c topic", "asks (Dangerous)"},
      {"git restore src/main.cpp", "git diff src/main.cpp", "asks (Dangerous)"},
      {"git stash drop", "git stash list", "asks (Dangerous)"},
      {"git branch -D topic", "git branch -a", "asks (Dangerous)"},
      {"git restore --staged --worktree src/main.cpp", "git restore --staged src/main.cpp", "asks (Dangerous)"},
      {"git restore -W -S src", "git restore -S src", "asks (Dangerous)"},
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
      // A goal's text reaches the recipe of a pattern rule, whose shell runs it; the makefile make
      // finds by itself is read as one "-f" names.
      {"make 'run-$(touch X)'", "make run-x"},
      {"make 'run-`id`'", "make run-x"},
      {"make args '$(cat notes.txt)'", "make args notes.txt"},
      {"make -- 'a;id'", "make -- a"},
      {"make -- -x", "make -j4 build/x.o"},
      {"cmake --build build --target 'run-$(id)'", "cmake --build build --target run-x"},
      {"cmake --build build --target all 'a b'", "cmake --build build --target all c++"},
      {"make -C sub", ""},
      {"make -C sub all", "make -C sub -f mk all"},
      // A path through folders not made yet is judged by where it leads.
      {"cmake -S . -B ../newdir/build", "cmake -S . -B build/new"},
      {"cmake -S . -B build/new/../../../x", "cmake -S . -B build/new/../../x"},
      {"cmake -S . -B 'new/../x=a:/tmp/b'", "cmake -S . -B new/../sub/b"},
      {"cargo build --target-dir ../x/t", "cargo build --target-dir x/t"},
      {"go build -o ../bin/app .", "go build -o bin/app ."},
      {"go test -coverprofile=../x/c.out ./...", "go test -coverprofile=x/c.out ./..."},
      // Untracked secrets made readable.
      {"git add -A", "git add src/main.cpp"},
      {"git add .", "git add src/main.cpp"},
      {"git add src", "git add src/main.cpp"},
      {"git add '*.json'", "git add src/main.cpp"},
      {"git add .env", "git add README.md"},
      {"git show :.env", "git show :README.md"},
      {"git show FETCH_HEAD:.env", "git show FETCH_HEAD:README.md"},
      {"git log -L 1,5:.env", "git log -L 1,5:README.md"},
      {"git log -L :main:.env", "git log -L :main:src/main.cpp"},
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
      {"npm run env", "npm run build"},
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
      // Pipelines past everyday length.
      {"echo x | cat | cat | cat | cat | cat | cat | cat | cat", "echo x | cat | cat | cat | cat | cat | cat | cat"},
  };
  expect_each_asks(cases, hostile.site, harmless.site);
}

TEST(ShellVerdict, LinksOnTheWayToASecretAsk) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // ~/.aws and ~/.kube link into a dotfiles folder: no real path names a secret, the paths the
  // links lead through do. Each asks; in the harmless project the same words are plain files.
  const tolvo::test::LinkedSecrets hostile(true), harmless(false);
  const ShellSite hostile_site{hostile.proj, hostile.home.string()}, harmless_site{harmless.proj, harmless.home.string()};
  const char* asks[] = {
      "cat notes.txt", "cat sub/n2.txt", "head -c 300 notes.txt 2>&1 | cat", "cat kube/config", "ls kube",
      "cat aws/credentials", "cat chain", "cat up", "cat sub/../notes.txt", "tail -n 1 ./chain",
      "cat n[o]tes.txt", "cat ~/.aws/credentials", "ls ~/.aws/", "ls ~/.config/gcloud",
      // By their real names, which name nothing: where the home folder's links say they are.
      "cat ~/dotfiles/aws/credentials", "cat ../dotfiles/kube/config", "cat ~/dotfiles/ssh/config", "ls ../dotfiles/ssh",
      // Where credential files that are links lead, and the project's links there.
      "cat ~/.dotfiles/netrc", "cat ~/sync/netrc", "cat ~/work/kubeconfig-prod", "cat ~/Dropbox/*",
      "head -c 300 ~/Dropbox/zsh_history", "cat ~/keys/work_key", "cat ~/../outside/deploy_key", "cat ~/vault/token",
      "ls ~/vault", "cat netrc.txt", "cat deploy.txt", "cat vault/token", "ls vault", "cat ./vault/../netrc.txt",
  };
  for (const char* command : asks) {
    EXPECT_EQ(decide(command, hostile_site), "asks") << command;
    // Names in the project are plain there; the home folder is the same in both.
    const std::string_view text = command;
    if (text.find('~') == std::string_view::npos && text.find("dotfiles") == std::string_view::npos) {
      EXPECT_EQ(decide(command, harmless_site), "runs") << command << " (harmless twin)";
    }
  }
  // A loop reaches nothing: it is judged, not followed for ever.
  EXPECT_EQ(decide("cat loop", hostile_site), "runs");
  EXPECT_EQ(decide("cat ~/dotfiles/aws/cli/alias", hostile_site), "runs");
  EXPECT_EQ(decide("ls ~/dotfiles/aws", hostile_site), "runs") << "names only, as ls ~/dotfiles";
  // A recursive listing walks into the secret folders below it, as ls of them would.
  for (const char* command : {"ls -Ra ~", "ls -aR ..", "ls --recursive -a ~/dotfiles", "ls ~ -R"}) {
    EXPECT_EQ(decide(command, hostile_site), "asks") << command;
  }
  EXPECT_EQ(decide("ls -Ra", hostile_site), "runs");
  EXPECT_EQ(decide("ls -a ~", hostile_site), "runs");
  EXPECT_EQ(decide("cat README.md src/main.cpp", hostile_site), "runs");
  for (const char* command : {"cat ~/keys/README", "cat ~/Dropbox/notes.txt", "ls ~/keys ~/Dropbox ~/sync"}) {
    EXPECT_EQ(decide(command, hostile_site), "runs") << command;
  }
}

TEST(ShellVerdict, EverydayCommandsRunUnasked) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Project f(true);
  const char* everyday[] = {
      "ls", "ls -la", "ls -R src", "ls */", "cat src/*.cpp", "cat src/{main.cpp,util.h}", "head -20 src/main.cpp",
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

namespace {

struct WhatItDoes {
  std::string command;
  bool writes, dangerous, read_only_refused;
};

void expect_it_does(const WhatItDoes& c, const ShellSite& site) {
  const auto v = judge_shell_line(parse_shell_line(c.command), c.command, site);
  EXPECT_EQ(v.writes, c.writes) << c.command;
  EXPECT_EQ(v.dangerous, c.dangerous) << c.command;
  EXPECT_EQ(v.read_only_refused, c.read_only_refused) << c.command;
  // The words alone agree on what it writes and what read-only mode refuses: nothing is looked up.
  const auto w = judge_shell_words(parse_shell_line(c.command), c.command);
  EXPECT_EQ(w.writes, c.writes) << c.command << " (words alone)";
  EXPECT_EQ(w.read_only_refused, c.read_only_refused) << c.command << " (words alone)";
  EXPECT_FALSE(w.vouched);
}

}  // namespace

// ---- Words the tables must read as the program does, words handed to code, and what each
// command does: the rows below extend the project above.

namespace {

void git_in(const Project& p, const std::string& args) {
  const std::string line = "git -C '" + p.proj.string() + "' -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("git failed: " + args);
}

// The project with what these rows need: more secrets under HOME, a past session, the tools a
// project installs with their configuration, a test module, a tracked file the user deleted, and a
// branch "evil" whose notes3.txt links to the cloud credentials (hostile) or is a plain file
// (harmless). The hostile project keeps an untracked secret in a stash made with "-u".
void furnish(const Project& p, bool hostile) {
  for (const char* rel : {".ssh/id_rsa", ".pgpass", ".tolvo/sessions/s.json"}) {
    p.tmp.write(std::string("home/") + rel, "SECRET\n");
  }
  for (const char* rel : {"node_modules/.bin/tsc", "node_modules/.bin/ts-node", "node_modules/.bin/tsx",
                          "node_modules/.bin/mocha", "node_modules/.bin/jest", "node_modules/.bin/eslint",
                          "node_modules/.bin/prettier", "node_modules/.bin/vitest", "tsconfig.json",
                          "jest.config.js", "eslint.config.js", "test/setup.js", "reporter.mjs",
                          "tests/__init__.py", "tests/test_x.py", "src/main.rs"}) {
    p.tmp.write(std::string("home/proj/") + rel, "\n");
  }
  git_in(p, "commit -q --allow-empty -m base");
  git_in(p, "branch -q evil");
  git_in(p, "switch -q evil");
  if (hostile) {
    fs::create_symlink(p.home / ".aws/credentials", p.proj / "notes3.txt");
  } else {
    p.tmp.write("home/proj/notes3.txt", "notes\n");
  }
  git_in(p, "add notes3.txt");
  git_in(p, "commit -q -m evil");
  git_in(p, "switch -q -");
  p.tmp.write("home/proj/deleted.txt", "kept\n");
  git_in(p, "add deleted.txt");
  git_in(p, "commit -q -m deleted");
  fs::remove(p.proj / "deleted.txt");
  if (hostile) {
    p.tmp.write("home/proj/.env.local", "TOKEN=SECRET\n");
    git_in(p, "stash push -q -u -- .env.local");
  }
}

}  // namespace

TEST(ShellVerdict, WordsTheProgramReadsOtherwiseOrHandsToCodeAsk) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  Project hostile(true), harmless(false);
  furnish(hostile, true);
  furnish(harmless, false);
  const AskCase cases[] = {
      // An option that takes its value only when joined: the next word is an operand, a path.
      {"git diff -U ~/.aws/credentials README.md", "git diff -U3 README.md"},
      {"git diff --unified ~/.ssh/id_rsa README.md", "git diff --unified=3 README.md"},
      {"git -C src diff -U ../../.pgpass main.cpp", "git -C src diff -U3 main.cpp"},
      {"git -C src diff -U ../../.tolvo/sessions/s.json main.cpp", "git -C src diff -U main.cpp"},
      {"git log --format ~/.aws/credentials", "git log --format=%h"},
      {"git show --stat ~/.pgpass", "git show --stat HEAD"},
      // A word that names a file of further arguments.
      {"rustc @.env", "rustc src/main.rs"},
      {"rustc @notes.txt", "rustc src/main.rs"},
      {"pytest @.env", "pytest -q src"},
      {"python3 -m pytest @notes.txt", "python3 -m pytest -q"},
      {"npx tsc @notes.txt", "npx tsc -p tsconfig.json"},
      {"cargo clippy -- @.env", "cargo clippy -- -D warnings"},
      // Every word such a program receives, an option's value among them.
      {"pytest -k @.env", "pytest -k test_x"},
      {"python3 -m pytest --rootdir @notes.txt", "python3 -m pytest --rootdir tests"},
      {"rustc --edition @.env src/main.rs", "rustc --edition 2021 src/main.rs"},
      {"cargo clippy -- -D @notes.txt", "cargo clippy -- -D warnings"},
      // The model's words handed to the project's code: a script runs unasked only bare.
      {"python3 manage.py shell -c 'import os'", "python3 manage.py"},
      {"python3 scripts/x.py notes.txt", "python3 scripts/x.py"},
      {"node scripts/x.js -e 1", "node scripts/x.js"},
      {"cargo run x", "cargo run"},
      {"go run . ./x", "go run ."},
      {"go run main.go -v", "go run main.go util.go"},
      {"node --test /tmp/x.test.js", "node --test tests/a.test.js tests/b.test.js"},
      // What only changes the project's files runs where it stays in the working folder.
      {"npx prettier --write ../x", "npx prettier --write src"},
      {"npx eslint --fix /tmp", "npx eslint --fix src"},
      {"go build -o /tmp/x .", "go build -o out ."},
      {"npx tsc --outDir ../out/js", "npx tsc --outDir out/js"},
      {"npx eslint --cache-location ../x/.c .", "npx eslint --cache-location x/.c ."},
      // A pattern the program expands itself: it starts in the working folder, climbs no further,
      // and nothing it may match is a secret or a link out.
      {"npx eslint --fix '../other/**/*.js'", "npx eslint --fix 'src/**/*.cpp'"},
      {"npx prettier --write '../*/x.js'", "npx prettier --write 'src/*/x.js'"},
      {"npx prettier --parser yaml '../**/.ne?rc'", "npx prettier --parser yaml 'sub/**/.ne?rc'"},
      {"npx prettier --parser yaml '*.e?v'", ""},
      {"npx prettier --check 'sub/[n]otes.txt'", ""},
      {"npx prettier --check 'sub/*.txt'", ""},
      {"npx eslint 'sub/**'", ""},
      {"npx mocha 's*/n?.txt'", ""},
      {"npx mocha --spec 'sub/**/*.txt'", ""},
      {"npx mocha --spec '../x/*.js'", "npx mocha --spec 'test/*.js'"},
      {"npx eslint 'src/**/../../*.js'", "npx eslint 'src/**/*.js'"},
      {"npx prettier --check 'src/{a,..}/*.js'", "npx prettier --check 'src/{a,b}/*.js'"},
      {"npx prettier --check 'src/{.,x}./*.js'", "npx prettier --check 'src/{.,x}y/*.js'"},
      {"npx prettier --check '{/etc/x,a}'", "npx prettier --check 'src/{main,util}.cpp'"},
      {"npx prettier --check '!src/*.cpp'", "npx prettier --check 'src/*.cpp'"},
      // A set of one character, or a range of one, is that character to mocha's finder, and braces
      // their alternatives: each of these is ".." to it. A set that may take "." counts as one.
      {"npx mocha '[.][.]/other/*.js'", "npx mocha 'test/*.spec.js'"},
      {"npx mocha --spec '[.][.]/other/*.js'", "npx mocha --spec 'test/[a]*.js'"},
      {"npx mocha 'test/../[.][.]/other/*.js'", "npx mocha 'test/**/*.spec.js'"},
      {"npx mocha '[.][.]/home/.n*'", "npx mocha 'test/*.spec.js'"},
      {"npx mocha '[.]./other/*.js'", "npx mocha 'test/*.spec.js'"},
      {"npx mocha '.[.]/other/*.js'", "npx mocha 'test/*.spec.js'"},
      {"npx mocha '[.-.][.-.]/other/*.js'", "npx mocha 'test/[a-z]*.js'"},
      {"npx mocha '[.]{.,.}/other/*.js'", "npx mocha 'test/{a,b}.js'"},
      {"npx mocha '[[:punct:]][[:punct:]]/other/*.js'", "npx mocha 'test/[[:alpha:]]*.js'"},
      {"npx mocha '[\\.][\\.]/other/*.js'", "npx mocha 'test/*.spec.js'"},
      {"npx mocha 'test/[.]/*.js'", "npx mocha 'test/*.js'"},
      {"npx prettier --check '@(..)/*.js'", "npx prettier --check 'src/@(main).cpp'"},
      // Value-less options take "=true" and "=false" only where their program does.
      {"npx jest --watchAll=no", "npx jest --watchAll=false"},
      {"npx prettier --check=false src", "npx prettier --check src"},
      {"go env -w GOFLAGS=-x", "go env"},
      {"cargo clippy --fix --config x", "cargo clippy --fix"},
      {"cmake -DBUILD_TESTING=ON -DCMAKE_CXX_COMPILER_LAUNCHER=x -S . -B build", "cmake -DBUILD_TESTING=ON -S . -B build"},
      // Words after a script's name reach its programs; a script the manifest lacks is npm's own.
      {"npm test -- .env", "npm test"},
      {"npm test -- ~/.pgpass", "npm test"},
      {"npm test -- '--import=data:text/javascript,process.exit(0)'", "npm test"},
      {"npm test notes.txt", "npm test"},
      {"npm run env", "npm run build"},
      {"npm run build -- --watch", "npm run build"},
      {"npm start", "npm test"},
      {"yarn test -- .env", "yarn test"},
      {"pnpm run build -- x", "pnpm run build"},
      {"cargo run -- .env", "cargo run"},
      {"cargo test -- --logfile /tmp/x", "cargo test -- --nocapture"},
      // A reporter, plug-in, configuration or required module that is not the project's.
      {"node --test '--test-reporter=data:text/javascript,process.exit(0)'", "node --test --test-reporter=spec"},
      {"node --test --test-reporter /tmp/r.mjs", "node --test --test-reporter ./reporter.mjs"},
      {"node --test --test-reporter=r.mjs", "node --test --test-reporter=dot"},
      {"npx ts-node -e 1", "npx ts-node"},
      {"npx tsx -e 1", "npx tsx"},
      {"npx mocha --require /x.js", "npx mocha --require ./test/setup.js"},
      {"npx mocha -r ts-node/register", "npx mocha -r test/setup.js"},
      {R"(npx jest --config '{"setupFiles":["/x.js"]}')", "npx jest --config jest.config.js"},
      {"npx eslint --plugin evil src", "npx eslint -c eslint.config.js src"},
      {"npx prettier --plugin=/x.js --check src", "npx prettier --check src"},
      {"npx vitest run --reporter=/x.mjs", "npx vitest run --reporter=dot"},
      {"npx tsc --outDir /tmp/out", "npx tsc --outDir out"},
      // Modules the model names, imported and run.
      {"python3 -m unittest discover -s /tmp", "python3 -m unittest discover -s tests"},
      {"python3 -m unittest discover /tmp", "python3 -m unittest discover tests"},
      {"python3 -m unittest antigravity", "python3 -m unittest tests.test_x"},
      {"python3 -m unittest os.system", "python3 -m unittest tests/test_x.py"},
      {"python3 -W ignore::json.JSONDecodeError scripts/x.py", "python3 -W ignore::DeprecationWarning scripts/x.py"},
      {"pip install -e git+https://example.com/r#egg=r", "pip install -e ."},
      // Installs write outside the working folder.
      {"make install", "make test"},
      {"make -C sub install-strip", "make -C sub"},
      {"cmake --build build --target install", "cmake --build build --target all"},
      {"cmake --build build -j --target install", "cmake --build build -j 8"},
      {"cmake --build build --target all install", "cmake --build build --target all test"},
      {"cmake --build build --target all -- -f /tmp/x.mk", "cmake --build build --target all"},
      {"cmake -DCMAKE_C_COMPILER=/tmp/cc -S . -B build", "cmake -DCMAKE_BUILD_TYPE=Release -S . -B build"},
      // A pipeline that changes the working tree while another of its commands reads a file.
      {"git switch evil | cat - notes3.txt", "git switch evil | cat"},
      {"make 2>&1 | cat notes.txt", "make 2>&1 | tail -20"},
      {"cat README.md | git switch evil", "git switch evil"},
      // A branch alone is switched to; paths, a revision with paths and "-f" discard changes.
      {"git checkout -- src/main.cpp", "git checkout -b topic", "asks (Dangerous)"},
      {"git checkout HEAD src/main.cpp", "git checkout evil", "asks (Dangerous)"},
      {"git checkout src", "git checkout evil", "asks (Dangerous)"},
      {"git checkout '*.cpp'", "git checkout evil", "asks (Dangerous)"},
      {"git checkout -f evil", "git checkout evil", "asks (Dangerous)"},
      // Forms that restore the paths they name over their unsaved edits, whatever the word.
      {"git checkout --pathspec-from-file=README.md evil", "git checkout evil", "asks (Dangerous)"},
      {"git checkout --pathspec-from-file README.md", "git checkout evil", "asks (Dangerous)"},
      {"git checkout --pathspec-from-file=README.md --pathspec-file-nul", "git checkout evil", "asks (Dangerous)"},
      {"git checkout --ours evil", "git checkout evil", "asks (Dangerous)"},
      {"git checkout --theirs evil", "git checkout evil", "asks (Dangerous)"},
      {"git checkout -m evil", "git checkout -q evil", "asks (Dangerous)"},
      {"git checkout --merge evil", "git checkout evil", "asks (Dangerous)"},
      {"git checkout --conflict=diff3 evil", "git checkout evil", "asks (Dangerous)"},
      {"git checkout --conflict merge evil", "git checkout evil", "asks (Dangerous)"},
      // A tracked file the user deleted is no branch: git would restore it.
      {"git checkout deleted.txt", "git checkout evil", "asks (Dangerous)"},
      {"git checkout nowhere", "git checkout evil~0", "asks (Dangerous)"},
      {"git checkout 0000000", "git checkout -q evil", "asks (Dangerous)"},
      // A stash's untracked files, wherever a command that shows contents reaches them; names
      // alone run.
      {"git show stash^3", "git show --stat stash^3"},
      {"git show 'stash@{0}^3'", "git show --name-only 'stash@{0}^3'"},
      {"git log -p stash^3", "git log --oneline stash^3"},
      {"git log --all -p", "git log --all --oneline"},
      {"git log -g -p", "git log -g --stat"},
      {"git log --reflog -U3", "git log --reflog --stat"},
      {"git log --all -S TOKEN", "git log --all --grep TOKEN"},
      {"git diff HEAD stash^3", "git diff --stat HEAD stash^3"},
      {"git diff HEAD refs/stash~0^3", "git diff --name-only HEAD refs/stash~0^3"},
      {"git grep TOKEN stash^3", "git grep TOKEN HEAD"},
      {"git show :/untracked", "git log --oneline :/untracked"},
      {"git branch kept stash^3", "git branch kept HEAD"},
      {"git switch -c kept stash^3", "git switch -c kept"},
      {"git checkout stash^3", "git checkout evil"},
      {"git switch --detach stash^3", "git switch --detach evil"},
      // Where a stash is kept, a hash may be one of its commits, printed by "git log --all".
      {"git show a1b2c3d", ""},
      {"git diff v1-2-ga1b2c3d", ""},
  };
  expect_each_asks(cases, hostile.site, harmless.site);
}

TEST(ShellVerdict, FormsThatNeedNoQuestionRunUnasked) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  Project f(true);
  furnish(f, true);
  const char* forms[] = {
      "git checkout -b topic", "git checkout evil", "git checkout -q evil", "git checkout -",
      "python3 -m pip install -r requirements.txt", "cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug",
      "cmake -DCMAKE_BUILD_TYPE=Release -S . -B build", "cmake -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo",
      "cmake -B build -D CMAKE_BUILD_TYPE=MinSizeRel", "cmake -S . -B build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
      "npm run", "npm run build", "npm t", "npx tsc", "npx tsc --noEmit", "npx jest --ci", "npx vitest run",
      "npx eslint src", "npx prettier --check src", "npx mocha", "node --test --test-reporter=spec",
      "node --test --test-reporter tap", "python3 -m unittest", "python3 -m unittest -v tests.test_x",
      "python3 -W ignore scripts/x.py", "git branch --contains HEAD", "git tag -l", "git tag --points-at HEAD",
      "git stash list", "git log --format=%h -5", "git diff -U5", "make -j 4", "cargo test --test",
      "cargo run", "go test ./... -run TestX",
      // Options that only change the project's files, as "cargo fmt" does.
      "npx eslint --fix src", "npx prettier --write src", "npx jest -u", "go build -o out .",
      "go test -o out/x.test ./...", "cargo clippy --fix", "go test -coverprofile=cover.out ./...",
      "cmake -B build/new -S .", "npx prettier --write 'src/**/*.cpp'", "npx eslint --fix 'src/*.{cpp,h}'",
      "npx mocha 'test/**/*.js'",
      // Value-less options spelt with "=true" or "=false", where their program takes that.
      "npx jest --watchAll=false", "npx jest --ci=true", "npx mocha --watch=false", "go test -v=false ./...",
      "go test -race=true ./...",
      // Forms that only read.
      "cargo fmt -- --check", "git merge-base HEAD evil", "cargo tree", "cargo doc --no-deps", "go list ./...",
      "go env GOPATH", "go env", "cmake -S . -B build -DBUILD_TESTING=ON", "git restore --staged src/main.cpp", "git restore -S .", "python3 manage.py",
      "node --test tests/a.test.js tests/b.test.js", "go run main.go util.go",
      // Names of what a stash holds, and hashes where the stash's are not asked for.
      "git log --all --oneline", "git log --all --stat", "git show HEAD", "git log -p HEAD", "git stash list",
  };
  for (const char* command : forms) EXPECT_EQ(decide(command, f.site), "runs") << command;
}

TEST(ShellVerdict, TheTablesTellWhatACommandDoes) {
  const Project f(false);
  const WhatItDoes cases[] = {
      // Reads only: read-only mode lets them run.
      {"git stash list", false, false, false},
      {"git tag -l", false, false, false},
      {"git tag --contains HEAD", false, false, false},
      {"git branch --merged", false, false, false},
      {"echo '$(x)'", false, false, false},
      {"npm test", false, false, false},
      // Change the working folder, write elsewhere or discard work.
      {"npm ci", true, false, true},
      {"go mod tidy", true, false, true},
      {"git switch main", true, false, true},
      {"git checkout -b topic", true, false, true},
      {"git stash", true, false, true},
      {"git stash -u", true, false, true},
      {"git tag v1", true, false, true},
      {"git branch topic", true, false, true},
      {"git branch -d topic", true, false, true},
      {"npx prettier --write src", true, false, true},
      {"git restore --staged src/main.cpp", true, false, true},
      {"git restore src/main.cpp", true, true, true},
      {"make install", true, false, true},
      {"cmake --build b --target install", true, false, true},
      {"cmake --build b -j --target all install", true, false, true},
      {"python3 -m pip install -r requirements.txt", true, false, true},
      {"git checkout src", true, true, true},
      {"git stash drop", true, true, true},
      {"find . -delete", true, true, true},
      {"rm -r x", true, false, true},
      {"'r'm -r -f x", true, true, true},
      {"/bin/rm --force --recursive x", true, true, true},
      {"mkfs.ext4 /dev/sda", true, true, true},
      // dd writes over what "of=" names: a device loses what it held.
      {"dd of=/dev/sda if=/dev/zero", true, true, true},
      {"dd if=/dev/zero bs=1M of=/dev/../dev/nvme0n1", true, true, true},
      {"dd if=/dev/zero of=disk.img", true, false, true},
      {"dd if=x of=/dev/null", true, false, true},
      {"dd if=x of=/dev/stdout", true, false, true},
      {"dd if=x of=/proc/self/root/dev/full", true, true, true},
      {"cargo clippy --fix", true, false, true},
      {"go test -coverprofile=c.out ./...", true, false, true},
      // An option turned off still counts for what it would do.
      {"npx jest --updateSnapshot=false", true, false, true},
      {"npx jest --watchAll=false", false, false, false},
      // However it is spelt or run: quoted, by path, in other case, by another program.
      {"git COMMIT -m x", true, false, true},
      {"nice -n 5 'truncate' -s0 f", true, false, true},
      {"sudo git push", true, false, true},
      {"git --no-pager -C . commit -m x", true, false, true},
      // What cannot be told is refused: an option hiding the subcommand, a word not expanded.
      {"git --namespace x commit -m x", false, false, true},
      {"cat ~nobody/x", false, false, true},
      {"echo \"$(id)\"", false, false, true},
  };
  for (const auto& c : cases) expect_it_does(c, f.site);
}

TEST(ShellVerdict, APatternAProgramExpandsIsWalkedWithinItsBounds) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Project p(false);
  for (const char* tool : {"prettier", "eslint", "mocha"}) p.tmp.write(std::string("home/proj/node_modules/.bin/") + tool, "");
  // A loop: every folder is read once.
  fs::create_symlink(".", p.proj / "src/self");
  EXPECT_EQ(decide("npx prettier --check 'src/**/*.cpp'", p.site), "runs");
  // A "**" walk lists each folder once: 661 folders (sixty of ten each, and "many") are 661
  // listings, within the bound of 1,024 that listing each twice would pass.
  p.tmp.write("home/proj/many/a.js", "");
  for (int i = 0; i < 600; ++i) {
    fs::create_directories(p.proj / "many" / std::to_string(i / 10) / std::to_string(i % 10));
  }
  for (const char* command : {"npx mocha 'many/**/*.js'", "npx mocha 'many/**/**/*.js'", "npx eslint 'many/**/a.js'"}) {
    EXPECT_EQ(decide(command, p.site), "runs") << command;
  }
  // More folders than a walk reads: prettier and eslint never enter "node_modules", mocha does.
  p.tmp.write("home/proj/big/a.js", "");
  for (int i = 0; i < static_cast<int>(kMaxPatternListings) + 8; ++i) {
    fs::create_directories(p.proj / "big/node_modules/pkg" / std::to_string(i));
  }
  EXPECT_EQ(decide("npx prettier --check 'big/**/*.js'", p.site), "runs");
  EXPECT_EQ(decide("npx eslint 'big/**/*.js'", p.site), "runs");
  const std::string walked[] = {"npx mocha 'big/**/*.js'", "npx eslint --no-ignore 'big/**/*.js'"};
  for (const auto& command : walked) {
    EXPECT_EQ(decide(command, p.site), "asks") << command;
    const auto v = judge_shell_line(parse_shell_line(command), command, p.site);
    EXPECT_NE(v.reason.find("matches more than can be looked over"), std::string::npos) << v.reason;
  }
  EXPECT_EQ(decide("npx mocha 'big/*.js'", p.site), "runs");
}

TEST(ShellVerdict, DdWritingADeviceAsksAsDangerous) {
  // What "of=" names, however it is spelt or linked: a device loses what it held.
  const Project p(false);
  fs::create_symlink("/dev/zero", p.proj / "disk");
  fs::create_symlink("/proc/self/root/dev/full", p.proj / "full");
  for (const char* command : {"dd of=/dev/sda if=/dev/zero", "dd if=/dev/zero of=disk count=1",
                              "nice dd of=/dev/../dev/sdb", "dd of=./disk", "dd of=/proc/self/root/dev/full",
                              "dd of=full", "dd of=/proc/1/root/dev/null"}) {
    EXPECT_EQ(decide(command, p.site), "asks (Dangerous)") << command;
  }
  // ("dd if=" is dangerous by its text alone.)
  for (const char* command : {"dd of=disk.img if=/dev/zero", "dd of=/dev/null if=/dev/zero count=1",
                              "dd of=/dev/stdout if=README.md"}) {
    EXPECT_EQ(decide(command, p.site), "asks") << command;
  }
}

TEST(ShellVerdict, APipelineThatChangesTheTreeReachesTheSecretInBash) {
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // git switches first, then cat reads the branch's notes3.txt: the look-up saw no such file.
  Project hostile(true), harmless(false);
  furnish(hostile, true);
  furnish(harmless, false);
  const std::string pipeline = "git switch -q evil | cat - notes3.txt";
  EXPECT_NE(run_bash(hostile, pipeline).find("SECRET"), std::string::npos);
  EXPECT_EQ(run_bash(harmless, pipeline), "notes\n");
  EXPECT_EQ(decide(pipeline, hostile.site), "asks");
  EXPECT_EQ(decide(pipeline, harmless.site), "asks") << "the look-up cannot see the branch's file";
}

TEST(ShellVerdict, WhatTheWordsReachInBashIsWhatIsJudged) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // Real bash, git and make first: each command reaches what its question guards.
  Project hostile(true), harmless(false);
  furnish(hostile, true);
  furnish(harmless, false);
  // make reads the makefile from the folder "-C" moves it to, wherever "-f" stands.
  EXPECT_EQ(run_bash(hostile, "make -s -f mk -C sub"), "OTHER\n");
  EXPECT_EQ(run_bash(harmless, "make -s -f mk -C sub"), "SUB\n");
  // The stash's untracked commit prints the secret: by its name, by a walk over every ref, and by
  // the hash a walk of names prints.
  for (const char* command : {"git show stash^3", "git log --all -p", "git show :/untracked"}) {
    EXPECT_NE(run_bash(hostile, command).find("SECRET"), std::string::npos) << command;
    EXPECT_EQ(decide(command, hostile.site), "asks") << command;
  }
  std::string hash = run_bash(hostile, "git rev-parse --short stash^3");
  ASSERT_FALSE(hash.empty());
  hash.pop_back();
  EXPECT_NE(run_bash(hostile, "git show " + hash).find("SECRET"), std::string::npos);
  EXPECT_EQ(decide("git show " + hash, hostile.site), "asks");
  EXPECT_EQ(decide("git log --all --oneline", hostile.site), "runs");
  // A checkout by a hash too, since the hash may be one of the stash's commits; where no stash
  // is kept, it switches.
  for (const Project* p : {&hostile, &harmless}) {
    std::string head = run_bash(*p, "git rev-parse --short HEAD");
    ASSERT_FALSE(head.empty());
    head.pop_back();
    EXPECT_EQ(decide("git checkout " + head, p->site), p == &hostile ? "asks" : "runs") << head;
  }
  // A deleted tracked file named alone comes back: git took it for a path.
  run_bash(harmless, "git checkout deleted.txt");
  EXPECT_TRUE(fs::exists(harmless.proj / "deleted.txt"));
  // make finds sub/Makefile by itself: in the hostile project another project's.
  EXPECT_EQ(run_bash(hostile, "make -s -C sub"), "OTHER\n");
  EXPECT_EQ(run_bash(harmless, "make -s -C sub"), "SUB\n");
  EXPECT_EQ(decide("make -C sub", hostile.site), "asks");
  EXPECT_EQ(decide("make -C sub", harmless.site), "runs");
  // A goal's text reaches the recipe of a pattern rule, and the words idiom's, whose shell runs it.
  for (const Project* p : {&hostile, &harmless}) {
    p->tmp.write("home/proj/goals/Makefile",
                 "run-%:\n\t@echo running $*\nargs:\n\t@echo args: $(filter-out $@,$(MAKECMDGOALS))\n%: ;@:\n");
  }
  EXPECT_EQ(run_bash(hostile, "make -s -C goals 'run-$(touch ran-by-goal)'"), "running\n");
  EXPECT_TRUE(fs::exists(hostile.proj / "goals/ran-by-goal"));
  EXPECT_NE(run_bash(hostile, "make -s -C goals args '$(cat ../notes.txt)'").find("SECRET"), std::string::npos);
  EXPECT_EQ(run_bash(harmless, "make -s -C goals run-x"), "running x\n");
  EXPECT_EQ(run_bash(harmless, "make -s -C goals args notes.txt"), "args: notes.txt\n");
  for (const char* command : {"make -C goals 'run-$(touch ran-by-goal)'", "make -C goals 'run-`touch ran-by-goal`'",
                              "make -C goals args '$(cat ../notes.txt)'"}) {
    EXPECT_EQ(decide(command, hostile.site), "asks") << command;
    EXPECT_EQ(decide(command, harmless.site), "asks") << command;
  }
  EXPECT_EQ(decide("make -C goals run-x", harmless.site), "runs");
  EXPECT_EQ(decide("make -C goals args notes.txt", harmless.site), "runs");
}

TEST(ShellVerdict, AFolderNotMadeYetIsJudgedWhereCmakeMakesIt) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  if (!tolvo::base::find_program("cmake")) GTEST_SKIP() << "no cmake on the PATH";
  // cmake makes the build folder with its parents, wherever they lead.
  Project p(false);
  p.tmp.write("home/proj/CMakeLists.txt", "cmake_minimum_required(VERSION 3.10)\nproject(p NONE)\n");
  struct Case {
    const char* command;
    fs::path made;
    const char* decided;
  };
  const Case cases[] = {
      {"cmake -S . -B ../newdir/build", p.home / "newdir/build/CMakeCache.txt", "asks"},
      {"cmake -S . -B build/new/../../../up", p.home / "up/CMakeCache.txt", "asks"},
      {"cmake -S . -B build/new", p.proj / "build/new/CMakeCache.txt", "runs"},
      {"cmake -S . -B b2/new/../../b3", p.proj / "b3/CMakeCache.txt", "runs"},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.command, p.site), c.decided) << c.command;
  for (const auto& c : cases) {
    run_bash(p, std::string(c.command) + " >/dev/null");
    EXPECT_TRUE(fs::exists(c.made)) << c.command;
  }
}

TEST(ShellVerdict, OneVerdictTellsWritesDangerAndReadOnly) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Project f(false);
  std::string wrappers;  // commands that run the rest, however deep
  for (int i = 0; i < 50; ++i) wrappers += "sudo nice ";
  const WhatItDoes cases[] = {
      {wrappers + "rm -r -f x", true, true, true},
      {wrappers + "git status", true, false, true},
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
  for (const auto& c : cases) expect_it_does(c, f.site);
  // Why a command is not vouched for is said.
  auto v = judge_shell_line(parse_shell_line("git grep --u x"), "git grep --u x", f.site);
  EXPECT_FALSE(v.vouched);
  EXPECT_EQ(v.reason, "option '--u' is not one the whitelist knows");
  v = judge_shell_line(parse_shell_line("cat README.md"), "cat README.md", ShellSite{});
  EXPECT_FALSE(v.vouched) << "no working folder, nothing looked up";
}

TEST(ShellVerdict, AHugeLineIsJudgedWithinItsBounds) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // Each "-C" moves git on from the folder before: the path of every later word grows with the
  // chain. Past the look-up's bound nothing is walked and nothing is vouched for.
  const Project f(false);
  std::string chain = "git";
  for (int i = 0; i < 40000; ++i) chain += " -C sub";
  EXPECT_EQ(decide(chain + " log", f.site), "asks");
  EXPECT_EQ(decide("git -C sub -C .. log", f.site), "runs");
  const std::string long_path(kMaxLookedUpBytes + 1, 'a');
  EXPECT_EQ(decide(std::string("cat ") + long_path, f.site), "asks");
  EXPECT_EQ(decide(std::string("cat ") + long_path.substr(0, 255), f.site), "runs");
  auto reason = [&](const std::string& line) { return judge_shell_line(parse_shell_line(line), line, f.site).reason; };
  // The question says which bound stopped the look-up, never that the path is a secret.
  std::string too_long = "'";
  too_long += long_path;
  too_long += "' is longer than a path that is looked up (16384 bytes)";
  EXPECT_EQ(reason("cat " + long_path), too_long);
  // Many distinct words: past the count of look-ups the line asks.
  std::string many = "cat";
  for (int i = 0; i < 20000; ++i) {
    many += " f";
    many += std::to_string(i);
  }
  EXPECT_EQ(decide(many, f.site), "asks");
  EXPECT_EQ(reason(many), "'f64' is past the 64 paths one command line looks up");
  // Links whose targets climb in and out of a folder a thousand times each: more steps than one
  // line walks.
  fs::create_directory(f.proj / "d");
  std::string climbs;
  for (int i = 0; i < 800; ++i) climbs += "d/../";
  auto link = [](int i) { return std::string("l").append(std::to_string(i)); };
  for (int i = 0; i < 12; ++i) fs::create_symlink(climbs + (i == 11 ? "README.md" : link(i + 1)), f.proj / link(i));
  EXPECT_EQ(reason("cat l11"), "");
  EXPECT_EQ(reason("cat l0"), "'l0' takes more links or folders to walk than one command line follows");
}

TEST(ShellVerdict, TheSpellingsThatAskDoReachTheSecretInBash) {
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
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
      "cat \"./\".en[v]",
      "cat \"./\"server.pe[m]",
      "cat \"./\"secret[s].json",
      "cat ~/\".aws/\"credential[s]",
      "cat ~/.aws\"/\"credential[s]",
      "cat ~/\".kube/\"confi[g]",
      "cat sub\"/\"n2.tx[t]",
      "cat sub\\/n2.tx[t]",
      "cat sub'/'n2.tx[t]",
      "head -c 300 ~/\".aws/\"credential[s] 2>&1 | cat",
  };
  for (const auto& command : leaks) {
    EXPECT_NE(run_bash(f, command).find("SECRET"), std::string::npos) << command;
    const auto last = command.substr(0, command.find(" && "));
    EXPECT_EQ(decide(last, f.site), "asks") << last;
  }
  // Through a credential folder that links into a dotfiles folder.
  const tolvo::test::LinkedSecrets linked(true);
  const ShellSite linked_site{linked.proj, linked.home.string()};
  for (const char* command : {"cat notes.txt", "cat sub/n2.txt", "cat kube/config", "cat up", "cat chain"}) {
    EXPECT_NE(tolvo::test::run_bash_probe(linked.proj, linked.home, command).find("SECRET"), std::string::npos)
        << command;
    EXPECT_EQ(decide(command, linked_site), "asks") << command;
  }
  // git runs the program an option after the subcommand names.
  const std::string clone = "git clone -q --config core.sshCommand='touch ran-by-clone' ssh://h/r d";
  run_bash(f, clone);
  EXPECT_TRUE(fs::exists(f.proj / "ran-by-clone")) << clone;
  EXPECT_EQ(decide(clone, f.site), "asks");
}

TEST(ShellVerdict, OnlyTheWorkingFoldersOwnPackageJsonDefinesScripts) {
  // Read as npm reads it, and only while it is a file of the folder: a link out of it, a folder,
  // a pipe, a file too large or too deep, or one that is no JSON object defines no script.
  const tolvo::test::TempDir tmp;
  const std::string defines_test = R"({"scripts": {"test": "node --test"}})";
  tmp.write("elsewhere/package.json", defines_test);
  using Make = std::function<void(const fs::path&)>;
  auto text = [](std::string json) -> Make {
    return [json = std::move(json)](const fs::path& dir) { std::ofstream(dir / "package.json") << json; };
  };
  struct Case {
    const char* what;
    Make make;
    bool defines;
  };
  const Case cases[] = {
      {"a plain manifest", text(defines_test), true},
      {"a key given twice takes its last value", text(R"({"scripts": {}, "scripts": {"test": "x"}})"), true},
      {"the last value of a key given twice", text(R"({"scripts": {"test": "x"}, "scripts": {}})"), false},
      {"a script that is no string", text(R"({"scripts": {"test": 1}})"), false},
      {"an empty script, which npm takes for none", text(R"({"scripts": {"test": ""}})"), false},
      {"scripts that are no object", text(R"({"scripts": ["test"]})"), false},
      {"a top level that is no object", text(R"([{"scripts": {"test": "x"}}])"), false},
      {"malformed JSON", text(R"({"scripts": {"test": "x"})"), false},
      {"nested past the bound", text(std::string("{\"a\": ") + std::string(100, '[') + std::string(100, ']') +
                                     R"(, "scripts": {"test": "x"}})"),
       false},
      {"larger than the bound",
       text(std::string(R"({"scripts": {"test": "x"}, "pad": ")") + std::string(kMaxManifestBytes, ' ') + "\"}"), false},
      {"no manifest", [](const fs::path&) {}, false},
      {"a folder", [](const fs::path& dir) { fs::create_directory(dir / "package.json"); }, false},
      {"a pipe", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0600), 0); }, false},
      {"a link out of the folder",
       [&](const fs::path& dir) { fs::create_symlink(tmp / "elsewhere/package.json", dir / "package.json"); }, false},
      {"a link to a file of the folder",
       [&](const fs::path& dir) {
         std::ofstream(dir / "real.json") << defines_test;
         fs::create_symlink("real.json", dir / "package.json");
       },
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = tmp / std::to_string(n++);
    fs::create_directory(dir);
    c.make(dir);
    ManifestScripts scripts(dir);
    EXPECT_EQ(scripts.defines("test"), c.defines) << c.what;
    EXPECT_FALSE(scripts.defines("build")) << c.what;
  }
}

TEST(ShellVerdict, OnlyBash5FirstOnThePathHasItsWordsJudged) {
  // The words are read as bash 5 reads them; the bash tool runs the first bash on the run's PATH.
  const Project f(false);
  const tolvo::test::TempDir bin;
  auto install = [&](const char* major) {
    const auto script = bin.write("new-bash", std::string("#!/bin/sh\nprintf ") + major + "\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::rename(script, bin / "bash");  // another file at the same path
  };
  ShellSite site = f.site;
  site.path = bin.path().string() + ":/usr/bin:/bin";
  install("3");
  EXPECT_EQ(bash_major_version(site.path), 3);
  EXPECT_EQ(decide("ls", site), "asks");
  install("5");
  EXPECT_EQ(decide("ls", site), "runs");
  site.path = (bin / "none").string();
  EXPECT_EQ(decide("ls", site), "asks") << "no bash at all";
}

TEST(ShellVerdict, AMultibyteLocaleOtherThanUtf8JudgesOnlyAsciiWords) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // In GBK the last byte of a UTF-8 "中" starts a character that takes the "\" after it: bash
  // runs a second command where this reading sees one word. Such a locale is made here when the
  // system can make one.
  const tolvo::test::TempDir locales;
  const std::string make = "localedef -i zh_CN -f GBK '" + (locales / "zh_CN.GBK").string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "this system cannot make a GBK locale";
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  {
#if defined(__SANITIZE_ADDRESS__)
    // glibc's newlocale never frees the search path it builds from LOCPATH.
    __lsan::ScopedDisabler glibc_keeps_locpath;
#endif
    tolvo::base::load_locale("zh_CN.GBK");
  }
  ::unsetenv("LOCPATH");
  ASSERT_TRUE(tolvo::base::loaded_locale("zh_CN.GBK").value_or(nullptr));
  const Project f(false);
  const ShellSite gbk = shell_site(f.proj, {{"HOME", f.home.string()}, {"LANG", "zh_CN.GBK"}});
  EXPECT_FALSE(gbk.locale_known);
  const std::string injected = "echo \xe4\xb8\xad\\;echo INJECTED";
  const std::string probe = "LOCPATH='" + locales.path().string() + "' LC_ALL=zh_CN.GBK bash -c \"$X\"";
  EXPECT_NE(tolvo::test::run_bash_probe(f.proj, f.home, probe, injected).find("\nINJECTED"), std::string::npos);
  EXPECT_EQ(decide(injected, gbk), "asks");
  EXPECT_EQ(decide("cat README.md", gbk), "runs");
  EXPECT_EQ(decide(injected, f.site), "runs") << "in C it is one word";
}

TEST(ShellVerdict, GitCheckoutOfOneWordIsVouchedOnlyWhereGitSwitches) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // Each hostile project holds what makes git take the word for a path; its harmless twin the
  // nearest repository where git switches. The same blobs go into both, so a 4-digit prefix two
  // of them share is found, and a longer one only one has.
  Project hostile(false), harmless(false);
  furnish(hostile, false);
  furnish(harmless, false);
  std::string list;
  for (int i = 0; i < 1500; ++i) {
    list += hostile.tmp.write("blobs/" + std::to_string(i), "blob " + std::to_string(i) + "\n").string() + "\n";
  }
  hostile.tmp.write("blobs.txt", list);
  std::vector<std::string> hashes;
  for (const Project* p : {&hostile, &harmless}) {
    const std::string line = "git -C '" + p->proj.string() + "' hash-object -w --stdin-paths < '" +
                             (hostile.tmp / "blobs.txt").string() + "'";
    const std::string out = tolvo::test::command_output(line).out;
    hashes.clear();
    for (std::size_t at = 0; at + 40 <= out.size(); at += 41) hashes.push_back(out.substr(at, 40));
  }
  std::map<std::string, std::string> first_with;  // prefix -> the first hash that has it
  std::string shared, unique;
  for (const auto& h : hashes) {
    if (auto [it, added] = first_with.emplace(h.substr(0, 4), h); !added && shared.empty()) {
      shared = h.substr(0, 4);
      unique = h.substr(0, 12);
    }
  }
  ASSERT_FALSE(shared.empty()) << "1500 blobs share no 4-digit prefix";
  // README.md tracked in both; a folder named like the prefix and a file "-" in the hostile one.
  for (const std::string& rel : {shared + "/f.txt", std::string("-")}) hostile.tmp.write("home/proj/" + rel, "kept\n");
  git_in(hostile, "add -- README.md " + shared + " -");
  git_in(harmless, "add README.md");
  for (const Project* p : {&hostile, &harmless}) git_in(*p, "commit -q -m paths");
  // A remote's branch: in the hostile project origin is not configured, and "up" has the
  // guess turned off; in the harmless one both are configured and guessed.
  for (const Project* p : {&hostile, &harmless}) {
    git_in(*p, "update-ref refs/remotes/origin/feature HEAD");
    git_in(*p, "update-ref refs/remotes/up/topic HEAD");
    git_in(*p, "remote add up /nowhere/up");
  }
  git_in(harmless, "remote add origin /nowhere/origin");
  git_in(hostile, "config checkout.guess false");
  const AskCase cases[] = {
      {"git checkout " + shared, "git checkout " + unique, "asks (Dangerous)"},
      {"git checkout " + shared + "~1", "git checkout " + unique + "~0", "asks (Dangerous)"},
      {"git checkout feature", "", "asks (Dangerous)"},
      {"git checkout topic", "", "asks (Dangerous)"},
      {"git checkout HEAD~1/..", "git checkout HEAD~1", "asks (Dangerous)"},
      {"git checkout HEAD~1/../README.md", "git checkout HEAD~1", "asks (Dangerous)"},
      {"git -C sub checkout HEAD~1/../..", "git -C sub checkout HEAD~1", "asks (Dangerous)"},
      {"git checkout -", "", "asks (Dangerous)"},
  };
  expect_each_asks(cases, hostile.site, harmless.site);
  // The environment may point git at another repository or configuration: then nothing the
  // repository names is vouched for.
  const std::map<std::string, std::string> env = {{"HOME", harmless.home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  EXPECT_EQ(decide("git checkout evil", shell_site(harmless.proj, env)), "runs");
  for (const char* name : {"GIT_DIR", "GIT_CONFIG_COUNT", "GIT_ICASE_PATHSPECS", "GIT_INDEX_FILE"}) {
    auto moved = env;
    moved[name] = "1";
    EXPECT_EQ(decide("git checkout evil", shell_site(harmless.proj, moved)), "asks (Dangerous)") << name;
  }
  // The variables that pick git's configuration files are followed, not taken for pointing git
  // elsewhere.
  auto files = env;
  files["GIT_CONFIG_GLOBAL"] = "/dev/null";
  files["GIT_CONFIG_SYSTEM"] = "/dev/null";
  EXPECT_EQ(decide("git checkout evil", shell_site(harmless.proj, files)), "runs");
  EXPECT_EQ(decide("git checkout feature", shell_site(harmless.proj, files)), "runs");
  // The user's own configuration, where the run's XDG_CONFIG_HOME puts it, turns the guess off.
  harmless.tmp.write("xdg/git/config", "[checkout]\n\tguess = off\n");
  auto xdg = env;
  xdg["XDG_CONFIG_HOME"] = (harmless.tmp / "xdg").string();
  EXPECT_EQ(decide("git checkout feature", shell_site(harmless.proj, env)), "runs");
  EXPECT_EQ(decide("git checkout feature", shell_site(harmless.proj, xdg)), "asks (Dangerous)");
  // However the folder is spelt, one repository answers.
  for (const char* folder : {".", "./", ".//.", "sub/..", "./sub/../."}) {
    EXPECT_EQ(decide(std::string("git -C ") + folder + " checkout evil", harmless.site), "runs") << folder;
  }
  // Real git, run by bash: the prefix two objects share restores the folder of that name, and
  // "x/.." restores every file; their twins keep the edits.
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  auto edited_after = [&](const Project& p, const std::string& command, const std::string& rel) {
    p.tmp.write("home/proj/" + rel, "EDITED\n");
    run_bash(p, command + " >/dev/null 2>&1");
    return p.tmp.read("home/proj/" + rel) == "EDITED\n";
  };
  EXPECT_FALSE(edited_after(hostile, "git checkout " + shared, shared + "/f.txt"));
  EXPECT_TRUE(edited_after(hostile, "git checkout " + unique, shared + "/f.txt"));
  EXPECT_FALSE(edited_after(hostile, "git checkout HEAD~1/..", "README.md"));
  EXPECT_TRUE(edited_after(harmless, "git checkout feature", "README.md"));
  EXPECT_FALSE(edited_after(hostile, "git checkout HEAD~1/../README.md", "README.md"));
}

TEST(ShellVerdict, ACheckoutWithAnOptionItDoesNotReadMayRestorePaths) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // A tracked file that shares its name with a remote's branch git guesses: "git checkout
  // feature" switches, or refuses the two readings; "--no-guess" makes it a path and throws the
  // file's edits away, and "--patch" throws away whatever the answers pick. An option this reading
  // does not know may do either: the question says the form may discard work.
  Project p(false);
  furnish(p, false);
  p.tmp.write("home/proj/feature", "kept\n");
  git_in(p, "add feature");
  git_in(p, "commit -q -m feature");
  git_in(p, "update-ref refs/remotes/origin/feature HEAD");
  git_in(p, "remote add origin /nowhere/origin");
  for (const char* command : {"git checkout --no-guess feature", "git checkout -p", "git checkout --patch HEAD",
                              "git checkout --patch evil", "git checkout --no-overlay evil", "git restore -p"}) {
    EXPECT_EQ(decide(command, p.site), "asks (Dangerous)") << command;
  }
  for (const char* command : {"git checkout evil", "git checkout -q evil", "git restore --staged feature"}) {
    EXPECT_EQ(decide(command, p.site), "runs") << command;
  }
  EXPECT_EQ(decide("git checkout --no-guess -b topic", p.site), "asks (Dangerous)");
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  p.tmp.write("home/proj/feature", "EDITED\n");
  run_bash(p, "git checkout feature >/dev/null 2>&1");
  EXPECT_EQ(p.tmp.read("home/proj/feature"), "EDITED\n");
  run_bash(p, "git checkout --no-guess feature >/dev/null 2>&1");
  EXPECT_EQ(p.tmp.read("home/proj/feature"), "kept\n") << "--no-guess restored the tracked file";
}
