#include "tools/security.hpp"

#include "tools/permission.hpp"

#include "support/bash_probe.hpp"
#include "support/linked_secrets.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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
  };
  for (const auto& c : cases) EXPECT_EQ(write_side(c.path), c.expected) << c.path;
  EXPECT_EQ(write_side(out + "/f.txt", {out_}), "ok:" + out + "/f.txt");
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
  // Links back to HOME and to "/" (the secrets in them are known by their names).
  fs::create_symlink("..", home / ".ssh/up");
  fs::create_symlink("/", home / ".ssh/root");
  fs::create_symlink(home, tmp / "home-link");
  for (const fs::path& h : {home, tmp / "home-link", tmp / "home-link/"}) {
    const SecretAliases aliases(h.string());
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
