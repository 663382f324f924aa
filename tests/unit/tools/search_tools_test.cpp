#include "tool_test_util.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/builtin/grep.hpp"
#include "tools/builtin/line_search.hpp"
#include "tools/builtin/read.hpp"

#include "support/linked_secrets.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

using namespace tolvo::tools;
using namespace tolvo::tools::test;
using tolvo::base::Runtime;
namespace fs = std::filesystem;

namespace {

class SearchTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's own global excludes must not leak into these cases.
    if (const char* h = ::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_home_.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", old_home_.c_str(), 1);
  }

  std::string glob(Json args) { return call(rt_, glob_, std::move(args), ctx_).content; }
  ToolOutput grep(Json args) { return call(rt_, grep_, std::move(args), ctx_); }

  Runtime rt_{2, 2};
  TempDir home_;
  TempDir dir_{tolvo::test::outside_temp_base()};  // outside /tmp, which the path rules allow
  ToolContext ctx_ = context_for(dir_.path());
  GlobTool glob_;
  GrepTool grep_;
  std::string old_home_;
};

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

std::string lines(std::initializer_list<std::string> items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : "\n") + s;
  return out;
}

}  // namespace

TEST_F(SearchTools, GlobListsFullPaths) {
  dir_.write("a.rs", "");
  dir_.write("src/b.rs", "");
  dir_.write("src/deep/c.rs", "");
  dir_.write("src/d.txt", "");
  dir_.write(".env", "");
  const std::string d = dir_.path().string();
  EXPECT_EQ(glob({{"pattern", "**/*.rs"}}), lines({d + "/a.rs", d + "/src/b.rs", d + "/src/deep/c.rs"}));
  EXPECT_EQ(glob({{"pattern", "*"}, {"limit", 1}}),
            d + "/.env\n\n... (showing 1 of 3+ results, use 'limit' parameter to see more)");
  EXPECT_EQ(glob({{"pattern", "**/*.rs"}, {"limit", 0}}), "No files found matching pattern");
  EXPECT_EQ(glob({{"pattern", "*.rs"}, {"limit", "10"}}), d + "/a.rs");
  EXPECT_EQ(glob({{"pattern", "*.rs"}, {"limit", -1}}), d + "/a.rs");
  EXPECT_EQ(glob({{"pattern", "*.rs"}, {"path", "src"}}), d + "/src/b.rs");
  EXPECT_EQ(glob({{"pattern", "*.none"}}), "No files found matching pattern");
}

TEST_F(SearchTools, GlobStopsCountingTenThousandPastTheLimit) {
  fs::create_directory(dir_ / "many");
  for (int i = 0; i < 10005; ++i) std::ofstream(dir_ / "many" / std::to_string(i));
  auto out = glob({{"pattern", "many/*"}, {"limit", 2}});
  EXPECT_NE(out.find("\n\n... (showing 2 of 10003+ results"), std::string::npos) << out.substr(0, 300);
}

TEST_F(SearchTools, GlobErrorsAndPathRules) {
  TempDir outside{tolvo::test::outside_temp_base()};
  outside.write("secret.rs", "");
  fs::create_directory_symlink(outside.path(), dir_ / "linked");
  auto err = call_error(rt_, glob_, {{"pattern", "["}}, ctx_);
  EXPECT_EQ(err.rfind("Invalid parameters: Invalid pattern: ", 0), 0u) << err;
  EXPECT_NE(err.find("unclosed character class"), std::string::npos) << err;
  EXPECT_EQ(call_error(rt_, glob_, Json::object(), ctx_), "Invalid parameters: pattern is required");
  EXPECT_EQ(call_error(rt_, glob_, {{"pattern", "*"}, {"path", "/etc/ssh/keys"}}, ctx_),
            "Permission denied: Sensitive file access blocked: Access to '/etc/ssh/' is blocked for security");

  // A pattern cannot walk out of the working directory on its own.
  const std::string out = outside.path().string();
  for (std::string pattern : {out + "/*.rs", "../" + outside.path().filename().string() + "/*.rs", std::string("linked/*.rs")}) {
    EXPECT_EQ(call_error(rt_, glob_, {{"pattern", pattern}}, ctx_).rfind("Path confirmation required: " + out, 0), 0u)
        << pattern;
  }
  EXPECT_EQ(glob({{"pattern", "*/*.rs"}}), "No files found matching pattern") << "a linked folder outside is not entered";
  EXPECT_EQ(glob({{"pattern", "**/*.rs"}}), "No files found matching pattern");
  ctx_.confirmed_paths.insert(outside.path());
  EXPECT_EQ(glob({{"pattern", out + "/*.rs"}}), out + "/secret.rs");
  EXPECT_EQ(glob({{"pattern", "*/*.rs"}}), dir_.path().string() + "/linked/secret.rs");
}

