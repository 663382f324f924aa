#include "tools/shell/expansion.hpp"

#include <cctype>

namespace tolvo::tools {

WordExpander::WordExpander(ShellSite site) : site_(std::move(site)), glob_(site_) {}

std::optional<std::vector<std::string>> WordExpander::fields(const ShellWord& word) {
  if (word.forms.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& form : word.forms) {
    auto some = fields_of_form(form);
    if (!some) return std::nullopt;
    for (auto& field : *some) out.push_back(std::move(field));
  }
  return out;
}

std::optional<std::vector<std::string>> WordExpander::fields_of_form(std::string_view form) {
  // Every "~" the line parser left unescaped is one bash expands to HOME, whose text is then
  // quoted: nothing in it is a pattern character (even inside a bracket expression).
  std::string expanded;
  expanded.reserve(form.size());
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '\\' && i + 1 < form.size()) {
      expanded.append(form.substr(i, 2));
      ++i;
    } else if (form[i] == '~') {
      if (!site_.home) return std::nullopt;
      for (char c : *site_.home) {
        if (c != '/' && !std::isalnum(static_cast<unsigned char>(c))) expanded.push_back('\\');
        expanded.push_back(c);
      }
    } else {
      expanded.push_back(form[i]);
    }
  }
  if (has_glob(expanded)) {
    auto matches = glob_.expand(expanded);
    if (!matches || !matches->empty()) return matches;
  }
  return std::vector<std::string>{unescape(expanded)};
}

}  // namespace tolvo::tools
