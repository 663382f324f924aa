#include "tools/shell/site.hpp"

#include "base/locales.hpp"

#include <locale.h>

namespace tolvo::tools {
namespace {

// Whether the locale loads on this system; none when it was not loaded where the environment
// may be read (see base/locales.hpp), so this thread cannot know.
std::optional<bool> loads(const std::string& name) {
  auto loc = base::loaded_locale(name);
  if (!loc) return std::nullopt;
  return *loc != nullptr || name == "C" || name == "POSIX";
}

}  // namespace

ShellLocale bash_locale(const std::map<std::string, std::string>& env) {
  auto value = [&](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  const std::string all = value("LC_ALL"), lang = value("LANG");
  auto name_of = [&](const char* category) {
    if (!all.empty()) return all;
    std::string own = value(category);
    if (!own.empty()) return own;
    return lang.empty() ? std::string("C") : lang;
  };
  static constexpr const char* kCategories[] = {
      "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
      "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};
  bool every = true;
  for (const char* category : kCategories) {
    auto ok = loads(name_of(category));
    if (!ok) return {"C", "C", false};
    every = every && *ok;
  }
  if (every) return {name_of("LC_COLLATE"), name_of("LC_CTYPE")};
  const std::string one = !all.empty() ? all : lang;
  if (one.empty()) return {"C", "C"};
  auto ok = loads(one);
  if (!ok) return {"C", "C", false};
  return *ok ? ShellLocale{one, one} : ShellLocale{"C", "C"};
}

bool bash_reads_defaults(const std::map<std::string, std::string>& env) {
  for (const char* name : {"BASH_ENV", "BASHOPTS", "SHELLOPTS", "POSIXLY_CORRECT", "GLOBIGNORE"}) {
    if (env.count(name) != 0) return false;
  }
  return true;
}

}  // namespace tolvo::tools