TEST_F(SearchTools, GrepFindsLinesWithPathsRelativeToTheWorkingDirectory) {
  dir_.write("src/a.rs", "fn main() {\n    needle();\n}\n");
  dir_.write("src/b.txt", "no\nneedle here\r\nNEEDLE too\n");
  dir_.write(".hidden/h.rs", "needle in hidden\n");
  dir_.write("bin.dat", "needle \xff\xfe\n");
  auto out = grep({{"pattern", "needle"}});
  EXPECT_EQ(out.content, lines({".hidden/h.rs:1:needle in hidden", "src/a.rs:2:    needle();", "src/b.txt:2:needle here"}));
  EXPECT_EQ(out.metadata, (Json{{"match_count", 3}}));
  EXPECT_FALSE(out.is_error);

  struct Case {
    Json args;
    std::string expected;
  } cases[] = {
      {{{"pattern", "needle"}, {"max_results", 1}}, ".hidden/h.rs:1:needle in hidden"},
      {{{"pattern", "needle"}, {"max_results", 0}}, "No matches found"},
      {{{"pattern", "NEEDLE"}, {"case_insensitive", true}, {"glob", "*.txt"}}, lines({"src/b.txt:2:needle here", "src/b.txt:3:NEEDLE too"})},
      {{{"pattern", "NEEDLE"}, {"case_insensitive", "true"}}, "src/b.txt:3:NEEDLE too"},
      {{{"pattern", "needle"}, {"glob", "*.rs"}}, lines({".hidden/h.rs:1:needle in hidden", "src/a.rs:2:    needle();"})},
      {{{"pattern", "needle"}, {"glob", "src/*.rs"}}, "No matches found"},
      {{{"pattern", "needle"}, {"glob", "*.rs/"}}, "No matches found"},
      {{{"pattern", "needle"}, {"glob", "/"}}, "No matches found"},
      {{{"pattern", "needle"}, {"glob", "["}, {"max_results", 1}}, ".hidden/h.rs:1:needle in hidden"},
      {{{"pattern", "^needle here$"}}, "src/b.txt:2:needle here"},
      {{{"pattern", "e{2}d"}, {"path", "src/b.txt"}}, "src/b.txt:2:needle here"},
      {{{"pattern", "\\Aneedle"}, {"path", "src"}}, "src/b.txt:2:needle here"},
      {{{"pattern", "nothing-like-this"}}, "No matches found"},
  };
  for (const auto& c : cases) EXPECT_EQ(grep(c.args).content, c.expected) << c.args.dump();
  EXPECT_FALSE(grep({{"pattern", "zzz"}}).metadata.has_value());
}

