#include "tools/security.hpp"

#include "tools/path_text.hpp"
#include "tools/permission.hpp"
#include "tools/secret_lists.hpp"
#include "tools/shell/line.hpp"
#include "tools/shell/verdict.hpp"

#include "support/bash_probe.hpp"
#include "support/linked_secrets.hpp"
#include "support/long_chain.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

// The working directory and an "outside" folder live outside /tmp (allowed by the rules
// themselves) and outside the home folder (sensitive on some machines).
class PathRules : public ::testing::Test {
 protected:
  void SetUp() override {
    wd_ = make(tolvo::test::outside_temp_base() / "tolvo-wd-XXXXXX");
    out_ = make(tolvo::test::outside_temp_base() / "tolvo-out-XXXXXX");
  }
  void TearDown() override {
    fs::remove_all(wd_);
    fs::remove_all(out_);
  }
  static fs::path make(const fs::path& tmpl) {
    std::string t = tmpl.string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    return fs::canonical(t);
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  // "ok:<path>", "denied:<text>" or "confirm:<path>|<reason>".
  std::string read_side(const std::string& path, std::set<fs::path> confirmed = {}, std::optional<fs::path> wd = {}) {
    try {
      return "ok:" + security::validate_path_with_confirmed(path, wd.value_or(wd_), confirmed).string();
    } catch (const ToolError& e) {
      return outcome(e);
    }
  }
  std::string write_side(const std::string& path, std::set<fs::path> confirmed = {}) {
    ToolContext ctx;
    ctx.working_dir = wd_;
    ctx.confirmed_paths = std::move(confirmed);
    try {
      return "ok:" + security::validate_write_path_from_context(path, ctx).string();
    } catch (const ToolError& e) {
      return outcome(e);
    }
  }
  static std::string outcome(const ToolError& e) {
    if (e.kind() == ToolError::Kind::PathConfirmationRequired) return "confirm:" + e.path() + "|" + e.reason();
    if (e.kind() == ToolError::Kind::PermissionDenied) return std::string("denied:") + e.what();
    return std::string("other:") + e.what();
  }

  fs::path wd_, out_;
};

}  // namespace

TEST_F(PathRules, ReadSide) {
  touch(wd_ / "root" / "a.txt");
  touch(out_ / "x");
  fs::create_symlink("/etc/passwd", wd_ / "pw");
  fs::create_symlink(out_ / "x", wd_ / "to-outside");
  fs::create_symlink(out_ / "missing.txt", wd_ / "dangling");
  fs::create_symlink(out_, wd_ / "out-link");
  const std::string out = out_.string();
  const std::string rel_out = "../" + out_.filename().string() + "/x";

  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"notes/a.txt", "ok:" + (wd_ / "notes/a.txt").string()},
      {"./notes/../b.txt", "ok:" + (wd_ / "b.txt").string()},
      {rel_out, "confirm:" + out + "/x|Path '" + out + "/x' is outside working directory"},
      {"to-outside", "confirm:" + out + "/x|Path '" + out + "/x' is outside working directory"},
      {"/etc/passwd", "denied:Permission denied: Sensitive file access blocked: Access to '/etc/passwd' is blocked for security"},
      {"/ETC/PASSWD", "denied:Permission denied: Sensitive file access blocked: Access to '/etc/passwd' is blocked for security"},
      {"pw", "denied:Permission denied: Sensitive file access blocked: Access to '/etc/passwd' is blocked for security"},
      {".ssh/config", "denied:Permission denied: Sensitive file access blocked: Access to '/.ssh/' is blocked for security"},
      {"root/a.txt", "denied:Permission denied: Sensitive file access blocked: Access to '/root/' is blocked for security"},
      {".env.production.local", "denied:Permission denied: Sensitive file access blocked: Access to files matching '.env' is blocked"},
      {"conf/Credentials.JSON", "denied:Permission denied: Sensitive file access blocked: Access to files matching 'credentials.json' is blocked"},
      {"my.env", "ok:" + (wd_ / "my.env").string()},
      // Private keys, tokens and histories.
      {"certs/server.pem", "denied:Permission denied: Sensitive file access blocked: Access to files matching '*.pem' is blocked"},
      {"certs/Client.KEY", "denied:Permission denied: Sensitive file access blocked: Access to files matching '*.key' is blocked"},
      {"bundle.p12", "denied:Permission denied: Sensitive file access blocked: Access to files matching '*.p12' is blocked"},
      {"store.pfx", "denied:Permission denied: Sensitive file access blocked: Access to files matching '*.pfx' is blocked"},
      {"id_ed25519", "denied:Permission denied: Sensitive file access blocked: Access to '/id_ed25519' is blocked for security"},
      {"home/.git-credentials", "denied:Permission denied: Sensitive file access blocked: Access to '/.git-credentials' is blocked for security"},
      {"home/.config/gh/hosts.yml", "denied:Permission denied: Sensitive file access blocked: Access to '/.config/gh/hosts.yml' is blocked for security"},
      {"home/.docker/config.json", "denied:Permission denied: Sensitive file access blocked: Access to '/.docker/config.json' is blocked for security"},
      {"home/.kube/config", "denied:Permission denied: Sensitive file access blocked: Access to '/.kube/config' is blocked for security"},
      {".bash_history", "denied:Permission denied: Sensitive file access blocked: Access to files matching '.bash_history' is blocked"},
      {"home/.zsh_history", "denied:Permission denied: Sensitive file access blocked: Access to files matching '.zsh_history' is blocked"},
      {"keys.txt", "ok:" + (wd_ / "keys.txt").string()},
      {"deck.keynote", "ok:" + (wd_ / "deck.keynote").string()},
      {"/a/../../b", "denied:Permission denied: Path traversal blocked: Invalid path: /a/../../b"},
      {"/tmp/tolvo-some-file", "ok:/tmp/tolvo-some-file"},
      // A path not there yet is named where its links lead, and folders not made yet would take it.
      {"dangling", "confirm:" + out + "/missing.txt|Path '" + out + "/missing.txt' is outside working directory"},
      {"out-link/new/x", "confirm:" + out + "/new/x|Path '" + out + "/new/x' is outside working directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_side(c.path), c.expected) << c.path;

  EXPECT_EQ(read_side(rel_out, {out_}), "ok:" + out + "/x");
  EXPECT_EQ(read_side(rel_out, {fs::path(out + "/")}), "ok:" + out + "/x");
  EXPECT_EQ(read_side(rel_out, {fs::path("/dev/sh")}).substr(0, 8), "confirm:") << "component-wise prefix only";
}

