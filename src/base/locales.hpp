#pragma once
// The C library's locales by name, loaded once per process and kept for its life. newlocale()
// reads LOCPATH from the process's environment, which the host may be changing on its own thread
// at that moment: a locale is loaded only where the environment may be read (the binding's main
// JavaScript thread, a test's own thread), and every other thread only finds what was loaded.

#include <locale.h>

#include <optional>
#include <string>

namespace tolvo::base {

// Loads the locale of that name (every category) unless it was loaded before. Call it only where
// nothing changes the environment meanwhile. A fixed number of names is kept; past it nothing
// more is loaded.
void load_locale(const std::string& name);

// What load_locale found: nullopt when the name was never loaded; else the locale, or null for
// the C locale ("", "C", "POSIX") and for a name this system does not have.
std::optional<locale_t> loaded_locale(const std::string& name);

}  // namespace tolvo::base