TEST_F(SearchTools, GrepHonoursIgnoreFilesAndPathRules) {
  fs::create_directory(dir_ / ".git");
  dir_.write(".gitignore", "ignored/\n*.log\n");
  dir_.write("ignored/x.txt", "needle\n");
  dir_.write("app.log", "needle\n");
  dir_.write("kept.txt", "needle\n");
  TempDir outside{tolvo::test::outside_temp_base()};
  outside.write("leak.txt", "needle\n");
  fs::create_symlink(outside / "leak.txt", dir_ / "link-out.txt");
  fs::create_symlink(dir_ / "kept.txt", dir_ / "link-in.txt");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(grep({{"pattern", "needle"}}).content, lines({"kept.txt:1:needle", "link-in.txt:1:needle"}));
  ctx_.confirmed_paths.insert(outside.path());
  EXPECT_EQ(grep({{"pattern", "needle"}}).content,
            lines({"kept.txt:1:needle", "link-in.txt:1:needle", "link-out.txt:1:needle"}));
  EXPECT_EQ(grep({{"pattern", "needle"}, {"path", outside.path().string()}}).content, (outside / "leak.txt").string() + ":1:needle")
      << "outside the working directory, full paths";

  EXPECT_EQ(call_error(rt_, grep_, {{"pattern", "x"}, {"path", "/etc/ssh/keys"}}, ctx_),
            "Permission denied: Sensitive file access blocked: Access to '/etc/ssh/' is blocked for security");
  auto bad = call_error(rt_, grep_, {{"pattern", "("}}, ctx_);
  EXPECT_EQ(bad.rfind("Invalid parameters: Invalid regex: ", 0), 0u) << bad;
  EXPECT_EQ(call_error(rt_, grep_, {{"path", "."}}, ctx_), "Invalid parameters: pattern is required");
}

TEST_F(SearchTools, GrepSearchesLargeFilesPieceByPiece) {
  std::string big;
  std::string filler(99, 'x');
  for (int i = 1; i <= 200000; ++i) {  // about 20 MB: several pieces
    big += (i % 50000 == 0 ? "needle " + std::to_string(i) : filler) + "\n";
  }
  dir_.write("big.txt", big);
  EXPECT_EQ(grep({{"pattern", "needle"}}).content,
            lines({"big.txt:50000:needle 50000", "big.txt:100000:needle 100000", "big.txt:150000:needle 150000",
                   "big.txt:200000:needle 200000"}));
  dir_.write("big.txt", big + "\xff\n");
  EXPECT_EQ(grep({{"pattern", "needle"}}).content, "No matches found") << "not UTF-8 as a whole: skipped";
}

