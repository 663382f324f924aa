#include "tools/shell/git/git_config.hpp"

#include "base/ascii.hpp"
#include "tools/shell/git/git_files.hpp"

#include <algorithm>

namespace tolvo::tools {
namespace {

// git's own character classes: ASCII only, whatever the locale.
bool git_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool git_key_char(char c) { return git_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }

// The text one character at a time as git takes it: "\r\n" is one line end, and past the end
// every character is a line end.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool eof() const { return eof_; }
  char next() {
    if (at_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    char c = text_[at_++];
    if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') c = text_[at_++];
    return c;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool eof_ = false;
};

struct Section {
  std::string name;
  std::optional<std::string> subsection;
};

// After "[": "name]", "name.sub]" (the subsection lower-cased) or `name "sub"]`.
bool read_section(Cursor& in, Section& out) {
  std::string base;
  for (;;) {
    char c = in.next();
    if (in.eof()) return false;
    if (c == ']') break;
    if (is_git_space(c)) {
      // `[name "subsection"]`: only blanks, then the quoted name, then "]".
      do {
        if (c == '\n') return false;
        c = in.next();
      } while (is_git_space(c));
      if (c != '"' || base.empty() || base.find('.') != std::string::npos) return false;
      std::string sub;
      for (;;) {
        c = in.next();
        if (c == '\n') return false;
        if (c == '"') break;
        if (c == '\\') {
          c = in.next();
          if (c == '\n') return false;
        }
        sub.push_back(c);
      }
      if (in.next() != ']') return false;
      out = {std::move(base), std::move(sub)};
      return true;
    }
    if (!git_key_char(c) && c != '.') return false;
    base.push_back(base::ascii_lower(c));
  }
  if (base.empty()) return false;
  const auto dot = base.find('.');
  if (dot == std::string::npos) {
    out = {std::move(base), std::nullopt};
    return true;
  }
  // The old "[name.sub]" form: an empty part is no name git could mean.
  if (dot == 0 || dot + 1 == base.size()) return false;
  out = {base.substr(0, dot), base.substr(dot + 1)};
  return true;
}

// After "=": the value to the end of its line, quotes and escapes taken as git takes them.
std::optional<std::string> read_value(Cursor& in) {
  std::string value;
  bool quote = false, comment = false;
  std::size_t spaces = 0;
  for (;;) {
    char c = in.next();
    if (c == '\n') {
      if (quote) return std::nullopt;
      return value;
    }
    if (comment) continue;
    if (is_git_space(c) && !quote) {
      if (!value.empty()) ++spaces;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    value.append(spaces, ' ');
    spaces = 0;
    if (c == '\\') {
      c = in.next();
      switch (c) {
        case '\n': continue;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'n': c = '\n'; break;
        case '\\':
        case '"': break;
        default: return std::nullopt;
      }
      value.push_back(c);
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    value.push_back(c);
  }
}

}  // namespace

std::optional<std::vector<GitConfigEntry>> parse_git_config(std::string_view text) {
  if (text.size() > kMaxGitConfigBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
  // A byte order mark is skipped; a part of one is refused.
  constexpr std::string_view kBom = "\xef\xbb\xbf";
  if (text.starts_with(kBom)) {
    text.remove_prefix(kBom.size());
  } else if (text.starts_with(kBom.substr(0, 1))) {
    return std::nullopt;
  }
  std::vector<GitConfigEntry> entries;
  std::optional<Section> section;
  Cursor in(text);
  bool comment = false;
  for (;;) {
    char c = in.next();
    if (c == '\n') {
      if (in.eof()) return entries;
      comment = false;
      continue;
    }
    if (comment || is_git_space(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    if (c == '[') {
      Section next;
      if (!read_section(in, next)) return std::nullopt;
      section = std::move(next);
      continue;
    }
    // A key outside any section names nothing this reading looks for.
    if (!git_alpha(c) || !section) return std::nullopt;
    GitConfigEntry entry{section->name, section->subsection, std::string(1, base::ascii_lower(c)), std::nullopt};
    for (;;) {
      c = in.next();
      if (in.eof() || !git_key_char(c)) break;
      entry.key.push_back(base::ascii_lower(c));
    }
    while (c == ' ' || c == '\t') c = in.next();
    if (c != '\n') {
      if (c != '=') return std::nullopt;
      entry.value = read_value(in);
      if (!entry.value) return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
}

bool includes_other_files(const std::vector<GitConfigEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const GitConfigEntry& e) {
    return e.key == "path" && (e.section == "include" || e.section == "includeif");
  });
}

std::optional<bool> git_config_bool(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string& v = *value;
  if (v.empty()) return false;
  for (const char* yes : {"true", "yes", "on"}) {
    if (base::ascii_iequals(v, yes)) return true;
  }
  for (const char* no : {"false", "no", "off"}) {
    if (base::ascii_iequals(v, no)) return false;
  }
  std::string_view digits = v;
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return digits.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace tolvo::tools
