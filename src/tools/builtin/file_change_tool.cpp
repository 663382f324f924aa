/*
 * Grades a write or edit by plain substring search over the path text as given, with no file
 * system access.
 */
#include "tools/builtin/file_change_tool.hpp"

#include "tools/args.hpp"

#include <string>

namespace tolvo::tools {

const std::array<std::string_view, 15> kDangerousWritePaths = {
    "/etc/", "/usr/", "/bin/",      "/sbin/",      "/boot/",     "/sys/",   "/proc/", "~/.ssh/",
    "~/.gnupg/", ".env", "credentials", "secret", "password", ".pem", ".key",
};

ConfirmationLevel file_change_confirmation_level(const Json& args) {
  auto path = optional_string(args, "file_path");
  if (!path) return ConfirmationLevel::Once;
  for (auto needle : kDangerousWritePaths) {
    // A match anywhere counts, so "src/etc/a.txt" is Dangerous through "/etc/" and "a.env.txt"
    // through ".env".
    if (path->find(needle) != std::string::npos) return ConfirmationLevel::Dangerous;
  }
  return ConfirmationLevel::Once;
}

}  // namespace tolvo::tools