// A file whose first line has no end in sight (a sparse or binary file) is skipped at a bound
// of its own instead of being read whole into memory.
TEST_F(SearchTools, GrepSkipsAFileWhoseLineHasNoEndInSight) {
  const auto huge = dir_.write("huge.txt", "");
  std::error_code ec;
  fs::resize_file(huge, std::uintmax_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "no sparse file of a terabyte here: " << ec.message();
  dir_.write("small.txt", "needle\n");
  EXPECT_EQ(grep({{"pattern", "needle"}}).content, "small.txt:1:needle");
  EXPECT_EQ(grep({{"pattern", "\\x00"}, {"path", "huge.txt"}}).content, "No matches found");
}

TEST_F(SearchTools, GrepLeavesSensitiveFilesOutAndGlobListsTheirNames) {
  const std::string d = dir_.path().string();
  for (std::string rel : {".env", "config/.env.production", "keys/credentials.json", "home/.ssh/config",
                          "home/.aws/credentials", "deploy/id_rsa", "home/.netrc", "notes.txt", "my.env",
                          "home/.aws/notes.txt", "certs/server.pem", "certs/client.key", "bundle.p12", "store.pfx",
                          "home/.git-credentials", "home/.bash_history", "home/.zsh_history",
                          "home/.config/gh/hosts.yml", "home/.docker/config.json", "home/.kube/config"}) {
    dir_.write(rel, "needle in " + rel + "\n");
  }
  EXPECT_EQ(grep({{"pattern", "needle"}}).content,
            lines({"home/.aws/notes.txt:1:needle in home/.aws/notes.txt", "my.env:1:needle in my.env",
                   "notes.txt:1:needle in notes.txt"}));
  EXPECT_EQ(grep({{"pattern", "needle"}, {"path", "home"}}).content,
            "home/.aws/notes.txt:1:needle in home/.aws/notes.txt");
  EXPECT_EQ(call_error(rt_, grep_, {{"pattern", "needle"}, {"path", "home/.ssh"}}, ctx_),
            "Permission denied: Sensitive file access blocked: Access to '/.ssh/' is blocked for security");
  EXPECT_EQ(call_error(rt_, grep_, {{"pattern", "needle"}, {"path", ".env"}}, ctx_),
            "Permission denied: Sensitive file access blocked: Access to files matching '.env' is blocked");

  // Names are not content: a literal pattern lists what a wildcard pattern lists.
  struct Case {
    std::string pattern;
    std::string expected;
  } cases[] = {
      {".env", d + "/.env"},
      {"**/.env", d + "/.env"},
      {"config/.env.production", d + "/config/.env.production"},
      {"home/.ss?", d + "/home/.ssh"},
  };
  for (const auto& c : cases) EXPECT_EQ(glob({{"pattern", c.pattern}}), c.expected) << c.pattern;
  // But the names inside a secret folder are left out, as listing it in the shell asks.
  const std::string all = glob({{"pattern", "**/*"}});
  EXPECT_TRUE(has_line(all, d + "/home/.ssh")) << all;
  EXPECT_EQ(all.find("/.ssh/"), std::string::npos) << all;
  EXPECT_TRUE(has_line(all, d + "/home/.aws/credentials")) << "a name in a folder that is not secret";
  for (const char* pattern : {"home/.ssh/config", "home/.ssh/*", "home/.ssh/**"}) {
    EXPECT_EQ(call_error(rt_, glob_, {{"pattern", pattern}}, ctx_),
              "Permission denied: Sensitive file access blocked: Access to '/.ssh/' is blocked for security")
        << pattern;
  }
}

// Below the working folder only the part under it is judged, however the host spelled that folder:
// its components are taken off, not as many bytes as its text has.
TEST_F(SearchTools, GlobLeavesOutANameInASecretFolderWhateverTheWorkingFolderSpelling) {
  dir_.write("proj/.ssh/id_work", "k");
  dir_.write("proj/a.txt", "k");
  const std::string d = dir_.path().string();
  for (const std::string& wd : {d + "/proj", d + "/./proj", d + "//proj", d + "/proj/"}) {
    for (const Json& args : {Json{{"pattern", "**/*"}}, Json{{"pattern", "**/*"}, {"path", d + "/proj"}}}) {
      const std::string all = call(rt_, glob_, args, context_for(wd)).content;
      EXPECT_NE(all.find("/.ssh"), std::string::npos) << wd << " " << args.dump() << ": " << all;
      EXPECT_EQ(all.find("id_work"), std::string::npos) << wd << " " << args.dump() << ": " << all;
    }
  }
}

TEST_F(SearchTools, LinksOnTheWayToASecretAreFollowedByTheRules) {
  // ~/.aws and ~/.kube link into a dotfiles folder; the project links to the credentials through
  // them. grep and read refuse or leave out every such file; glob leaves out what lies in a
  // secret folder. The harmless project has plain files under the same names.
  const tolvo::test::LinkedSecrets hostile(true), harmless(false);
  ToolContext in_project = context_for(hostile.proj), in_harmless = context_for(harmless.proj);
  in_project.confirmed_paths = {hostile.tmp.path()};  // the home folder, wherever TMPDIR puts it
  // Only the links of the home folder say that netrc.txt, deploy.txt and stash.txt lead to
  // secrets (below).
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "SECRET"}}, in_project).content,
            "deploy.txt:1:outside/deploy_key SECRET\nnetrc.txt:1:home/sync/netrc SECRET\n"
            "stash.txt:1:home/stash/work_key SECRET");
  for (const char* path : {"kube", "aws", "sub"}) {
    EXPECT_EQ(call(rt_, grep_, {{"pattern", "SECRET"}, {"path", path}}, in_project).content, "No matches found") << path;
  }
  ReadTool read;
  for (const char* path : {"notes.txt", "sub/n2.txt", "chain", "up", "kube/config", "aws/credentials"}) {
    EXPECT_NE(call_error(rt_, grep_, {{"pattern", "SECRET"}, {"path", path}}, in_project).find("Sensitive file access blocked"),
              std::string::npos) << path;
    EXPECT_NE(call_error(rt_, read, {{"file_path", path}}, in_project).find("Sensitive file access blocked"),
              std::string::npos) << path;
    EXPECT_EQ(call(rt_, read, {{"file_path", path}}, in_harmless).content, "     1\tplain") << path;
  }
  EXPECT_NE(call_error(rt_, read, {{"file_path", (hostile.home / ".aws/credentials").string()}}, in_project)
                .find("Access to '/.aws/credentials' is blocked"),
            std::string::npos);
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "plain"}, {"path", "sub"}}, in_harmless).content, "sub/n2.txt:1:plain");

  const ToolContext at_home = context_for(hostile.home);
  const std::string h = hostile.home.string();
  const std::string all = call(rt_, glob_, {{"pattern", "**/*"}}, at_home).content;
  EXPECT_TRUE(has_line(all, h + "/.config/gcloud")) << all;
  EXPECT_EQ(all.find("/.config/gcloud/"), std::string::npos) << all;
  EXPECT_EQ(call(rt_, glob_, {{"pattern", ".config/*/*"}}, at_home).content, "No files found matching pattern");
  for (const Json& args : {Json{{"pattern", ".config/gcloud/**/*"}}, Json{{"pattern", "*"}, {"path", ".config/gcloud"}},
                           Json{{"pattern", "*"}, {"path", h + "/.config/gcloud/legacy_credentials"}}}) {
    EXPECT_NE(call_error(rt_, glob_, args, at_home).find("Access to '/.config/gcloud/' is blocked"), std::string::npos)
        << args.dump();
  }
  // ~/.kube is no secret folder: the name of the file in it is listed, its content is refused.
  EXPECT_EQ(call(rt_, glob_, {{"pattern", "*"}, {"path", "kube"}}, in_project).content, h + "/dotfiles/kube/config");

  // By their real names, with the run's HOME: the links of the home folder say what they are.
  ToolContext with_home = at_home;
  with_home.env["HOME"] = h;
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "SECRET"}, {"path", "dotfiles"}}, with_home).content, "No matches found");
  EXPECT_NE(call(rt_, grep_, {{"pattern", "SECRET"}, {"path", "dotfiles"}}, at_home).content, "No matches found")
      << "without HOME nothing says what they are";
  for (const char* path : {"dotfiles/aws/credentials", "dotfiles/ssh/config"}) {
    EXPECT_NE(call_error(rt_, read, {{"file_path", path}}, with_home).find("Sensitive file access blocked"),
              std::string::npos) << path;
  }
  EXPECT_EQ(call(rt_, read, {{"file_path", "dotfiles/aws/cli/alias"}}, with_home).content, "     1\t");
  const std::string listed = call(rt_, glob_, {{"pattern", "dotfiles/**/*"}}, with_home).content;
  EXPECT_TRUE(has_line(listed, h + "/dotfiles/ssh")) << listed;
  EXPECT_EQ(listed.find("/dotfiles/ssh/"), std::string::npos) << listed;
}

