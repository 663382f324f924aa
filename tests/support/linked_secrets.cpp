#include "support/linked_secrets.hpp"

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

  // Credential files that are links themselves.
  tmp.write("home/sync/netrc", "machine h password SECRET\n");
  fs::create_directories(home / ".dotfiles");
  fs::create_symlink("../sync/netrc", home / ".dotfiles/netrc");
  fs::create_symlink(".dotfiles/netrc", home / ".netrc");
  tmp.write("home/Dropbox/docker-config.json", "{\"auths\": \"SECRET\"}\n");
  tmp.write("home/Dropbox/cargo-creds", "token = \"SECRET\"\n");
  tmp.write("home/Dropbox/zsh_history", "export TOKEN=SECRET\n");
  tmp.write("home/Dropbox/notes.txt", "plain\n");
  fs::create_directories(home / ".docker");
  fs::create_symlink(home / "Dropbox/docker-config.json", home / ".docker/config.json");
  fs::create_directories(home / ".cargo");
  fs::create_symlink(home / "Dropbox/cargo-creds", home / ".cargo/credentials.toml");
  fs::create_symlink("Dropbox/zsh_history", home / ".zsh_history");
  fs::create_symlink(".dotfiles/pgpass", home / ".pgpass");
  fs::create_symlink(".pypirc", home / ".pypirc");
  // Links inside the secret folder ~/.ssh (itself a link).
  tmp.write("home/keys/work_key", "-----BEGIN OPENSSH PRIVATE KEY----- SECRET\n");
  tmp.write("home/keys/README", "plain\n");
  tmp.write("outside/deploy_key", "-----BEGIN OPENSSH PRIVATE KEY----- SECRET\n");
  tmp.write("home/vault/token", "SECRET\n");
  fs::create_symlink(home / "keys/work_key", home / "dotfiles/ssh/work_key");
  fs::create_symlink(outside_key, home / "dotfiles/ssh/deploy");
  fs::create_symlink(home / "vault", home / "dotfiles/ssh/vault");
  fs::create_symlink(home / "keys/gone", home / "dotfiles/ssh/gone");
  fs::create_symlink("loop", home / "dotfiles/ssh/loop");

  tmp.write("home/proj/README.md", "readme\n");
  tmp.write("home/proj/src/main.cpp", "int main() {}\n");
  if (!hostile) {
    for (const char* rel : {"notes.txt", "sub/n2.txt", "kube/config", "aws/credentials", "chain", "loop", "up",
                            "netrc.txt", "deploy.txt", "vault/token"}) {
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
}

}  // namespace tolvo::test
