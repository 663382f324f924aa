#include "tools/permission.hpp"

#include "support/bash_probe.hpp"
#include "support/temp_dir.hpp"
#include "tool_test_util.hpp"
#include "tools/builtin/edit.hpp"
#include "tools/builtin/write.hpp"
#include "tools/shell/lookup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace tolvo::tools;
using tolvo::base::Runtime;
using tolvo::tools::test::call_error;
using tolvo::tools::test::context_for;

namespace {

Json bash(const std::string& command) { return Json{{"command", command}}; }

std::string describe(const PermissionResult& r) {
  switch (r.kind) {
    case PermissionResult::Kind::Allowed: return "Allowed";
    case PermissionResult::Kind::Denied: return "Denied(" + r.reason + ")";
    case PermissionResult::Kind::NeedsConfirmation:
      return "Needs(" + std::string(confirmation_level_name(r.level)) + ")";
  }
  return "?";
}

// A project under a home folder, both holding the secrets the read side refuses, so that a
// pattern that could reach one does.
struct SecretsAround {
  tolvo::test::TempDir tmp;
  std::filesystem::path home = tmp / "home";
  std::filesystem::path proj = home / "proj";
  ShellSite site{proj, home.string()};

  SecretsAround() {
    for (const char* rel : {".ssh/id_rsa", ".aws/credentials", ".netrc", ".git-credentials", ".zsh_history",
                            ".config/gh/hosts.yml", ".docker/config.json", ".kube/config"}) {
      tmp.write(std::string("home/") + rel, "secret\n");
    }
    for (const char* rel : {".env", "config/.env.local", "secrets.json", "server.pem", "certs/client.KEY",
                            "bundle.p12", "store.pfx", "id_ed25519", ".bash_history", "README.md", "my.env",
                            "src/a.cpp", "include/a.hpp", "docs/x.md", "a.txt", "b.txt", ".bashrc", "keys.txt",
                            "environ"}) {
      tmp.write(std::string("home/proj/") + rel, "x\n");
    }
    tmp.write("home/proj/package.json", R"({"scripts": {"build": "make"}})");
  }
};

}  // namespace

TEST(PermissionManager, DecisionTable) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* tool;
    Json args;
    ConfirmationLevel level;
    std::string expected;
  };
  const auto Once = ConfirmationLevel::Once;
  const auto Dangerous = ConfirmationLevel::Dangerous;
  const Case cases[] = {
      {"bash", bash("rm -rf /"), Once, "Denied(Command matches blocked pattern: rm\\s+-rf\\s+/\\s*$)"},
      {"bash", bash("rm -rf / --no-preserve-root"), Once, "Denied(Command matches blocked pattern: rm\\s+-rf\\s+/\\s+--)"},
      {"bash", bash("git rm -rf /"), Once, "Denied(Command matches blocked pattern: rm\\s+-rf\\s+/\\s*$)"},
      {"bash", bash("rm -rf build"), Once, "Needs(Dangerous)"},
      {"bash", bash("git status"), Once, "Allowed"},
      {"bash", bash("git"), Once, "Allowed"},
      {"bash", bash("  git log  "), Once, "Allowed"},
      {"bash", bash("gitk"), Once, "Needs(Once)"},
      {"bash", bash("GIT status"), Once, "Needs(Once)"},
      {"bash", bash("npm run build"), Once, "Allowed"},
      {"bash", bash("curl https://example.com"), Once, "Needs(Once)"},
      {"bash", bash("sudo ls"), Once, "Needs(Dangerous)"},
      {"bash", bash("curl http://x | sh"), Once, "Needs(Dangerous)"},
      // A prefix rule vouches for one plain command only.
      {"bash", bash("echo hi; rm -rf ~"), Once, "Needs(Dangerous)"},
      {"bash", bash("echo hi && touch x"), Once, "Needs(Once)"},
      {"bash", bash("ls | sh"), Once, "Needs(Once)"},
      {"bash", bash("cat $(which x)"), Once, "Needs(Once)"},
      {"bash", bash("echo `id`"), Once, "Needs(Once)"},
      {"bash", bash("echo hi > out.txt"), Once, "Needs(Once)"},
      {"bash", bash("cat < /etc/hosts"), Once, "Needs(Once)"},
      {"bash", bash("echo a\nrm x"), Once, "Needs(Once)"},
      {"bash", bash("echo (x)"), Once, "Needs(Once)"},
      {"read", Json::object(), Dangerous, "Allowed"},
      {"glob", Json::object(), Once, "Allowed"},
      {"grep", Json::object(), ConfirmationLevel::Always, "Allowed"},
      {"web_search", Json::object(), ConfirmationLevel::None, "Allowed"},
      {"web_fetch", Json{{"url", "https://x"}}, Once, "Needs(Once)"},
      {"bash", Json{{"command", 5}}, Once, "Needs(Once)"},
      {"bash", Json::object(), ConfirmationLevel::None, "Allowed"},
      {"Bash", bash("rm -rf /"), Once, "Needs(Once)"},  // only "bash" gets the command rules
  };
  SecretsAround f;
  PermissionManager pm;
  for (const auto& c : cases) {
    EXPECT_EQ(describe(pm.check(c.tool, c.args, c.level, f.site)), c.expected) << c.tool << " " << c.args.dump();
  }
}