TEST_F(SearchTools, CredentialFilesThatAreLinksAreLeftOut) {
  // Where the credential files of the run's HOME are links, grep prints none of their targets
  // and glob lists none of them, as named or through the project's links; the files beside
  // them are searched and listed.
  const tolvo::test::LinkedSecrets linked(true);
  const std::string h = linked.home.string();
  linked.tmp.write("home/dotfiles/aws/notes.txt", "plain\n");
  ToolContext at_home = context_for(linked.home);
  at_home.env["HOME"] = h;
  at_home.confirmed_paths = {linked.tmp.path()};  // the key outside HOME, wherever TMPDIR puts it
  ToolContext in_project = at_home;
  in_project.working_dir = linked.proj;
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "SECRET"}}, in_project).content, "No matches found");
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "SECRET"}}, at_home).content, "No matches found")
      << "the whole home folder";
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "plain"}, {"path", "Dropbox"}}, at_home).content, "Dropbox/notes.txt:1:plain");
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "plain"}, {"path", "keys"}}, at_home).content, "keys/README:1:plain");
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "plain"}, {"path", "stash"}}, at_home).content, "stash/README:1:plain");
  for (const std::string& path : {h + "/sync/netrc", h + "/Dropbox/cargo-creds", h + "/keys/work_key", h + "/vault",
                                  linked.outside_key.string(), std::string("proj/netrc.txt"), h + "/stash/work_key",
                                  h + "/stash/gpg-main", std::string("proj/stash.txt"), h + "/vault/inner"}) {
    EXPECT_NE(call_error(rt_, grep_, {{"pattern", "SECRET"}, {"path", path}}, at_home).find("Sensitive file access blocked"),
              std::string::npos) << path;
    EXPECT_NE(call_error(rt_, glob_, {{"pattern", "*"}, {"path", path}}, at_home).find("Sensitive file access blocked"),
              std::string::npos) << path;
  }

  const std::string all = call(rt_, glob_, {{"pattern", "**/*"}}, at_home).content;
  for (const char* rel : {"sync/netrc", "work/kubeconfig-prod", "Dropbox/docker-config.json", "Dropbox/cargo-creds",
                          "Dropbox/zsh_history", "keys/work_key", "vault/token", "dotfiles/aws/credentials",
                          "stash/work_key", "stash/gpg-main", "stash/old_token"}) {
    EXPECT_FALSE(has_line(all, h + "/" + rel)) << rel << " in\n" << all;
  }
  for (const char* rel : {"keys/README", "Dropbox/notes.txt", "vault", "sync", "dotfiles/aws/notes.txt", "stash/README"}) {
    EXPECT_TRUE(has_line(all, h + "/" + rel)) << rel << " in\n" << all;
  }
  EXPECT_EQ(call(rt_, glob_, {{"pattern", "*"}, {"path", "Dropbox"}}, at_home).content, h + "/Dropbox/notes.txt");
  EXPECT_EQ(call(rt_, glob_, {{"pattern", "Dropbox/*-*"}}, at_home).content, "No files found matching pattern");
  // Without HOME nothing says what they are.
  ToolContext no_home = at_home;
  no_home.env.clear();
  const std::string listed = call(rt_, glob_, {{"pattern", "Dropbox/*-*"}}, no_home).content;
  EXPECT_TRUE(has_line(listed, h + "/Dropbox/cargo-creds")) << listed;
  EXPECT_TRUE(has_line(listed, h + "/Dropbox/docker-config.json")) << listed;
}

