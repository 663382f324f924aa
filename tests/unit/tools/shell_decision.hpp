#pragma once
// What the permission check decides for a bash command at the default level, in a few words:
// "runs", "asks", "asks (Dangerous)" or "denied". Shared by the tests of the shell verdict.

#include "tools/permission.hpp"

#include <string>

namespace tolvo::tools::test {

inline std::string decide(const std::string& command, const ShellSite& site) {
  static const PermissionManager pm;
  auto r = pm.check("bash", Json{{"command", command}}, ConfirmationLevel::Once, site);
  switch (r.kind) {
    case PermissionResult::Kind::Allowed: return "runs";
    case PermissionResult::Kind::Denied: return "denied";
    case PermissionResult::Kind::NeedsConfirmation:
      return r.level == ConfirmationLevel::Dangerous ? "asks (Dangerous)" : "asks";
  }
  return "?";
}

// A site as the tests' real bash runs its commands (support/bash_probe.hpp): git reads no system
// configuration.
inline ShellSite probe_site(std::filesystem::path working_dir, std::string home) {
  ShellSite site{std::move(working_dir), std::move(home)};
  site.git_config_nosystem = "1";
  return site;
}

}  // namespace tolvo::tools::test