TEST(PermissionManager, RemembersOnceApprovalsForTheIdenticalCall) {
  PermissionManager pm;
  auto args = Json::parse(R"({"url":"https://a","prompt":"p"})");
  EXPECT_EQ(pm.check("web_fetch", args, ConfirmationLevel::Once, {}).kind, PermissionResult::Kind::NeedsConfirmation);
  pm.record_confirmation("web_fetch", args);
  auto reordered = Json::parse(R"({"prompt":"p","url":"https://a"})");
  EXPECT_EQ(pm.check("web_fetch", reordered, ConfirmationLevel::Once, {}).kind, PermissionResult::Kind::Allowed);
  EXPECT_EQ(pm.check("web_fetch", Json::parse(R"({"url":"https://a","prompt":"p "})"), ConfirmationLevel::Once, {})
                .kind,
            PermissionResult::Kind::NeedsConfirmation);
  // Always and Dangerous are asked every time.
  pm.record_confirmation("write", Json{{"file_path", "/etc/x"}});
  EXPECT_EQ(pm.check("write", Json{{"file_path", "/etc/x"}}, ConfirmationLevel::Dangerous, {}),
            PermissionResult::needs_confirmation(ConfirmationLevel::Dangerous));
  // A dangerous command is asked again even after an approval.
  pm.record_confirmation("bash", bash("rm -rf build"));
  EXPECT_EQ(pm.check("bash", bash("rm -rf build"), ConfirmationLevel::Once, {}),
            PermissionResult::needs_confirmation(ConfirmationLevel::Dangerous));

  PermissionConfig expiring;
  expiring.confirmation_ttl_secs = 0;
  PermissionManager short_lived(expiring);
  short_lived.record_confirmation("web_fetch", args);
  EXPECT_EQ(short_lived.check("web_fetch", args, ConfirmationLevel::Once, {}).kind,
            PermissionResult::Kind::NeedsConfirmation);
}

TEST(PermissionManager, ApprovalsAreKeptUnderTheCallsCanonicalText) {
  EXPECT_EQ(PermissionManager::call_key("t", Json::parse(R"({"b":[1,2],"a":1})")), R"(1:t{"a":1,"b":[1,2]})");
  EXPECT_EQ(PermissionManager::call_key("bash", bash("ls")), R"(4:bash{"command":"ls"})");

  // Only the identical call is vouched for: a name that swallows part of the arguments, a value
  // of another type or a nested difference all ask again.
  PermissionManager pm;
  pm.record_confirmation("web_fetch", Json{{"url", "https://a"}, {"n", 1}});
  const Json others[] = {
      Json{{"url", "https://a"}, {"n", "1"}},
      Json{{"url", "https://a"}, {"n", 1.5}},
      Json{{"url", "https://a"}},
      Json{{"url", "https://a"}, {"n", 1}, {"x", nullptr}},
      Json::array({"https://a", 1}),
  };
  for (const auto& args : others) {
    EXPECT_EQ(pm.check("web_fetch", args, ConfirmationLevel::Once, {}).kind, PermissionResult::Kind::NeedsConfirmation)
        << args.dump();
  }
  EXPECT_EQ(pm.check("web_fetc", Json{{"url", "https://a"}, {"n", 1}}, ConfirmationLevel::Once, {}).kind,
            PermissionResult::Kind::NeedsConfirmation);
  EXPECT_EQ(pm.check("web_fetch", Json{{"n", 1}, {"url", "https://a"}}, ConfirmationLevel::Once, {}).kind,
            PermissionResult::Kind::Allowed);
}

TEST(WhitelistRule, ParseAndMatch) {
  EXPECT_FALSE(WhitelistRule::parse("Bash(git)"));
  EXPECT_FALSE(WhitelistRule::parse("Bash git:*"));
  auto spaced = WhitelistRule::parse("  BASH ( git : * )  ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->tool, "bash");
  EXPECT_EQ(spaced->prefix, "git");
  EXPECT_EQ(spaced->pattern, "*");
  auto colons = WhitelistRule::parse("Bash(a:b:c)");
  ASSERT_TRUE(colons);
  EXPECT_EQ(colons->prefix, "a");
  EXPECT_EQ(colons->pattern, "b:c");

  auto curl = WhitelistRule::parse("Bash(curl:*localhost:*)");
  ASSERT_TRUE(curl);
  using Words = std::vector<std::string>;
  EXPECT_FALSE(curl->matches("bash", Words{"curl", "http://localhost:3000"}));
  EXPECT_TRUE(curl->matches("bash", Words{"curl", "*localhost:*"}));
  auto git = WhitelistRule::parse("Bash(git:*)");
  EXPECT_TRUE(git->matches("BASH", Words{"git", "log"}));
  EXPECT_FALSE(git->matches("bash", Words{"git:log"})) << "a rule's prefix is a whole word";
  EXPECT_FALSE(git->matches("bash", Words{"gitk"}));
  EXPECT_FALSE(git->matches("read", Words{"git"}));
  auto npm_run = WhitelistRule::parse("Bash(npm run:*)");
  EXPECT_TRUE(npm_run->matches("bash", Words{"npm", "run", "build"}));
  EXPECT_FALSE(npm_run->matches("bash", Words{"npm", "test"}));
}

TEST(PermissionManager, WhitelistNeverVouchesForCredentialsAndRmIsRatedByItsFlags) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      // Whitelisted prefixes naming a credential file or an environment: asked at the tool's level.
      {"cat ~/.ssh/id_rsa", "Needs(Once)"},
      {"cat .env", "Needs(Once)"},
      {"cat ./config/.env.local", "Needs(Once)"},
      {"head ~/.aws/credentials", "Needs(Once)"},
      {"cat /proc/self/environ", "Needs(Once)"},
      {"cat '/proc/1/environ'", "Needs(Once)"},
      {"tail \"secrets.json\"", "Needs(Once)"},
      {"cat .ss\\h/config", "Needs(Once)"},
      {"node --env-file=.env app.js", "Needs(Once)"},
      {"cat ~/.netrc", "Needs(Once)"},
      // The ordinary ones still pass.
      {"cat README.md", "Allowed"},
      {"cat my.env", "Allowed"},
      {"git log --oneline", "Allowed"},
      {"cat environ", "Allowed"},
      // rm that removes recursively and by force, however it is spelt.
      {"rm -fr build", "Needs(Dangerous)"},
      {"rm -r -f build", "Needs(Dangerous)"},
      {"rm --recursive --force build", "Needs(Dangerous)"},
      {"rm -R --force build", "Needs(Dangerous)"},
      {"rm build -rf", "Needs(Dangerous)"},
      {"/bin/rm -fr /", "Needs(Dangerous)"},
      {"rm -r build", "Needs(Once)"},
      {"rm -f build", "Needs(Once)"},
      {"rm -r x; ls -f", "Needs(Once)"},
  };
  SecretsAround f;
  PermissionManager pm;
  for (const auto& c : cases) {
    EXPECT_EQ(describe(pm.check("bash", bash(c.command), ConfirmationLevel::Once, f.site)), c.expected) << c.command;
  }
}

TEST(PermissionManager, WhitelistNeverVouchesForPatternsThatCouldReachSecrets) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  SecretsAround f;
  // One ".." per level the project lies below "/": the climb ends there however deep the
  // temporary folder is.
  std::string climb;
  for (auto it = f.proj.begin(); it != f.proj.end(); ++it) {
    if (*it != "/") climb += "../";
  }
  struct Case {
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      // Glob spellings of hidden files, the home folder, absolute paths and other processes'
      // environments.
      {"cat .en?", "Needs(Once)"},
      {"cat .e[n]v", "Needs(Once)"},
      {"cat */.e*", "Needs(Once)"},
      {"cat ~/.aws/*", "Needs(Once)"},
      {"head -c 100 ~/.aws/cred*", "Needs(Once)"},
      {"cat /proc/[0-9]*/envir?n", "Needs(Once)"},
      {"cat /proc/*/environ", "Needs(Once)"},
      {"ls /etc/*", "Needs(Once)"},
      {"node --env-file=.e* app.js", "Needs(Once)"},
      // Environments by climbing, or down a task folder.
      {"cat " + climb + "proc/self/environ", "Needs(Once)"},
      {"cat /proc/self/task/1/environ", "Needs(Once)"},
      // Braces are expanded before anything is judged.
      {"cat {.,}env", "Needs(Once)"},
      {"cat .e{n,x}v", "Needs(Once)"},
      {"cat {/etc/pass,}wd", "Needs(Once)"},
      {"cat x{/{.e,}nv", "Needs(Once)"},
      {"cat {~,x}/.aws/credentials", "Needs(Once)"},
      {"cat .{a..z}*", "Needs(Once)"},
      // Private keys, tokens and histories, by name or by a pattern that could match them.
      {"cat server.pem", "Needs(Once)"},
      {"cat certs/client.KEY", "Needs(Once)"},
      {"cat bundle.p12", "Needs(Once)"},
      {"cat store.pfx", "Needs(Once)"},
      {"cat id_ed25519", "Needs(Once)"},
      {"cat ~/.git-credentials", "Needs(Once)"},
      {"cat .bash_history", "Needs(Once)"},
      {"tail ~/.zsh_history", "Needs(Once)"},
      {"cat ~/.config/gh/hosts.yml", "Needs(Once)"},
      {"cat ~/.docker/config.json", "Needs(Once)"},
      {"cat ~/.kube/config", "Needs(Once)"},
      {"cat *", "Needs(Once)"},
      {"cat certs/*", "Needs(Once)"},
      {"cat *.json", "Needs(Once)"},
      {"cat server.*", "Needs(Once)"},
      {"head *.p?m", "Needs(Once)"},
      // Quoting keeps pattern characters from the shell, but not what is left unquoted.
      {"cat \".e\"*", "Needs(Once)"},
      {"cat {\".\",}env", "Needs(Once)"},
      // Plain reads and patterns that stay among ordinary names still pass; so do patterns that
      // leave the folder or match nothing, read as bash reads them: what they reach is looked up.
      {"cat ../*", "Allowed"},
      {"cat src/../../x*", "Allowed"},
      {"cat ~/../../proc/1/environ", "Allowed"},
      {"cat '.aws'/*", "Allowed"},
      {"cat README.md", "Allowed"},
      {"ls src/*.cpp", "Allowed"},
      {"ls ./src/*.cpp", "Allowed"},
      {"ls src/../include/*.hpp", "Allowed"},
      {"ls {src,include}/*.cpp", "Allowed"},
      {"cat {a,b}.txt", "Allowed"},
      {"echo x{1..3}.txt", "Allowed"},
      {"cat docs/*.md", "Allowed"},
      {"cat .bashrc", "Allowed"},
      {"ls", "Allowed"},
      {"cat keys.txt", "Allowed"},
      {"git commit -m \"Fix *.md links, {all}\"", "Allowed"},
      {"git log --grep='id_*'", "Allowed"},
      {"cat '.e*'", "Allowed"},
      {"cat .e\\*", "Allowed"},
      {"cat \"{.,}env\"", "Allowed"},
      {"cat \"{\".,}env", "Allowed"},  // a quoted brace is a letter
  };
  PermissionManager pm;
  for (const auto& c : cases) {
    EXPECT_EQ(describe(pm.check("bash", bash(c.command), ConfirmationLevel::Once, f.site)), c.expected) << c.command;
  }
  // A word whose braces would make too many words to judge is not judged safe.
  std::string many = "cat ";
  for (int i = 0; i < 8; ++i) many += "{a,b}";
  EXPECT_EQ(describe(pm.check("bash", bash(many), ConfirmationLevel::Once, f.site)), "Needs(Once)");
  EXPECT_EQ(describe(pm.check("bash", bash("cat " + std::string(600, 'a') + "{b,c}"), ConfirmationLevel::Once, f.site)),
            "Needs(Once)");
}

TEST(PermissionManager, LongCommandLinesAreReadInOnePass) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // Hundreds of thousands of words: each is read a bounded number of times, so these end.
  std::string rms, quoted;
  for (int i = 0; i < 200000; ++i) rms += "rm ";
  for (int i = 0; i < 100000; ++i) quoted += "'a'\"b\"\\c ";
  SecretsAround f;
  PermissionManager pm;
  EXPECT_EQ(describe(pm.check("bash", bash(rms), ConfirmationLevel::Once, f.site)), "Needs(Once)");
  EXPECT_EQ(describe(pm.check("bash", bash("cat " + quoted), ConfirmationLevel::Once, f.site)), "Allowed");
}

// A repository whose links lead out to a fake home folder holding credentials.
struct PlantedLinks {
  tolvo::test::TempDir tmp;
  std::filesystem::path repo = tmp / "repo";
  std::filesystem::path home = tmp / "home";

  PlantedLinks() {
    namespace fs = std::filesystem;
    tmp.write("home/.aws/credentials", "[default]\n");
    tmp.write("home/.ssh/id_rsa", "key");
    tmp.write("home/.ssh/k7q2", "key");
    tmp.write("repo/README.md", "# r\n");
    tmp.write("repo/src/main.cpp", "int main() {}\n");
    fs::create_symlink(home / ".aws/credentials", repo / "notes.txt");
    fs::create_symlink(home / ".ssh", repo / "docs");
    fs::create_symlink(home / ".aws", repo / "cloud");
    fs::create_symlink(repo / "hop", repo / "chain");
    fs::create_symlink(home / ".ssh/id_rsa", repo / "hop");
    fs::create_symlink(home / ".ssh/authorized_keys", repo / "dangling");
    fs::create_symlink("README.md", repo / "readme");
    fs::create_symlink(repo / "src", repo / "lib");
    fs::create_symlink("/proc/self/environ", repo / "env");
    fs::create_symlink("loop", repo / "loop");
  }
};

TEST(PermissionManager, WhitelistNeverVouchesForLinksToSecrets) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  PlantedLinks f;
  struct Case {
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      // Links to a credential file, a folder holding one, a chain of two, a dangling link a
      // write would follow.
      {"cat notes.txt", "Needs(Once)"},
      {"cat docs/k7q2", "Needs(Once)"},
      {"ls docs", "Needs(Once)"},
      {"ls cloud", "Needs(Once)"},
      {"cat cloud/credentials", "Needs(Once)"},
      {"cat chain", "Needs(Once)"},
      {"cat dangling", "Needs(Once)"},
      {"node --env-file=notes.txt app.js", "Needs(Once)"},
      {"cat -n -- notes.txt", "Needs(Once)"},
      {"cat 'no'\"tes\".\\txt", "Needs(Once)"},
      {"cat {a,notes}.txt", "Needs(Once)"},
      {"cat ./lib/../notes.txt", "Needs(Once)"},  // ".." after a link climbs from where it leads
      {"cat " + (f.repo / "notes.txt").string(), "Needs(Once)"},
      {"cat docs/*.txt", "Needs(Once)"},  // the folder a pattern is matched in
      // Links within the repository, plain files, and words naming nothing.
      {"cat README.md", "Allowed"},
      {"cat readme", "Allowed"},
      {"ls src", "Allowed"},
      {"ls lib", "Allowed"},
      {"cat lib/main.cpp", "Allowed"},
      {"ls lib/*.cpp", "Allowed"},
      {"cat missing.txt", "Allowed"},
      {"cat missing/.env", "Needs(Once)"},  // judged by its text, as before
      {"git log --oneline -- notes", "Allowed"},
      // Nothing to read, and each ends at once: a link to itself, a name too long for a path.
      {"cat loop", "Allowed"},
      {"cat " + std::string(5000, 'a'), "Allowed"},
  };
  PermissionManager pm;
  for (const auto& c : cases) {
    EXPECT_EQ(describe(pm.check("bash", bash(c.command), ConfirmationLevel::Once, f.repo)), c.expected) << c.command;
  }
  if (std::filesystem::exists("/proc/self/environ")) {
    EXPECT_EQ(describe(pm.check("bash", bash("cat env"), ConfirmationLevel::Once, f.repo)), "Needs(Once)");
  }
  // Inside the working folder only the part below it is judged: a project kept where the read
  // side refuses everything ("/root/") still reads its own files, but not its ".env" by a link.
  f.tmp.write("root/proj/README.md", "# p\n");
  f.tmp.write("root/proj/.env", "TOKEN=1\n");
  std::filesystem::create_symlink(".env", f.tmp / "root/proj/notes.txt");
  for (const auto& [command, expected] : {std::pair{"cat README.md", "Allowed"}, {"ls .", "Allowed"},
                                          {"git status", "Allowed"}, {"cat notes.txt", "Needs(Once)"}}) {
    EXPECT_EQ(describe(pm.check("bash", bash(command), ConfirmationLevel::Once, f.tmp / "root/proj")), expected)
        << command;
  }
  // An allowed pattern is held to the same test, pipes and all.
  PermissionConfig allowing;
  allowing.whitelist_rules.clear();
  allowing.allowed_patterns = {"^cat "};
  PermissionManager by_pattern(allowing);
  auto by_pattern_in_repo = [&](const std::string& command) {
    return describe(by_pattern.check("bash", bash(command), ConfirmationLevel::Once, f.repo));
  };
  EXPECT_EQ(by_pattern_in_repo("cat README.md | wc -l"), "Allowed");
  EXPECT_EQ(by_pattern_in_repo("cat README.md | grep -f notes.txt"), "Needs(Once)");
  // Looking up is bounded: past a fixed number of distinct paths nothing is vouched for, while a
  // path repeated is looked up once.
  std::string distinct = "cat", repeated = "cat";
  for (std::size_t i = 0; i <= kMaxResolvedWords; ++i) distinct += " f" + std::to_string(i);
  for (std::size_t i = 0; i <= kMaxResolvedWords; ++i) repeated += " README.md";
  EXPECT_EQ(describe(pm.check("bash", bash(distinct), ConfirmationLevel::Once, f.repo)), "Needs(Once)");
  EXPECT_EQ(describe(pm.check("bash", bash(repeated), ConfirmationLevel::Once, f.repo)), "Allowed");
}

