#include "base/locales.hpp"

#include <map>
#include <mutex>

namespace tolvo::base {
namespace {

// Names a host's environments use are few; a bound keeps a hostile one from growing the table.
constexpr std::size_t kMaxLocales = 64;

struct Table {
  std::mutex mutex;
  std::map<std::string, locale_t, std::less<>> loaded;  // null: not on this system
};

Table& table() {
  static Table* t = new Table;  // kept to the end: pool threads may look a locale up at exit
  return *t;
}

bool is_c(const std::string& name) { return name.empty() || name == "C" || name == "POSIX"; }

}  // namespace

void load_locale(const std::string& name) {
  if (is_c(name)) return;
  Table& t = table();
  {
    std::lock_guard lock(t.mutex);
    if (t.loaded.count(name) != 0 || t.loaded.size() >= kMaxLocales) return;
  }
  locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  std::lock_guard lock(t.mutex);
  if (!t.loaded.emplace(name, loc).second && loc != nullptr) ::freelocale(loc);
}

std::optional<locale_t> loaded_locale(const std::string& name) {
  if (is_c(name)) return locale_t{nullptr};
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.loaded.find(name);
  if (it == t.loaded.end()) return std::nullopt;
  return it->second;
}

}  // namespace tolvo::base