TEST_F(PathRules, EmptyWorkingDirectoryContainsNothing) {
  EXPECT_EQ(read_side((wd_ / "a").string(), {}, fs::path()).substr(0, 8), "confirm:");
  EXPECT_EQ(read_side((wd_ / "a").string(), {fs::path()}, fs::path()).substr(0, 8), "confirm:")
      << "an empty confirmed path covers nothing either";
  EXPECT_EQ(read_side("a.txt", {}, fs::path()), "confirm:a.txt|Path 'a.txt' is outside working directory")
      << "a relative path with no folder to take it in reaches nothing";
  ToolContext ctx;
  try {
    security::validate_write_path_from_context((out_ / "f").string(), ctx);
    FAIL();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.kind(), ToolError::Kind::PathConfirmationRequired);
  }
}

TEST_F(PathRules, WriteSide) {
  const std::string wd = wd_.string(), out = out_.string();
  touch(out_ / "target.txt");
  fs::create_symlink(out_ / "target.txt", wd_ / "link-out");
  fs::create_symlink(out_ / "missing.txt", wd_ / "dangling");
  fs::create_symlink("/etc/passwd", wd_ / "link-pw");
  fs::create_symlink(wd_ / "real.txt", wd_ / "link-in");
  fs::create_symlink("gone/x", wd_ / "dangling-far");
  fs::create_symlink("dangling-far", wd_ / "chain");
  fs::create_symlink("self", wd_ / "self");
  fs::create_symlink("/etc/passwd", wd_ / "pw.pem");
  fs::create_directories(out_ / "h/.ssh");
  fs::create_symlink(out_ / "h/.ssh", wd_ / "ssh");
  fs::create_symlink(out_, wd_ / "out-link");
  touch(wd_ / "file");

  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"new.txt", "ok:" + wd + "/new.txt"},
      {wd + "/sub/../new.txt", "denied:Permission denied: Parent directory '" + wd +
                                   "/sub/..' does not exist or is not accessible: No such file or directory"},
      {"new/dir/file.txt", "denied:Permission denied: Parent directory '" + wd +
                               "/new/dir' does not exist or is not accessible: No such file or directory"},
      {"config/.env", "denied:Permission denied: Writing to files matching '.env' is blocked for security"},
      {"a/.ssh/x", "denied:Permission denied: Writing to '/.ssh/' is blocked for security"},
      {"server.pem", "denied:Permission denied: Writing to files matching '*.pem' is blocked for security"},
      {".bash_history", "denied:Permission denied: Writing to files matching '.bash_history' is blocked for security"},
      {"/tmp/tolvo-write-test.txt", "ok:/tmp/tolvo-write-test.txt"},
      {out + "/f.txt", "confirm:" + out + "/f.txt|Writing to path '" + out + "/f.txt' outside working directory '" + wd +
                           "' requires confirmation"},
      // A link in the last component is followed: its real target is what is checked.
      {"link-out", "confirm:" + out + "/target.txt|Writing to path '" + out +
                       "/target.txt' outside working directory '" + wd + "' requires confirmation"},
      {"dangling", "confirm:" + out + "/missing.txt|Writing to path '" + out +
                       "/missing.txt' outside working directory '" + wd + "' requires confirmation"},
      {"link-pw", "denied:Permission denied: Writing to '/etc/passwd' is blocked for security"},
      {"link-in", "ok:" + wd + "/real.txt"},
      {"..", "denied:Permission denied: Invalid path (no filename): .."},
      // Where the walk stops: the folder the last link names, a loop, a file on the way.
      {"chain", "denied:Permission denied: Parent directory '" + wd +
                    "/gone' does not exist or is not accessible: No such file or directory"},
      {"self", "denied:Permission denied: Too many levels of symbolic links: self"},
      {"self/x", "denied:Permission denied: Parent directory '" + wd +
                     "/self' does not exist or is not accessible: Too many levels of symbolic links"},
      {"file/x", "ok:" + wd + "/file/x"},  // the write itself fails
      // The file a link leads to is named before the link's own name.
      {"pw.pem", "denied:Permission denied: Writing to '/etc/passwd' is blocked for security"},
      // A folder not made yet in a secret folder: where the write would go once it is made.
      {"ssh/new/key", "denied:Permission denied: Writing to '/.ssh/' is blocked for security"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_side(c.path), c.expected) << c.path;
  EXPECT_EQ(write_side(out + "/f.txt", {out_}), "ok:" + out + "/f.txt");
  // A confirmed path counts as it was confirmed, on both sides: where a link now leads was not.
  const std::string asks = "confirm:" + out + "/f.txt|Writing to path '" + out + "/f.txt' outside working directory '" +
                           wd + "' requires confirmation";
  EXPECT_EQ(write_side(out + "/f.txt", {wd_ / "out-link"}), asks);
  touch(out_ / "f.txt");
  EXPECT_EQ(read_side(out + "/f.txt", {wd_ / "out-link"}).substr(0, 8), "confirm:");
}

TEST_F(PathRules, WriteSideChecksTheResolvedTargetThroughLinkedFolders) {
  // A folder link on the way leads the write somewhere sensitive: refused as the real path is,
  // even once that folder was confirmed.
  fs::create_directory(out_ / "home");
  fs::create_symlink("/etc", wd_ / "mid");
  fs::create_symlink(out_ / "home", wd_ / "h");
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"mid/passwd", "denied:Permission denied: Writing to '/etc/passwd' is blocked for security"},
      {"h/.netrc", "denied:Permission denied: Writing to '/.netrc' is blocked for security"},
      {"h/.npmrc", "denied:Permission denied: Writing to '/.npmrc' is blocked for security"},
      {"h/.pypirc", "denied:Permission denied: Writing to '/.pypirc' is blocked for security"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_side(c.path), c.expected) << c.path;
    EXPECT_EQ(write_side(c.path, {"/etc", out_ / "home"}), c.expected) << c.path << " (confirmed)";
  }
  EXPECT_EQ(write_side("h/notes.txt", {out_ / "home"}), "ok:" + (out_ / "home" / "notes.txt").string());
}

TEST_F(PathRules, ABlockedPatternIsMatchedOnEveryTextThePathIsKnownBy) {
  // A configured pattern refuses a path whose real path, text as given, or a path its links pass
  // through holds it, in any case; a path of none of them passes.
  fs::create_directories(wd_ / "real");
  touch(wd_ / "real/plain.txt");
  touch(wd_ / "Private-notes.txt");
  fs::create_symlink("real", wd_ / "private-link");
  fs::create_symlink("private-link/plain.txt", wd_ / "through");
  fs::create_symlink("real/plain.txt", wd_ / "private-name");
  const PathSecurity rules(PathSecurityConfig{.blocked_patterns = {"PRIVATE"}});
  for (const char* path : {"Private-notes.txt", "through", "private-name", "private-link/plain.txt"}) {
    const PathValidation v = rules.validate(path, wd_);
    EXPECT_EQ(v.kind, PathValidation::Kind::Blocked) << path;
    EXPECT_EQ(v.message, "Access blocked by pattern: PRIVATE") << path;
  }
  const PathValidation plain = rules.validate("real/plain.txt", wd_);
  EXPECT_EQ(plain.kind, PathValidation::Kind::Ok);
  EXPECT_EQ(plain.path, wd_ / "real/plain.txt");
}