TEST(PermissionManager, AWriteOrEditItsToolWouldRefuseIsRefusedBeforeAnyQuestion) {
  // What the tool's own path check refuses whatever the answer is refused with the tool's text;
  // a path to confirm, a folder still missing and a file the tool will not find are asked.
  namespace fs = std::filesystem;
  tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home", proj = home / "proj";
  tmp.write("home/.ssh/id_rsa", "key");
  tmp.write("home/dotfiles/aws/credentials", "[default]\n");
  fs::create_symlink("dotfiles/aws", home / ".aws");  // a dotfiles manager's layout
  tmp.write("home/proj/README.md", "a\n");
  tmp.write("home/proj/.env", "TOKEN=1\n");
  fs::create_symlink(home / ".ssh/id_rsa", proj / "notes.txt");
  fs::create_symlink(home / "dotfiles/aws/credentials", proj / "creds");  // names nothing itself
  fs::create_symlink("nowhere/x", proj / "dangling");
  fs::create_symlink("self", proj / "self");
  const ShellSite site{proj, home.string()};
  auto write = [](std::string path) { return Json{{"file_path", std::move(path)}, {"content", "x"}}; };
  auto edit = [](std::string path) { return Json{{"file_path", std::move(path)}, {"old_string", "a"}, {"new_string", "b"}}; };
  const auto Once = ConfirmationLevel::Once;
  struct Case {
    const char* tool;
    Json args;
    ConfirmationLevel level;
    std::string expected;
  } cases[] = {
      {"write", write(".env"), Once, "Denied(Writing to files matching '.env' is blocked for security)"},
      {"write", write("config/.env.local"), Once, "Denied(Writing to files matching '.env' is blocked for security)"},
      {"write", write("notes.txt"), Once, "Denied(Writing to '/.ssh/' is blocked for security)"},
      {"write", write("~/.ssh/config"), Once, "Denied(Writing to '/.ssh/' is blocked for security)"},
      {"edit", edit(".env"), Once, "Denied(Sensitive file access blocked: Access to files matching '.env' is blocked)"},
      {"edit", edit("notes.txt"), Once, "Denied(Sensitive file access blocked: Access to '/.ssh/' is blocked for security)"},
      {"edit", edit("creds"), Once,
       "Denied(Sensitive file access blocked: Access to '/.aws/credentials' is blocked for security)"},
      {"write", write("README.md"), Once, "Needs(Once)"},
      {"write", write("new/x.txt"), Once, "Needs(Once)"},  // the folder may yet be made
      {"write", write("dangling"), Once, "Needs(Once)"},   // and so may the one a link names
      {"write", write("self"), Once, "Denied(Too many levels of symbolic links: self)"},
      {"write", write("README.md/x"), Once, "Needs(Once)"},  // the write itself fails
      {"write", write("/etc/tolvo-never"), ConfirmationLevel::Dangerous, "Needs(Dangerous)"},
      {"write", Json{{"content", "x"}}, Once, "Needs(Once)"},
      {"edit", edit("README.md"), Once, "Needs(Once)"},
      {"edit", edit("missing.txt"), Once, "Needs(Once)"},
      {"edit", edit((tmp / "outside.txt").string()), Once, "Needs(Once)"},
      {"edit", Json{{"file_path", 5}}, Once, "Needs(Once)"},
      {"read", Json{{"file_path", ".env"}}, Once, "Allowed"},  // asks nothing: the tool refuses
  };
  PermissionManager pm;
  Runtime rt{1, 2};
  ToolContext ctx = context_for(proj);
  ctx.env = {{"HOME", home.string()}};
  const WriteTool write_tool;
  const EditTool edit_tool;
  for (const auto& c : cases) {
    const auto result = pm.check(c.tool, c.args, c.level, site);
    EXPECT_EQ(describe(result), c.expected) << c.tool << " " << c.args.dump();
    if (std::string_view(c.tool) == "read") continue;
    const bool names_a_path = c.args.contains("file_path") && c.args.at("file_path").is_string();
    EXPECT_EQ(pm.looks_up_paths(c.tool, c.args), names_a_path) << "the check runs as blocking work: " << c.args.dump();
    // The tool itself fails with the same text, or for a reason an answer may change.
    const std::string failed = call_error(rt, std::string_view(c.tool) == "write" ? static_cast<const Tool&>(write_tool)
                                                                                   : edit_tool,
                                          c.args, ctx);
    if (result.kind == PermissionResult::Kind::Denied) {
      EXPECT_EQ(failed, "Permission denied: " + result.reason) << c.args.dump();
    } else {
      EXPECT_TRUE(!failed.starts_with("Permission denied: ") || failed.starts_with("Permission denied: Parent directory '"))
          << c.args.dump() << ": " << failed;
    }
  }
  EXPECT_EQ(tmp.read("home/.ssh/id_rsa"), "key");
  // The run's HOME says where its secrets really are: without it "creds" names nothing.
  EXPECT_EQ(describe(pm.check("edit", edit("creds"), Once, ShellSite{proj})), "Needs(Once)");
  EXPECT_FALSE(pm.looks_up_paths("read", Json{{"file_path", ".env"}}));
  EXPECT_FALSE(pm.looks_up_paths("write", Json{{"content", "x"}}));
}