TEST_F(SearchTools, ManyRecursiveComponentsStayPolynomial) {
  // A 40-level chain of folders all named like the pattern's parts: every route through the
  // "**" parts reaches the same folders, which must be expanded once each.
  std::string rel;
  for (int i = 0; i < 40; ++i) rel.append("x").append(std::to_string(i)).append("/");
  dir_.write(rel + "end.txt", "needle\n");
  std::string pattern;
  for (int i = 0; i < 6; ++i) pattern += "**/x*/";
  pattern += "end.txt";
  EXPECT_EQ(glob({{"pattern", pattern}}), (dir_ / (rel + "end.txt")).string());
  // The same shape as an ignore rule.
  std::string rule;
  for (int i = 0; i < 11; ++i) rule.append(i ? "/" : "").append(i % 2 ? "x*" : "**");
  dir_.write(".ignore", rule + "/nothing\n");
  EXPECT_EQ(grep({{"pattern", "needle"}}).content, rel + "end.txt:1:needle");
}

TEST_F(SearchTools, AbortStopsLongWalks) {
  // A big tree, and the run's token cancelled as soon as the calls start.
  for (int a = 0; a < 40; ++a) {
    for (int b = 0; b < 40; ++b) {
      auto folder = dir_ / std::string("d").append(std::to_string(a)) / std::string("e").append(std::to_string(b));
      fs::create_directories(folder);
      for (int f = 0; f < 10; ++f) std::ofstream(folder / std::string("f").append(std::to_string(f)).append(".txt")) << "needle\n";
    }
  }
  struct Case {
    const Tool* tool;
    Json args;
  } cases[] = {
      {&grep_, {{"pattern", "needle"}, {"max_results", 1u << 30}}},
      {&glob_, {{"pattern", "**/*.txt"}, {"limit", 1u << 30}}},
      {&glob_, {{"pattern", "**/d*/**/*.txt"}, {"limit", 1u << 30}}},
  };
  for (const auto& c : cases) {
    ToolContext ctx = ctx_;
    ctx.cancel_token = tolvo::base::CancellationToken();
    auto pending = asio::co_spawn(rt_.executor(), c.tool->execute(c.args, ctx), asio::use_future);
    ctx.cancel_token.cancel();
    try {
      pending.get();
      ADD_FAILURE() << "not cancelled: " << c.args.dump();
    } catch (const ToolError& e) {
      EXPECT_STREQ(e.what(), "Execution failed: Search cancelled") << c.args.dump();
    }
  }
}