TEST(PathStartsWith, ComponentWise) {
  EXPECT_TRUE(security::path_starts_with("/work/app", "/work"));
  EXPECT_TRUE(security::path_starts_with("/work/app", "/work/app/"));
  EXPECT_TRUE(security::path_starts_with("/work", "/"));
  EXPECT_FALSE(security::path_starts_with("/work/app", "/wo"));
  EXPECT_FALSE(security::path_starts_with("/work", "/work/app"));
  EXPECT_FALSE(security::path_starts_with("/work", ""));
  EXPECT_FALSE(security::path_starts_with("work/app", "/work"));
  EXPECT_EQ(security::normalize_lexically("/a/./b/../c"), "/a/c");
  EXPECT_FALSE(security::normalize_lexically("/.."));
  EXPECT_FALSE(security::normalize_lexically("a/../.."));
}

TEST(SecretLists, CloudDatabaseSigningAndSessionFilesAreRefusedByEveryTool) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // The file tools and the whitelist read the same lists: each secret below is refused by the
  // read and write sides and asked for by a whitelisted cat; the file beside it is not.
  tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  struct Case {
    const char* secret;
    const char* neighbour;
  } cases[] = {
      {".cargo/credentials", ".cargo/config"},
      {".cargo/credentials.toml", ".cargo/config.toml"},
      {".config/gcloud/application_default_credentials.json", ".config/gcloud.txt"},
      {".azure/accessTokens.json", ".azurerc"},
      {".gnupg/private-keys-v1.d/k.key", ".gnupg.txt"},
      {".pgpass", "pgpass"},
      {".my.cnf", "my.cnf"},
      {".vault-token", ".vault"},
      {".terraform.d/credentials.tfrc.json", ".terraform.d/plugins"},
      {".tolvo/sessions/0b7e.json", ".tolvo/prompts/p.md"},
      {".config/git/credentials", ".config/git/config"},
      {".s3cfg", "s3cfg"},
      {".gem/credentials", ".gem/specs"},
      {".config/rclone/rclone.conf", ".config/rclone/filters.txt"},
      {".m2/settings.xml", ".m2/repository.txt"},
      {".local/share/keyrings/login.keyring", ".local/share/recently-used.xbel"},
      {"proj/.envrc", "proj/envrc"},
      {"proj/secrets.yaml", "proj/secret.yaml"},
      {"proj/config/secrets.yml", "proj/config/settings.yml"},
  };
  PermissionManager pm;
  const ShellSite site{home, home.string()};
  tolvo::tools::ToolContext ctx;
  ctx.working_dir = home;
  for (const auto& c : cases) {
    tmp.write(std::string("home/") + c.secret, "secret\n");
    tmp.write(std::string("home/") + c.neighbour, "plain\n");
    const fs::path secret = home / c.secret, neighbour = home / c.neighbour;
    EXPECT_THROW(security::validate_path_with_confirmed(secret.string(), home, {}), ToolError) << c.secret;
    EXPECT_THROW(security::validate_write_path_from_context(secret.string(), ctx), ToolError) << c.secret;
    EXPECT_EQ(pm.check("bash", Json{{"command", std::string("cat ~/") + c.secret}}, ConfirmationLevel::Once, site),
              PermissionResult::needs_confirmation(ConfirmationLevel::Once))
        << c.secret;
    EXPECT_EQ(security::validate_path_with_confirmed(neighbour.string(), home, {}), neighbour) << c.neighbour;
    EXPECT_EQ(pm.check("bash", Json{{"command", std::string("cat ~/") + c.neighbour}}, ConfirmationLevel::Once, site),
              PermissionResult::allowed())
        << c.neighbour;
  }
}

TEST(PathRulesThroughLinks, EveryPathALinkLeadsThroughIsJudged) {
  // ~/.aws and ~/.kube link into a dotfiles folder: no real path below names a secret, the path
  // as given or a path the links pass through does. The harmless project has plain files there.
  const tolvo::test::LinkedSecrets hostile(true), harmless(false);
  const std::string h = hostile.home.string();
  struct Case {
    std::string path;
    std::string entry;  // named by the refusal
  } cases[] = {
      {"notes.txt", "/.aws/credentials"},          // a link to ~/.aws/credentials
      {"sub/n2.txt", "/.aws/credentials"},         // the same, relative
      {"chain", "/.aws/credentials"},              // three links, then that one
      {"up", "/.aws/credentials"},                 // "~/.aws/cli/../credentials": normalised
      {"kube/config", "/.kube/config"},            // through a linked folder
      {"aws/credentials", "/.aws/credentials"},    // through a link to the linked folder
      {h + "/.aws/credentials", "/.aws/credentials"},  // as given
      {h + "/.kube/config", "/.kube/config"},
      {h + "/.config/gcloud", "/.config/gcloud/"},     // a secret folder itself
      {h + "/proj/../.aws/credentials", "/.aws/credentials"},
  };
  for (const auto& c : cases) {
    try {
      security::validate_path_with_confirmed(c.path, hostile.proj, {});
      ADD_FAILURE() << c.path << " was let through";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.kind(), ToolError::Kind::PermissionDenied) << c.path;
      EXPECT_NE(std::string(e.what()).find("'" + c.entry + "'"), std::string::npos) << c.path << ": " << e.what();
    }
    if (c.path.front() != '/') {
      EXPECT_EQ(security::validate_path_with_confirmed(c.path, harmless.proj, {}), harmless.proj / c.path) << c.path;
    }
  }
  // A loop names nothing and reaches nothing: judged, not followed for ever.
  EXPECT_EQ(security::validate_path_with_confirmed("loop", hostile.proj, {}), hostile.proj / "loop");
  // By their real names the secrets name nothing; where the home folder's links lead, they are
  // known for what they are.
  const SecretAliases aliases(h);
  for (const char* rel : {"dotfiles/aws/credentials", "dotfiles/kube/config", "dotfiles/ssh/config", "dotfiles/ssh"}) {
    EXPECT_EQ(security::validate_path_with_confirmed(rel, hostile.home, {}), fs::canonical(hostile.home / rel))
        << "no HOME: " << rel;
    EXPECT_THROW(security::validate_path_with_confirmed(rel, hostile.home, {}, aliases), ToolError) << rel;
  }
  for (const char* rel : {"dotfiles/kube", "dotfiles/aws/cli/alias", "proj/README.md"}) {
    EXPECT_EQ(security::validate_path_with_confirmed(rel, hostile.home, {}, aliases), hostile.home / rel) << rel;
  }
}

