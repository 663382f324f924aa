#include "tools/shell/site.hpp"

#include "base/env_vars.hpp"
#include "base/locales.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace tolvo::tools {
namespace {

// Whether the locale loads on this system; none when it was not loaded where the environment
// may be read (see base/locales.hpp), so this thread cannot know.
std::optional<bool> loads(const std::string& name) {
  auto loc = base::loaded_locale(name);
  if (!loc) return std::nullopt;
  return *loc != nullptr || name == "C" || name == "POSIX";
}

// Whether bash reads bytes past ASCII in this (loaded) locale as one character each or as
// UTF-8. In another multibyte set a lead byte takes the ASCII byte after it into its character,
// so bash's parser does not see a "\" or "|" there where this reading does.
bool reads_bytes_as_modelled(const std::string& ctype) {
  const locale_t loc = base::loaded_locale(ctype).value_or(nullptr);
  if (loc == nullptr) return true;  // "C"
  const char* codeset = ::nl_langinfo_l(CODESET, loc);
  if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return true;
  const locale_t before = ::uselocale(loc);
  const std::size_t longest = MB_CUR_MAX;
  ::uselocale(before);
  return longest == 1;
}

ShellLocale checked(ShellLocale locale) {
  if (locale.known && !reads_bytes_as_modelled(locale.ctype)) locale.known = false;
  return locale;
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
  if (every) return checked({name_of("LC_COLLATE"), name_of("LC_CTYPE")});
  const std::string one = !all.empty() ? all : lang;
  if (one.empty()) return {"C", "C"};
  auto ok = loads(one);
  if (!ok) return {"C", "C", false};
  return *ok ? checked({one, one}) : ShellLocale{"C", "C"};
}

bool bash_reads_defaults(const std::map<std::string, std::string>& env) {
  for (const char* name : {"BASH_ENV", "BASHOPTS", "SHELLOPTS", "POSIXLY_CORRECT", "GLOBIGNORE"}) {
    if (env.count(name) != 0) return false;
  }
  return true;
}

bool git_reads_defaults(const std::map<std::string, std::string>& env) {
  for (const char* name :
       {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
        "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_CONFIG",
        "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS",
        "GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"}) {
    if (env.count(name) != 0) return false;
  }
  return true;
}

ShellSite shell_site(std::filesystem::path working_dir, const std::map<std::string, std::string>& env) {
  ShellSite site{std::move(working_dir), base::env_bytes(env, "HOME")};
  site.path = base::env_bytes(env, "PATH");
  site.tmpdir = base::env_bytes(env, "TMPDIR");
  ShellLocale locale = bash_locale(env);
  site.collate = std::move(locale.collate);
  site.ctype = std::move(locale.ctype);
  site.locale_known = locale.known;
  site.default_shell = bash_reads_defaults(env);
  site.xdg_config_home = base::env_bytes(env, "XDG_CONFIG_HOME");
  site.git_config_nosystem = base::env_bytes(env, "GIT_CONFIG_NOSYSTEM");
  site.git_config_system = base::env_bytes(env, "GIT_CONFIG_SYSTEM");
  site.git_config_global = base::env_bytes(env, "GIT_CONFIG_GLOBAL");
  site.git_defaults = git_reads_defaults(env);
  return site;
}

}  // namespace tolvo::tools
