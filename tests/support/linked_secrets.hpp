#pragma once
// A HOME whose credentials are links, as dotfile managers make them, with a project inside. No
// real path in it names a secret: only the paths the links pass through do, and the links of the
// home folder say where its secrets are.
//
// Folders: ~/.aws -> dotfiles/aws and ~/.ssh -> dotfiles/ssh (relative), ~/.kube ->
// ~/dotfiles/kube (absolute); ~/.config/gcloud is a real secret folder with a credentials
// database and a folder in it.
// Files: ~/.netrc -> .dotfiles/netrc -> ../sync/netrc (relative links, one to the other);
// ~/.kube/config -> ~/work/kubeconfig-prod (in the linked folder); ~/.docker/config.json ->
// ~/Dropbox/docker-config.json and ~/.cargo/credentials.toml -> ~/Dropbox/cargo-creds (in real
// folders); ~/.zsh_history -> Dropbox/zsh_history; ~/.pgpass -> .dotfiles/pgpass (dangling);
// ~/.pypirc -> .pypirc (a loop). Inside ~/.ssh: work_key -> ~/keys/work_key, deploy -> a key
// outside the home folder (`outside_key`), vault -> ~/vault (a folder holding a token), gone ->
// ~/keys/gone (dangling), loop -> loop. ~/keys/README and ~/Dropbox/notes.txt are plain.
// Deeper in secret folders, each leading into ~/stash: ~/.ssh/keys/work -> ~/stash/work_key (a
// folder down), ~/.gnupg/private-keys-v1.d/ABCDEF.key -> ../../stash/gpg-main (where GnuPG keeps
// its keys) and ~/vault/inner/old -> ~/stash/old_token (below the folder ~/.ssh/vault links to);
// ~/stash/README is plain.

#include "support/temp_dir.hpp"

#include <filesystem>

namespace tolvo::test {

struct LinkedSecrets {
  TempDir tmp;
  std::filesystem::path home = tmp / "home";
  std::filesystem::path proj = home / "proj";
  std::filesystem::path outside_key = tmp / "outside/deploy_key";

  // Hostile project: notes.txt (to ~/.aws/credentials, absolute), sub/n2.txt (the same,
  // relative), kube (a folder link to ~/.kube), aws (to ../.aws), chain (three links, then
  // ~/.aws/credentials), loop (a link to itself), up (to "~/.aws/cli/../credentials": only its
  // normalised text names the secret); and links to where the home folder's file links lead,
  // which no text names: netrc.txt (to ~/sync/netrc), deploy.txt (to the key outside home), vault
  // (to ~/vault), stash.txt (to ~/stash/work_key, which a link deeper in ~/.ssh names). Harmless, the same names are plain files and folders of its own. Both:
  // README.md and src/main.cpp.
  explicit LinkedSecrets(bool hostile = true);
};

}  // namespace tolvo::test
