#include "tools/shell/expansion.hpp"

namespace tolvo::tools {

WordExpander::WordExpander(ShellSite site) : site_(std::move(site)), glob_(site_.working_dir) {}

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
  std::string expanded(form);
  if (!form.empty() && form.front() == '~') {
    std::string_view prefix = form.substr(0, form.find('/'));
    if (prefix != "~" || !site_.home) return std::nullopt;
    expanded = escape_for_pattern(*site_.home) + std::string(form.substr(prefix.size()));
  }
  if (has_glob(expanded)) {
    auto matches = glob_.expand(expanded);
    if (!matches || !matches->empty()) return matches;
  }
  return std::vector<std::string>{unescape(expanded)};
}

}  // namespace tolvo::tools
