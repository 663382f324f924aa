#include "tools/shell/expansion.hpp"

#include "tools/shell/bash_version.hpp"

#include <algorithm>
#include <cctype>

namespace tolvo::tools {
namespace {

constexpr std::size_t kMaxHomeBytes = std::size_t{1} << 16;

}  // namespace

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

bool WordExpander::reads_as_bash() {
  if (!bash_modelled_) bash_modelled_ = site_.default_shell && bash_reads_as_modelled(site_);
  return *bash_modelled_;
}

std::optional<std::vector<std::string>> WordExpander::fields_of_form(std::string_view form) {
  if (!reads_as_bash()) return std::nullopt;
  // Where the locale is not known, only what reads alike in every locale is judged: ASCII text
  // (a byte past it may take the next into its character) that holds no pattern.
  const bool ascii = std::all_of(form.begin(), form.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!site_.locale_known && !ascii) return std::nullopt;
  // Every "~" the line parser left unescaped is one bash expands to HOME, whose text is then
  // quoted: nothing in it is a pattern character (even inside a bracket expression).
  std::string expanded;
  expanded.reserve(form.size());
  std::size_t home_bytes = 0;  // what the "~" add, bounded: a word of many is not judged
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '\\' && i + 1 < form.size()) {
      expanded.append(form.substr(i, 2));
      ++i;
    } else if (form[i] == '~') {
      if (!site_.home || (home_bytes += site_.home->size()) > kMaxHomeBytes) return std::nullopt;
      for (char c : *site_.home) {
        if (c != '/' && !std::isalnum(static_cast<unsigned char>(c))) expanded.push_back('\\');
        expanded.push_back(c);
      }
    } else {
      expanded.push_back(form[i]);
    }
  }
  if (has_glob(expanded)) {
    if (!site_.locale_known) return std::nullopt;
    auto matches = glob_.expand(expanded);
    if (!matches || !matches->empty()) return matches;
  }
  return std::vector<std::string>{unescape(expanded)};
}

}  // namespace tolvo::tools