TEST(PathRulesThroughLinks, AWalkPastItsBoundIsRefused) {
  // Each link the walk takes carries the rest of the path with it: a crafted path of thousands of
  // links to "." grows past the bound and is refused, never walked at length.
  tolvo::test::TempDir tmp;
  fs::create_symlink(".", tmp / "l");
  tmp.write("x", "x");
  std::string path;
  for (int i = 0; i < 3000; ++i) path += "l/";
  try {
    security::validate_path_with_confirmed(path + "x", tmp.path(), {});
    ADD_FAILURE() << "let through";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.kind(), ToolError::Kind::PermissionDenied);
  }
  EXPECT_EQ(security::validate_path_with_confirmed("l/l/x", tmp.path(), {}), tmp / "x");
}

TEST(PathRulesThroughLinks, CredentialFilesThatAreLinksAreKnownWhereTheyLead) {
  // The links are at the credential files themselves (~/.netrc, ~/.kube/config, ~/.docker/
  // config.json, ~/.cargo/credentials.toml, ~/.zsh_history) and directly inside ~/.ssh: their
  // targets name nothing, and are known for what they are only through the run's HOME.
  const tolvo::test::LinkedSecrets linked(true);
  const fs::path& home = linked.home;
  const SecretAliases aliases(home.string());
  ToolContext ctx;
  ctx.working_dir = linked.proj;
  ctx.env["HOME"] = home.string();
  ctx.confirmed_paths = {linked.tmp.path()};  // wherever TMPDIR puts it
  auto read_side = [&](const fs::path& p, const SecretAliases& with) {
    try {
      return "ok:" + security::validate_path_with_confirmed(p.string(), linked.proj, ctx.confirmed_paths, with).string();
    } catch (const ToolError& e) {
      return std::string(e.what());
    }
  };
  auto write_side = [&](const fs::path& p, const ToolContext& c) {
    try {
      return "ok:" + security::validate_write_path_from_context(p.string(), c).string();
    } catch (const ToolError& e) {
      return std::string(e.what());
    }
  };
  const std::string read_refused = "Permission denied: Sensitive file access blocked: ";
  const std::string write_refused = "Permission denied: ";
  struct Case {
    fs::path path;
    std::string read, write;  // the refusals' own words
  } cases[] = {
      {home / "sync/netrc", "Access to '/.netrc' is blocked for security", "Writing to '/.netrc' is blocked for security"},
      {home / ".dotfiles/netrc", "Access to '/.netrc' is blocked for security",  // the link between
       "Writing to '/.netrc' is blocked for security"},
      {home / "work/kubeconfig-prod", "Access to '/.kube/config' is blocked for security",
       "Writing to '/.kube/config' is blocked for security"},
      {home / "Dropbox/docker-config.json", "Access to '/.docker/config.json' is blocked for security",
       "Writing to '/.docker/config.json' is blocked for security"},
      {home / "Dropbox/cargo-creds", "Access to '/.cargo/credentials' is blocked for security",
       "Writing to '/.cargo/credentials' is blocked for security"},
      {home / "Dropbox/zsh_history", "Access to files matching '.zsh_history' is blocked",
       "Writing to files matching '.zsh_history' is blocked for security"},
      {home / "keys/work_key", "Access to '/.ssh/' is blocked for security", "Writing to '/.ssh/' is blocked for security"},
      {linked.outside_key, "Access to '/.ssh/' is blocked for security", "Writing to '/.ssh/' is blocked for security"},
      {home / "vault/token", "Access to '/.ssh/' is blocked for security", "Writing to '/.ssh/' is blocked for security"},
      // The project's own links to them.
      {linked.proj / "netrc.txt", "Access to '/.netrc' is blocked for security", "Writing to '/.netrc' is blocked for security"},
      {linked.proj / "deploy.txt", "Access to '/.ssh/' is blocked for security", "Writing to '/.ssh/' is blocked for security"},
      {linked.proj / "vault/token", "Access to '/.ssh/' is blocked for security", "Writing to '/.ssh/' is blocked for security"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_side(c.path, aliases), read_refused + c.read) << c.path;
    EXPECT_EQ(write_side(c.path, ctx), write_refused + c.write) << c.path;
    // Without HOME nothing says what they are.
    EXPECT_EQ(read_side(c.path, SecretAliases()), "ok:" + fs::canonical(c.path).string()) << c.path;
  }
  EXPECT_EQ(read_side(home / "vault", aliases), read_refused + "Access to '/.ssh/' is blocked for security");
  // A write that would create the file a dangling link of the home folder names.
  EXPECT_EQ(write_side(home / ".dotfiles/pgpass", ctx), write_refused + "Writing to '/.pgpass' is blocked for security");
  EXPECT_EQ(write_side(home / "keys/gone", ctx), write_refused + "Writing to '/.ssh/' is blocked for security");
  EXPECT_EQ(write_side(home / "vault/new.txt", ctx), write_refused + "Writing to '/.ssh/' is blocked for security");
  // The texts judged are the read side's: the path as written too, even where its ".." climbs back
  // out of the folder ~/.ssh leads to.
  EXPECT_EQ(read_side(home / "dotfiles/ssh/../aws/cli/alias", aliases),
            read_refused + "Access to '/.ssh/' is blocked for security");
  EXPECT_EQ(write_side(home / "dotfiles/ssh/../notes.new", ctx),
            write_refused + "Writing to '/.ssh/' is blocked for security");
  ToolContext no_home = ctx;
  no_home.env.clear();
  EXPECT_EQ(write_side(home / ".dotfiles/pgpass", no_home), "ok:" + (home / ".dotfiles/pgpass").string());
  // Their neighbours, and the folders they lie in, are plain.
  for (const char* rel : {"keys/README", "Dropbox/notes.txt", "Dropbox", "sync", "keys"}) {
    EXPECT_EQ(read_side(home / rel, aliases), "ok:" + (home / rel).string()) << rel;
  }
  EXPECT_EQ(write_side(home / "keys/README", ctx), "ok:" + (home / "keys/README").string());
  EXPECT_EQ(write_side(home / "Dropbox/new.txt", ctx), "ok:" + (home / "Dropbox/new.txt").string());
}

