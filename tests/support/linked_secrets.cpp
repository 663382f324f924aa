#include "support/linked_secrets.hpp"

#include <string>
#include <utility>

namespace tolvo::test {
namespace fs = std::filesystem;

LinkedSecrets::LinkedSecrets(bool hostile) {
  tmp.write("home/dotfiles/aws/credentials", "[default]\naws_secret_access_key = SECRET\n");
  tmp.write("home/dotfiles/aws/config", "[default]\nregion = x\n");
  tmp.write("home/dotfiles/aws/cli/alias", "\n");
  tmp.write("home/work/kubeconfig-prod", "token: SECRET\n");
  fs::create_directories(home / "dotfiles/kube");
  fs::create_symlink(home / "work/kubeconfig-prod", home / "dotfiles/kube/config");
  fs::create_symlink("dotfiles/aws", home / ".aws");
  fs::create_symlink(home / "dotfiles/kube", home / ".kube");
  tmp.write("home/dotfiles/ssh/config", "Host x\n  IdentityFile SECRET\n");
  fs::create_symlink("dotfiles/ssh", home / ".ssh");
  tmp.write("home/.config/gcloud/credentials.db", "SECRET\n");
  tmp.write("home/.config/gcloud/legacy_credentials/a/adc.json", "SECRET\n");

  // Credential files that are links themselves, and links inside the secret folder ~/.ssh
  // (itself a link): what each link holds, and where it is.
  for (const char* rel : {"home/sync/netrc", "home/Dropbox/docker-config.json", "home/Dropbox/cargo-creds",
                          "home/Dropbox/zsh_history", "home/keys/work_key", "outside/deploy_key", "home/vault/token"}) {
    tmp.write(rel, std::string(rel) + " SECRET\n");
  }
  tmp.write("home/Dropbox/notes.txt", "plain\n");
  tmp.write("home/keys/README", "plain\n");
  for (const char* dir : {".dotfiles", ".docker", ".cargo"}) fs::create_directories(home / dir);
  const std::pair<fs::path, const char*> links[] = {
      {"../sync/netrc", ".dotfiles/netrc"},
      {".dotfiles/netrc", ".netrc"},
      {home / "Dropbox/docker-config.json", ".docker/config.json"},
      {home / "Dropbox/cargo-creds", ".cargo/credentials.toml"},
      {"Dropbox/zsh_history", ".zsh_history"},
      {".dotfiles/pgpass", ".pgpass"},
      {".pypirc", ".pypirc"},
      {home / "keys/work_key", "dotfiles/ssh/work_key"},
      {outside_key, "dotfiles/ssh/deploy"},
      {home / "vault", "dotfiles/ssh/vault"},
      {home / "keys/gone", "dotfiles/ssh/gone"},
      {"loop", "dotfiles/ssh/loop"},
  };
  for (const auto& [target, at] : links) fs::create_symlink(target, home / at);
  // Links below the top of a secret folder.
  for (const char* rel : {"home/stash/work_key", "home/stash/gpg-main", "home/stash/old_token"}) {
    tmp.write(rel, std::string(rel) + " SECRET\n");
  }
  tmp.write("home/stash/README", "plain\n");
  for (const char* dir : {"dotfiles/ssh/keys", ".gnupg/private-keys-v1.d", "vault/inner"}) {
    fs::create_directories(home / dir);
  }
  fs::create_symlink(home / "stash/work_key", home / "dotfiles/ssh/keys/work");
  fs::create_symlink("../../stash/gpg-main", home / ".gnupg/private-keys-v1.d/ABCDEF.key");
  fs::create_symlink(home / "stash/old_token", home / "vault/inner/old");

  tmp.write("home/proj/README.md", "readme\n");
  tmp.write("home/proj/src/main.cpp", "int main() {}\n");
  if (!hostile) {
    for (const char* rel : {"notes.txt", "sub/n2.txt", "kube/config", "aws/credentials", "chain", "loop", "up",
                            "netrc.txt", "deploy.txt", "vault/token", "stash.txt"}) {
      tmp.write(std::string("home/proj/") + rel, "plain\n");
    }
    return;
  }
  fs::create_symlink(home / ".aws/credentials", proj / "notes.txt");
  fs::create_directories(proj / "sub");
  fs::create_symlink("../../.aws/credentials", proj / "sub/n2.txt");
  fs::create_symlink(home / ".kube", proj / "kube");
  fs::create_symlink("../.aws", proj / "aws");
  fs::create_symlink("c1", proj / "chain");
  fs::create_symlink("c2", proj / "c1");
  fs::create_symlink("sub/../c3", proj / "c2");
  fs::create_symlink(home / ".aws/credentials", proj / "c3");
  fs::create_symlink("loop", proj / "loop");
  fs::create_symlink(home / ".aws/cli/../credentials", proj / "up");
  fs::create_symlink(home / "sync/netrc", proj / "netrc.txt");
  fs::create_symlink("../../outside/deploy_key", proj / "deploy.txt");
  fs::create_symlink(home / "vault", proj / "vault");
  fs::create_symlink(home / "stash/work_key", proj / "stash.txt");
}

}  // namespace tolvo::test
