#pragma once
// A HOME whose credential folders are links into a dotfiles folder, as dotfile managers make them
// (~/.aws -> ~/dotfiles/aws, ~/.kube -> ~/dotfiles/kube, ~/.ssh -> ~/dotfiles/ssh), with a
// project inside. Hostile, the
// project links to the credentials through those folders, along chains and loops; harmless, the
// same names are plain files and folders of its own. No real path in it names a secret: only the
// paths the links pass through do, and the links of the home folder say where its secrets are.

#include "support/temp_dir.hpp"

#include <filesystem>

namespace tolvo::test {

struct LinkedSecrets {
  TempDir tmp;
  std::filesystem::path home = tmp / "home";
  std::filesystem::path proj = home / "proj";

  // Hostile project: notes.txt (to ~/.aws/credentials, absolute), sub/n2.txt (the same,
  // relative), kube (a folder link to ~/.kube), aws (to ../.aws), chain (three links, then
  // ~/.aws/credentials), loop (a link to itself), up (to "~/.aws/cli/../credentials": only its
  // normalised text names the secret). Both: README.md, src/main.cpp and ~/.config/gcloud/ with
  // a credentials database and a folder in it.
  explicit LinkedSecrets(bool hostile = true);
};

}  // namespace tolvo::test