TEST(PathRulesThroughLinks, TheHomeFoldersLinksAreFoundWithinBounds) {
  // A home of thousands of entries (never listed), a secret folder of hundreds of links (each
  // known), a chain longer than the system follows and a loop in it (known as nothing), links in
  // it back to HOME and to "/" (not secrets as a whole), reached through a HOME that is itself
  // a link.
  tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  for (int i = 0; i < 5000; ++i) tmp.write(std::string("home/f").append(std::to_string(i)), "");
  fs::create_directories(home / ".ssh");
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::string("k").append(std::to_string(i));
    tmp.write(std::string("keys/").append(name), "SECRET\n");
    fs::create_symlink(tmp.path() / "keys" / name, home / ".ssh" / name);
  }
  for (int i = 0; i < 60; ++i) {
    fs::create_symlink(std::string("c").append(std::to_string(i + 1)), home / std::string("c").append(std::to_string(i)));
  }
  tmp.write("home/c60", "end\n");
  fs::create_symlink("../c0", home / ".ssh/chain");
  fs::create_symlink("loop", home / ".ssh/loop");
  // Links back to HOME and to "/" (the secrets in them are known by their names), and a secret
  // folder that is HOME itself: none makes HOME listed.
  fs::create_symlink("..", home / ".ssh/up");
  fs::create_symlink("/", home / ".ssh/root");
  fs::create_symlink(".", home / ".gnupg");
  fs::create_symlink(home, tmp / "home-link");
  for (const fs::path& h : {home, tmp / "home-link", tmp / "home-link/"}) {
    const SecretAliases aliases(h.string());
    EXPECT_TRUE(aliases.complete()) << h << ": the chain and the loop lead nowhere, as for the system";
    for (int i = 0; i < 300; i += 37) {
      const fs::path key = tmp.path() / "keys" / std::string("k").append(std::to_string(i));
      EXPECT_EQ(aliases.covering(key.string()), std::optional<std::string_view>("/.ssh/")) << h << " " << key;
    }
    EXPECT_FALSE(aliases.covering((home / "c60").string())) << "past the system's bound on links";
    EXPECT_FALSE(aliases.covering((home / "f1").string()));
    EXPECT_FALSE(aliases.covering("/etc/hostname"));
    EXPECT_FALSE(aliases.covering((tmp / "keys").string() + "/")) << "the folder the keys lie in";
  }
  for (const char* h : {"", "home", "./x"}) EXPECT_TRUE(SecretAliases(h).empty()) << "a HOME that is no absolute path";
  EXPECT_TRUE(SecretAliases((tmp / "missing").string()).empty());
}

TEST(PathRulesThroughLinks, AFoldedFolderAboveTheSecretsIsFollowed) {
  // Stow folds a whole ~/.config into one link, and home-manager links each file into a store
  // through a chain of links: the secrets below are known where they really are, and the files
  // beside them stay plain.
  tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  for (const char* rel : {"dot/config/gh/hosts.yml", "dot/config/gcloud/access.db", "dot/config/git/credentials",
                          "dot/config/gh/config.yml", "dot/config/app/settings.json", "store/b/ssh-config"}) {
    tmp.write(rel, "x\n");
  }
  fs::create_directories(home / ".ssh");
  fs::create_symlink("../dot/config", home / ".config");
  fs::create_symlink("b/ssh-config", tmp / "store/a-ssh-config");
  fs::create_symlink(tmp / "store/a-ssh-config", home / ".ssh/config");
  const SecretAliases aliases(home.string());
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"dot/config/gh/hosts.yml", "/.config/gh/hosts.yml"},
      {"dot/config/gcloud/access.db", "/.config/gcloud/"},
      {"dot/config/gcloud/", "/.config/gcloud/"},
      {"dot/config/git/credentials", "/.config/git/credentials"},
      {"store/b/ssh-config", "/.ssh/"},
      {"dot/config/gh/config.yml", std::nullopt},
      {"dot/config/app/settings.json", std::nullopt},
      {"dot/config/", std::nullopt},
      {"store/b/", std::nullopt},
  };
  for (const auto& [rel, entry] : cases) {
    EXPECT_EQ(aliases.covering((tmp / rel).string()), entry) << rel;
    const bool refused = [&] {
      try {
        security::validate_path_with_confirmed((tmp / rel).string(), home, {tmp.path()}, aliases);
        return false;
      } catch (const ToolError&) {
        return true;
      }
    }();
    EXPECT_EQ(refused, entry.has_value()) << rel;
  }
}

namespace {

// What the permission check answers a bash command: "runs", "asks" or "denied".
std::string shell_check(const std::string& command, const ShellSite& site) {
  static const PermissionManager pm;
  const auto r = pm.check("bash", Json{{"command", command}}, ConfirmationLevel::Once, site);
  switch (r.kind) {
    case PermissionResult::Kind::Allowed: return "runs";
    case PermissionResult::Kind::Denied: return "denied";
    case PermissionResult::Kind::NeedsConfirmation: return "asks";
  }
  return "?";
}

// "ok:<path>", "refused:<text>" or "asks:<path>": what a check of a file tool answers.
template <class Check>
std::string answer(Check check) {
  try {
    return "ok:" + check().string();
  } catch (const ToolError& e) {
    if (e.kind() == ToolError::Kind::PathConfirmationRequired) return "asks:" + e.path();
    return std::string("refused:") + e.what();
  }
}

}  // namespace

TEST(PathRulesThroughLinks, LinksAtEveryDepthOfASecretFolderAreKnownWhereTheyLead) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // ~/.ssh/keys/work, ~/.gnupg/private-keys-v1.d/ABCDEF.key and ~/vault/inner/old (below the
  // folder ~/.ssh/vault links to) lead into ~/stash, whose names say nothing. A cat of each, a
  // glob over their folder and the project's link to one ask; the read side refuses them, and a
  // write is refused before any question rather than asked for and done.
  const tolvo::test::LinkedSecrets hostile(true), harmless(false);
  const fs::path& home = hostile.home;
  const ShellSite site{hostile.proj, home.string()}, harmless_site{harmless.proj, harmless.home.string()};
  const std::set<fs::path> confirmed{hostile.tmp.path()};  // wherever TMPDIR puts it
  const SecretAliases aliases(home.string());
  EXPECT_TRUE(aliases.complete());
  auto read_side = [&](const fs::path& p, const SecretAliases& with) {
    return answer([&] { return security::validate_path_with_confirmed(p.string(), hostile.proj, confirmed, with); });
  };
  const PermissionManager pm;
  auto write_check = [&](const fs::path& p) {
    return pm.check("write", Json{{"file_path", p.string()}, {"content", "x"}}, ConfirmationLevel::Once, site);
  };
  struct Case {
    std::string word;
    fs::path path;
    std::string entry;
  } cases[] = {
      {"~/stash/work_key", home / "stash/work_key", "/.ssh/"},
      {"~/stash/gpg-main", home / "stash/gpg-main", "/.gnupg/"},
      {"~/stash/old_token", home / "stash/old_token", "/.ssh/"},
      {"stash.txt", hostile.proj / "stash.txt", "/.ssh/"},
  };
  for (const auto& c : cases) {
    // What the question is about: bash prints the key.
    EXPECT_NE(tolvo::test::run_bash_probe(hostile.proj, home, "cat " + c.word).find("SECRET"), std::string::npos) << c.word;
    EXPECT_EQ(shell_check("cat " + c.word, site), "asks") << c.word;
    EXPECT_EQ(read_side(c.path, aliases),
              "refused:Permission denied: Sensitive file access blocked: Access to '" + c.entry + "' is blocked for security")
        << c.word;
    EXPECT_EQ(write_check(c.path), PermissionResult::denied("Writing to '" + c.entry + "' is blocked for security")) << c.word;
    // Without HOME nothing says what they are.
    EXPECT_EQ(read_side(c.path, SecretAliases()), "ok:" + fs::canonical(c.path).string()) << c.word;
  }
  for (const char* command : {"cat ~/stash/*", "head -n 1 ~/stash/[gw]*", "cat ~/vault/inner/old"}) {
    EXPECT_EQ(shell_check(command, site), "asks") << command;
  }
  // The file beside them, and the harmless project's file of the same name, are plain.
  EXPECT_EQ(shell_check("cat ~/stash/README", site), "runs");
  EXPECT_EQ(shell_check("cat stash.txt", harmless_site), "runs");
  EXPECT_EQ(read_side(home / "stash/README", aliases), "ok:" + (home / "stash/README").string());
  EXPECT_EQ(write_check(home / "stash/README"), PermissionResult::needs_confirmation(ConfirmationLevel::Once));
}

