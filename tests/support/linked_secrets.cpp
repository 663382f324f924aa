#include "support/linked_secrets.hpp"

namespace tolvo::test {
namespace fs = std::filesystem;

LinkedSecrets::LinkedSecrets(bool hostile) {
  tmp.write("home/dotfiles/aws/credentials", "[default]\naws_secret_access_key = SECRET\n");
  tmp.write("home/dotfiles/aws/config", "[default]\nregion = x\n");
  tmp.write("home/dotfiles/aws/cli/alias", "\n");
  tmp.write("home/dotfiles/kube/config", "token: SECRET\n");
  fs::create_symlink("dotfiles/aws", home / ".aws");
  fs::create_symlink(home / "dotfiles/kube", home / ".kube");
  tmp.write("home/dotfiles/ssh/config", "Host x\n  IdentityFile SECRET\n");
  fs::create_symlink("dotfiles/ssh", home / ".ssh");
  tmp.write("home/.config/gcloud/credentials.db", "SECRET\n");
  tmp.write("home/.config/gcloud/legacy_credentials/a/adc.json", "SECRET\n");
  tmp.write("home/proj/README.md", "readme\n");
  tmp.write("home/proj/src/main.cpp", "int main() {}\n");
  if (!hostile) {
    for (const char* rel : {"notes.txt", "sub/n2.txt", "kube/config", "aws/credentials", "chain", "loop", "up"}) {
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
}

}  // namespace tolvo::test
