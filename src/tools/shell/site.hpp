#pragma once
// Where a shell command runs: what its words expand against.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tolvo::tools {

// The tools' working folder, the HOME of the run's environment and the locale bash takes from
// it, which orders pathname matches and decides what "?" and a bracket expression take.
struct ShellSite {
  std::filesystem::path working_dir;
  std::optional<std::string> home;  // none: a "~" word cannot be judged
  // The run's PATH, whose first "bash" runs the command (none: the system's default path). Its
  // reading is bash 5's; with an older bash no word is judged (see bash_version.hpp).
  std::optional<std::string> path;
  // The locales bash collates and reads characters in ("" is "C"; see bash_locale).
  std::string collate, ctype;
  // False when this thread cannot tell how bash reads characters there (see ShellLocale): then
  // only words that hold no pattern and only ASCII bytes are judged.
  bool locale_known = true;
  // False when the environment changes how bash reads a command (see bash_reads_defaults):
  // then no word is judged.
  bool default_shell = true;
  // The command runs in read-only mode: held by the kernel, where it can be, to writing only a
  // private temporary folder made under `tmpdir` (base::ProcessOptions::confine_writes), and so
  // is what is run to judge it (its bash, asked for its version).
  bool read_only = false;
  std::optional<std::string> tmpdir;  // the run's TMPDIR (none: /tmp)
  // Where git reads the user's configuration besides HOME (the run's XDG_CONFIG_HOME), which
  // configuration files the run's environment has git read or leave (GIT_CONFIG_NOSYSTEM,
  // GIT_CONFIG_SYSTEM, GIT_CONFIG_GLOBAL; none: not set), and whether git finds the repository,
  // its files and the rest of its configuration on its own: false when the environment points it
  // elsewhere (GIT_DIR, GIT_CONFIG_COUNT, GIT_*_PATHSPECS, ...; see git_reads_defaults), and then
  // no word is taken for what the repository names.
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> git_config_nosystem, git_config_system, git_config_global;
  bool git_defaults = true;

  ShellSite() = default;
  ShellSite(std::filesystem::path working_dir, std::optional<std::string> home = std::nullopt)  // NOLINT: a folder is a site
      : working_dir(std::move(working_dir)), home(std::move(home)) {}
};

// The locales a bash started with this environment works in, as it loads them on this system:
// every category from LC_ALL, else its own variable, else LANG; when one of them is missing
// here, all of them from LC_ALL, else LANG, else "C" (bash starts in "C" and keeps it when a
// name does not load). Only looks up locales loaded before (base::load_locale).
struct ShellLocale {
  std::string collate, ctype;
  // False when a name it takes was not loaded where the environment may be read (see
  // base/locales.hpp), as in a worker whose locale the main thread never named, or when its
  // characters are of a multibyte set other than UTF-8 (Big5, GBK, Shift_JIS: a byte past
  // ASCII there takes the "\" or "|" after it into its character). Such a locale matters only
  // to patterns and to bytes past ASCII.
  bool known = true;
};
ShellLocale bash_locale(const std::map<std::string, std::string>& env);

// Whether a bash started with this environment reads words with its default options: no
// startup file (BASH_ENV, which may set options and aliases), no options (BASHOPTS, SHELLOPTS,
// POSIXLY_CORRECT) and no GLOBIGNORE.
bool bash_reads_defaults(const std::map<std::string, std::string>& env);

// Whether a git started with this environment finds its repository and reads its files and
// configuration where it would by itself: none of the variables that name another git folder,
// work tree, index, object store or configuration setting, or change how a pathspec matches.
// The variables that pick git's configuration files are followed (ShellSite), not counted here.
bool git_reads_defaults(const std::map<std::string, std::string>& env);

// Where a command of a run with this environment runs in `working_dir`: HOME, PATH, TMPDIR,
// the locale and whether bash reads with its defaults, all from the run's environment.
ShellSite shell_site(std::filesystem::path working_dir, const std::map<std::string, std::string>& env);

}  // namespace tolvo::tools