namespace {

// A home folder under /tmp (which the file tools may read and write without asking) with a
// project in it and a plain file outside the project, shaped further by a case.
struct BoundedHome {
  tolvo::test::TempDir tmp{"/tmp"};
  fs::path home = tmp / "home";
  fs::path proj = home / "proj";
  BoundedHome() {
    tmp.write("home/proj/README.md", "readme\n");
    tmp.write("home/stash/README", "plain\n");
    tmp.write("home/stash/key", "SECRET\n");
  }
  // `count` empty files in a folder below HOME.
  void files(const std::string& rel, std::size_t count) const {
    fs::create_directories(home / rel);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = (home / rel / std::to_string(i)).string();
      const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
  }
  // `count` empty folders in a folder below HOME.
  void folders(const std::string& rel, std::size_t count) const {
    fs::create_directories(home / rel);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = (home / rel / std::to_string(i)).string();
      ASSERT_EQ(::mkdir(name.c_str(), 0755), 0) << name;
    }
  }
  // A chain of `depth` folders below `rel`, the last holding a link to ~/stash/key.
  void deep_link(const std::string& rel, std::size_t depth) const {
    fs::path dir = home / rel;
    for (std::size_t i = 0; i < depth; ++i) dir /= "d";
    fs::create_directories(dir);
    fs::create_symlink(home / "stash/key", dir / "k");
  }
  // `count` links in ~/.ssh whose targets take 1,601 components each to walk.
  void costly_links(std::size_t count) const {
    fs::create_directories(home / ".ssh/a");
    std::string target;
    for (int i = 0; i < 800; ++i) target += "a/../";
    target += "a";
    for (std::size_t i = 0; i < count; ++i) fs::create_symlink(target, home / ".ssh" / std::string("l").append(std::to_string(i)));
  }
};

}  // namespace

TEST(PathRulesThroughLinks, AWalkOfASecretFolderThatABoundStopsVouchesOnlyForTheWorkingFolder) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // A link the walk did not read may lead anywhere: past a bound (depth, folders and links,
  // steps), every path outside the working folder asks, in the shell and in the file tools, even
  // in /tmp, and the question names the folder not read whole; the project's own files stay
  // plain. Each bound's twin lies just within it and changes nothing. Plain files lead nowhere:
  // a folder of thousands of saved sessions is read whole, and a link deep among them is known.
  struct Case {
    const char* what;
    std::function<void(const BoundedHome&)> shape;
    const char* unread;                   // the folder the question names, below HOME; "" when complete
    std::optional<std::string_view> key;  // the entry ~/stash/key is known as
  };
  const Case cases[] = {
      {"a link at the deepest level read", [](const BoundedHome& h) { h.deep_link(".gnupg", kMaxSecretFolderDepth); },
       "", "/.gnupg/"},
      {"a link a level deeper", [](const BoundedHome& h) { h.deep_link(".gnupg", kMaxSecretFolderDepth + 1); },
       ".gnupg/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d", std::nullopt},
      {"as many folders and links as are read",
       [](const BoundedHome& h) { h.folders(".azure/cliextensions", kMaxSecretFolderLinksAndFolders - 1); }, "",
       std::nullopt},
      {"one folder more",
       [](const BoundedHome& h) { h.folders(".azure/cliextensions", kMaxSecretFolderLinksAndFolders); }, ".azure",
       std::nullopt},
      {"plain files past that many, and a link below them",
       [](const BoundedHome& h) {
         h.files(".tolvo/sessions", kMaxSecretFolderLinksAndFolders + 1);
         h.deep_link(".tolvo/sessions/archive", 3);
       },
       "", "/.tolvo/sessions/"},
      {"links within the steps", [](const BoundedHome& h) { h.costly_links(kMaxAliasSteps / 2000); }, "", std::nullopt},
      {"links past the steps", [](const BoundedHome& h) { h.costly_links(kMaxAliasSteps / 1500); }, ".ssh",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const BoundedHome h;
    c.shape(h);
    const SecretAliases aliases(h.home.string());
    const bool complete = std::string_view(c.unread).empty();
    EXPECT_EQ(aliases.complete(), complete) << c.what;
    const ShellSite site{h.proj, h.home.string()};
    ToolContext ctx;
    ctx.working_dir = h.proj;
    ctx.env["HOME"] = h.home.string();
    auto read_side = [&](const fs::path& p, const std::set<fs::path>& confirmed = {}) {
      return answer([&] { return security::validate_path_with_confirmed(p.string(), h.proj, confirmed, aliases); });
    };
    auto write_side = [&](const fs::path& p) {
      return answer([&] { return security::validate_write_path_from_context(p.string(), ctx); });
    };
    const fs::path outside = h.home / "stash/README", key = h.home / "stash/key";
    EXPECT_EQ(read_side(outside), (complete ? "ok:" : "asks:") + outside.string()) << c.what;
    EXPECT_EQ(read_side(outside, {h.home / "stash"}), "ok:" + outside.string()) << c.what << ": once confirmed";
    EXPECT_EQ(write_side(h.home / "stash/new.txt"), (complete ? "ok:" : "asks:") + (h.home / "stash/new.txt").string())
        << c.what;
    EXPECT_EQ(shell_check("cat ~/stash/README", site), complete ? "runs" : "asks") << c.what;
    // The working folder's files are vouched for either way.
    EXPECT_EQ(read_side(h.proj / "README.md"), "ok:" + (h.proj / "README.md").string()) << c.what;
    EXPECT_EQ(write_side(h.proj / "new.txt"), "ok:" + (h.proj / "new.txt").string()) << c.what;
    EXPECT_EQ(shell_check("cat README.md", site), "runs") << c.what;
    EXPECT_EQ(aliases.covering(key.string()), c.key) << c.what;
    if (complete) continue;
    // Each question says which folder was not read whole.
    const std::string named = "found: '" + (h.home / c.unread).string() + "' ";
    try {
      security::validate_path_with_confirmed(outside.string(), h.proj, {}, aliases);
    } catch (const ToolError& e) {
      EXPECT_NE(e.reason().find(named), std::string::npos) << c.what << ": " << e.reason();
    }
    try {
      security::validate_write_path_from_context((h.home / "stash/new.txt").string(), ctx);
    } catch (const ToolError& e) {
      EXPECT_NE(e.reason().find(named), std::string::npos) << c.what << ": " << e.reason();
    }
    const std::string line = "cat " + outside.string();
    const std::string shell = judge_shell_line(parse_shell_line(line), line, site).reason;
    EXPECT_NE(shell.find(named), std::string::npos) << c.what << ": " << shell;
  }
}