// Every search mode must report exactly the lines a line-by-line test reports.
TEST(LineSearcher, ModesAgreeWithLineByLine) {
  const char* patterns[] = {"ab", "a", "", "b+c", "^a", "c$", "a.c", "[ab]{2}", "\\bab\\b", "a\\sb", "(?i)AB",
                            "x*", "\\Aa", "b\\z", "a|c$", "\\n"};
  std::mt19937 rng(7);
  const std::string alphabet = "abc \n\r";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int len = rng() % 40;
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    for (const char* p : patterns) {
      for (bool ci : {false, true}) {
        LineSearcher searcher(p, ci);
        std::vector<std::string> got;
        searcher.search(text, 1, [&](std::uint64_t n, std::string_view line) {
          got.push_back(std::to_string(n) + ":" + std::string(line));
          return true;
        });
        std::vector<std::string> want;
        LineSearcher plain(std::string("(?:") + p + ")", ci);  // "(?" forces line-by-line testing
        ASSERT_EQ(plain.mode(), LineSearcher::Mode::PerLine);
        plain.search(text, 1, [&](std::uint64_t n, std::string_view line) {
          want.push_back(std::to_string(n) + ":" + std::string(line));
          return true;
        });
        ASSERT_EQ(got, want) << "pattern " << p << " ci " << ci << " text [" << text << "]";
      }
    }
  }
  EXPECT_EQ(LineSearcher("needle", false).mode(), LineSearcher::Mode::Literal);
  EXPECT_EQ(LineSearcher("ne+dle", false).mode(), LineSearcher::Mode::Buffer);
}

TEST_F(SearchTools, ThreadCountChangesNothingInTheResults) {
  for (int a = 0; a < 12; ++a) {
    for (int f = 0; f < 30; ++f) {
      dir_.write(std::string("d").append(std::to_string(a)).append("/f").append(std::to_string(f)).append(".rs"),
                 std::string("fn x() {}\n// needle ").append(std::to_string(f)).append("\n"));
    }
  }
  dir_.write("d3/.gitignore", "f1*.rs\n");
  fs::create_directory(dir_ / ".git");
  for (Json args : {Json{{"pattern", "needle"}, {"max_results", 1u << 20}}, Json{{"pattern", "needle"}, {"max_results", 17}},
                    Json{{"pattern", "needle [12]"}, {"glob", "f2*"}}}) {
    auto one = call(rt_, GrepTool(1), args, ctx_);
    auto many = call(rt_, GrepTool(8), args, ctx_);
    EXPECT_EQ(many.content, one.content) << args.dump();
    EXPECT_EQ(many.metadata, one.metadata) << args.dump();
  }
  for (Json args : {Json{{"pattern", "**/*.rs"}}, Json{{"pattern", "d1*/*.rs"}, {"limit", 5}}, Json{{"pattern", "*/f2?.rs"}}}) {
    EXPECT_EQ(call(rt_, GlobTool(8), args, ctx_).content, call(rt_, GlobTool(1), args, ctx_).content) << args.dump();
  }
}

TEST_F(SearchTools, GrepSearchesNoProcessEnvironment) {
  // The engine's own environment holds its API keys: grep neither searches it when named nor
  // through a link in the project, whatever the user confirmed.
  if (!fs::exists("/proc/self/environ")) GTEST_SKIP() << "no /proc here";
  ToolContext confirmed = ctx_;
  confirmed.confirmed_paths = {"/proc"};
  fs::create_symlink("/proc/self/environ", dir_ / "env");
  dir_.write("notes.txt", "HOME=here\n");
  EXPECT_EQ(call(rt_, grep_, {{"pattern", "HOME="}}, confirmed).content, "notes.txt:1:HOME=here");
  for (const char* path : {"/proc/self/environ", "env"}) {
    EXPECT_EQ(call_error(rt_, grep_, {{"pattern", "HOME="}, {"path", path}}, confirmed),
              "Permission denied: Sensitive file access blocked: Access to '/proc/*/environ' is blocked for security")
        << path;
  }
}
