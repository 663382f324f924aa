#include "tools/shell/site.hpp"

#include <locale.h>

namespace tolvo::tools {
namespace {

bool loads(int mask, const std::string& name) {
  if (name == "C" || name == "POSIX") return true;
  locale_t loc = ::newlocale(mask, name.c_str(), nullptr);
  if (loc == nullptr) return false;
  ::freelocale(loc);
  return true;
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
  static constexpr std::pair<const char*, int> kCategories[] = {
      {"LC_CTYPE", LC_CTYPE_MASK},       {"LC_NUMERIC", LC_NUMERIC_MASK},
      {"LC_TIME", LC_TIME_MASK},         {"LC_COLLATE", LC_COLLATE_MASK},
      {"LC_MONETARY", LC_MONETARY_MASK}, {"LC_MESSAGES", LC_MESSAGES_MASK},
      {"LC_PAPER", LC_PAPER_MASK},       {"LC_NAME", LC_NAME_MASK},
      {"LC_ADDRESS", LC_ADDRESS_MASK},   {"LC_TELEPHONE", LC_TELEPHONE_MASK},
      {"LC_MEASUREMENT", LC_MEASUREMENT_MASK}, {"LC_IDENTIFICATION", LC_IDENTIFICATION_MASK}};
  bool every = true;
  for (const auto& [category, mask] : kCategories) every = every && loads(mask, name_of(category));
  if (every) return {name_of("LC_COLLATE"), name_of("LC_CTYPE")};
  const std::string one = !all.empty() ? all : lang;
  if (!one.empty() && loads(LC_ALL_MASK, one)) return {one, one};
  return {"C", "C"};
}

}  // namespace tolvo::tools