TEST(PathRulesThroughLinks, AQuestionPastABoundSaysWhyAndWhatToDo) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // What a user reads: the folder not read whole, why, what to do about it. A path that asks
  // anyway keeps its own words; a secret is still called one.
  const BoundedHome h;
  h.deep_link(".gnupg", kMaxSecretFolderDepth + 1);
  fs::create_directories(h.home / ".aws");
  fs::create_symlink(h.home / "stash/key", h.home / ".aws/credentials");
  const SecretAliases aliases(h.home.string());
  fs::path deepest = h.home / ".gnupg";
  for (std::size_t i = 0; i < kMaxSecretFolderDepth; ++i) deepest /= "d";
  const std::string readme = (h.home / "stash/README").string();
  const std::string unfound = ", and the home folder's secrets could not all be found: '" + deepest.string() +
                              "' lies 16 folders deep in a secret folder, and the folders in it were not read, so a "
                              "link there may lead anywhere unseen; move them higher up or remove them";
  auto reason = [](auto check) {
    try {
      check();
    } catch (const ToolError& e) {
      return e.reason();
    }
    return std::string("let through");
  };
  EXPECT_EQ(reason([&] { security::validate_path_with_confirmed(readme, h.proj, {}, aliases); }),
            "Path '" + readme + "' is outside working directory" + unfound);
  EXPECT_EQ(reason([&] { security::validate_path_with_confirmed("/", h.proj, {}, aliases); }),
            "Path '/' is outside working directory");
  ToolContext ctx;
  ctx.working_dir = h.proj;
  ctx.env["HOME"] = h.home.string();
  EXPECT_EQ(reason([&] { security::validate_write_path_from_context(readme + ".new", ctx); }),
            "Writing to path '" + readme + ".new' outside working directory '" + h.proj.string() +
                "' requires confirmation" + unfound);
  const ShellSite site{h.proj, h.home.string()};
  auto shell = [&](const std::string& line) { return judge_shell_line(parse_shell_line(line), line, site).reason; };
  EXPECT_EQ(shell("cat " + readme), "'" + readme + "' lies outside the working folder" + unfound);
  EXPECT_EQ(shell("ls /usr"), "'/usr' lies outside the working folder" + unfound);
  EXPECT_EQ(shell("cat " + (h.home / "stash/key").string()),
            "'" + (h.home / "stash/key").string() + "' reaches what the read side refuses");
}

TEST(PathRulesThroughLinks, OneFolderPastItsBoundsLeavesTheOthersKnown) {
  // ~/.ssh is walked first and spends all its steps; the link ~/.aws/credentials is still
  // followed, and its target refused outright, not merely asked for.
  const BoundedHome h;
  h.costly_links(kMaxAliasSteps / 1500);
  fs::create_directories(h.home / ".aws");
  fs::create_symlink(h.home / "stash/key", h.home / ".aws/credentials");
  const SecretAliases aliases(h.home.string());
  EXPECT_FALSE(aliases.complete());
  EXPECT_EQ(aliases.covering((h.home / "stash/key").string()), std::optional<std::string_view>("/.aws/credentials"));
  EXPECT_EQ(answer([&] {
              return security::validate_path_with_confirmed((h.home / "stash/key").string(), h.proj, {h.home}, aliases);
            }),
            "refused:Permission denied: Sensitive file access blocked: Access to '/.aws/credentials' is blocked for security");
}

TEST(PathRulesThroughLinks, AFolderOfASecretFolderThatCannotBeListedLeavesItsLinksUnknown) {
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // A folder one may pass through but not list may hold a link the tools could still follow by
  // its name: the walk is not complete. One that may be listed is read; one that may not be
  // passed through either hides nothing the tools could reach. A question then says which folder
  // and what to do.
  const std::pair<mode_t, std::string> cases[] = {
      {0755, "complete known"},
      {0111, "incomplete: '@' cannot be listed (Permission denied), so a link in it may lead anywhere unseen; make it "
             "readable (chmod u+r '@') or remove it"},
      {0000, "complete"}};
  for (const auto& [mode, shape] : cases) {
    const tolvo::test::TempDir tmp(tolvo::test::unprivileged_temp_base());
    const fs::path home = tmp / "home";
    std::string expected = shape;
    for (auto at = expected.find('@'); at != std::string::npos; at = expected.find('@')) {
      expected.replace(at, 1, (home / ".ssh/locked").string());
    }
    fs::create_directories(home / ".ssh/locked");
    fs::create_symlink(home / "stash/key", home / ".ssh/locked/k");
    tmp.write("home/stash/key", "SECRET\n");
    for (const fs::path& dir : {tmp.path(), home, home / ".ssh", home / "stash"}) ::chmod(dir.c_str(), 0755);
    ::chmod((home / ".ssh/locked").c_str(), mode);
    const std::string walked = tolvo::test::run_unprivileged([&] {
      const SecretAliases aliases(home.string());
      return std::string(aliases.complete() ? "complete" : "incomplete") +
             (aliases.covering((home / "stash/key").string()) ? " known" : "") +
             (aliases.gap() ? ": " + aliases.gap()->text() : "");
    });
    EXPECT_EQ(walked, expected) << std::oct << mode;
    ::chmod((home / ".ssh/locked").c_str(), 0755);
  }
}

TEST(PathRulesThroughLinks, APathPastWhatTheSystemTakesWholeIsNotVouchedFor) {
  // The deepest folders of a long chain in the project can be named whole by no path, yet a
  // program reaches them one folder at a time: the read tool through a link into the chain, make
  // from the folder it moves to. Where such a path leads cannot be told, so it is no path the
  // tools take or a command runs with unasked; a link there to a credential is not read.
  const tolvo::test::TempDir tmp;
  const fs::path proj = tmp / "proj", home = tmp / "home";
  tmp.write("home/.aws/credentials", "all:\n\t@echo SECRET\n");
  fs::create_directories(proj);
  const tolvo::test::LongChain chain(proj, 17);
  if (!chain.failure().empty()) GTEST_SKIP() << chain.failure();
  for (const char* name : {"k", "Makefile"}) chain.link(17, (home / ".aws/credentials").string(), name);
  fs::create_symlink(chain.at(9), proj / "deep");
  const std::string key = "deep/" + chain.down(8) + "/k";
  EXPECT_EQ(answer([&] { return security::validate_path_with_confirmed(key, proj, {}); }),
            "refused:Permission denied: Sensitive file access blocked: File name too long: " + key);
  ToolContext ctx;
  ctx.working_dir = proj;
  ctx.env["HOME"] = home.string();
  EXPECT_EQ(answer([&] { return security::validate_write_path_from_context(key + ".new", ctx); }),
            "refused:Permission denied: File name too long: " + key + ".new");
  const std::string near = "deep/" + chain.down(2);
  EXPECT_EQ(answer([&] { return security::validate_path_with_confirmed(near, proj, {}); }), "ok:" + chain.at(11).string());

  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const ShellSite site{proj, home.string()};
  EXPECT_EQ(shell_check("cat " + key, site), "asks");
  EXPECT_EQ(shell_check("make -C deep/" + chain.down(8), site), "asks");
  EXPECT_EQ(shell_check("ls " + near, site), "runs");
  const std::string line = "cat " + key;
  EXPECT_EQ(judge_shell_line(parse_shell_line(line), line, site).reason,
            "'" + key + "' leads through a path longer than the system takes whole, so where it leads cannot be looked up");
}

TEST(PathRulesThroughLinks, APathHoldingANulByteIsNoPathTheToolsTake) {
  // The system opens a path only up to a NUL byte: "key\0/x" opens "key", a link to where a link
  // of HOME puts ~/.aws/credentials, though the text past it leads nowhere. Refused by both sides.
  const tolvo::test::TempDir tmp;
  const fs::path proj = tmp / "proj", home = tmp / "home";
  tmp.write("home/dotfiles/aws-creds", "SECRET\n");
  fs::create_directories(home / ".aws");
  fs::create_directories(proj);
  fs::create_symlink(home / "dotfiles/aws-creds", home / ".aws/credentials");
  fs::create_symlink(home / "dotfiles/aws-creds", proj / "key");
  const SecretAliases aliases(home.string());
  const std::string path("key\0/x", 6);
  // (what() ends at the NUL byte of the path it names)
  EXPECT_EQ(answer([&] { return security::validate_path_with_confirmed(path, proj, {}, aliases); }),
            "refused:Permission denied: Sensitive file access blocked: Invalid argument: key");
  ToolContext ctx;
  ctx.working_dir = proj;
  ctx.env["HOME"] = home.string();
  EXPECT_EQ(answer([&] { return security::validate_write_path_from_context(path, ctx); }),
            "refused:Permission denied: Invalid argument: key");
  EXPECT_EQ(answer([&] { return security::validate_path_with_confirmed("key", proj, {}, aliases); }),
            "refused:Permission denied: Sensitive file access blocked: Access to '/.aws/credentials' is blocked for "
            "security");
}

TEST(SecretLists, AProcessEnvironmentIsASecretHoweverItIsReached) {
  // The engine's own environment holds its API keys: a process's or a thread's, named at /proc
  // or reached there through links. Other files of a process, and files of that name elsewhere,
  // are plain.
  const std::pair<const char*, bool> texts[] = {
      {"/proc/self/environ", true},          {"/proc/1/environ", true},         {"/proc/1/task/7/environ", true},
      {"/proc/thread-self/environ", true},   {"/PROC/Self/Environ", true},      {"//proc//self/./environ", true},
      {"/proc/self/environ/", true},         {"/tmp/a/../../proc/1/environ", true},
      {"/proc/self/status", false},          {"/proc/environ", false},          {"/proc/1/task/environ", false},
      {"/proc/1/x/y/environ", false},        {"/src/environ", false},           {"/proc/1/environ.txt", false},
      {"/proc/self/environ/..", false},      {"/tmp/a/../proc/1/environ", false},
      // Left to the walk through the file system: where they lead depends on the folder.
      {"proc/self/environ", false},          {"/../proc/1/environ", false},     {"/work/proj/proc/1/environ", false},
  };
  for (const auto& [text, secret] : texts) EXPECT_EQ(security::is_sensitive_path(text), secret) << text;
  EXPECT_TRUE(security::is_sensitive_entry("/proc/1/", "environ", false));
  EXPECT_TRUE(security::is_sensitive_entry("/proc/12345/task/12346/", "environ", false));
  EXPECT_FALSE(security::is_sensitive_entry("/proc/1/", "environ", true));
  EXPECT_FALSE(security::is_sensitive_entry("/proc/1/", "status", false));
  EXPECT_FALSE(security::is_sensitive_entry("/work/app/", "environ", false));

  if (!fs::exists("/proc/self/environ")) GTEST_SKIP() << "no /proc here";
  const tolvo::test::TempDir tmp;
  fs::create_symlink("/proc/self/environ", tmp / "env");
  fs::create_symlink("/proc/self", tmp / "me");
  const std::string pid = std::to_string(::getpid());
  std::string climb = "/proc/self/cwd/";  // up to "/" from wherever the tests run
  for (int i = 0; i < 64; ++i) climb += "../";
  const std::string refused = "refused:Permission denied: Sensitive file access blocked: Access to '/proc/*/environ' is "
                              "blocked for security";
  for (const std::string& path : {std::string("/proc/self/environ"), "/proc/" + pid + "/environ",
                                  "/proc/self/task/" + pid + "/environ", climb + "proc/self/environ",
                                  std::string("env"), std::string("me/environ"), std::string("me/../self/./environ")}) {
    // Refused whatever the user confirmed: the approval would show it.
    EXPECT_EQ(answer([&] { return security::validate_path_with_confirmed(path, tmp.path(), {"/proc", "/"}); }), refused)
        << path;
    ToolContext ctx;
    ctx.working_dir = tmp.path();
    ctx.confirmed_paths = {"/proc", "/"};
    EXPECT_EQ(answer([&] { return security::validate_write_path_from_context(path, ctx); }),
              "refused:Permission denied: Writing to '/proc/*/environ' is blocked for security")
        << path;
  }
  EXPECT_EQ(answer([&] { return security::validate_path_with_confirmed("/proc/self/status", tmp.path(), {}); }),
            "asks:/proc/" + pid + "/status");
  EXPECT_EQ(answer([&] { return security::validate_path_with_confirmed("me/status", tmp.path(), {"/proc"}); }),
            "ok:/proc/" + pid + "/status");

  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const ShellSite site{tmp.path(), tmp.path().string()};
  for (const char* command : {"cat /proc/self/environ", "cat /proc/1/environ", "cat env", "head -c 100 me/environ"}) {
    EXPECT_EQ(shell_check(command, site), "asks") << command;
  }
  EXPECT_EQ(PermissionManager().check("write", Json{{"file_path", "/proc/self/environ"}, {"content", "x"}},
                                      ConfirmationLevel::Once, site),
            PermissionResult::denied("Writing to '/proc/*/environ' is blocked for security"));
}
