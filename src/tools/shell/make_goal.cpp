#include "tools/shell/make_goal.hpp"

#include <array>
#include <optional>
#include <set>

namespace tolvo::tools {
namespace {

// One of make's built-in pattern rules: its target and prerequisites, each a text around one "%".
struct BuiltinRule {
  std::string_view target;
  std::array<std::string_view, 2> prerequisites{};
  bool terminal = false;  // "::": applies only where its prerequisites are there, made by no rule
};

// The implicit rules of GNU make's database (`make -p -f /dev/null`), in its order. A target with
// no prerequisite names a type of data: make applies no non-terminal "%" rule to such a file.
// The tests hold this table to what the make on the machine defines.
constexpr BuiltinRule kBuiltinRules[] = {
    {"%.out"}, {"%.a"}, {"%.ln"}, {"%.o"}, {"%", {"%.o"}}, {"%.c"}, {"%", {"%.c"}}, {"%.ln", {"%.c"}},
    {"%.o", {"%.c"}}, {"%.cc"}, {"%", {"%.cc"}}, {"%.o", {"%.cc"}}, {"%.C"}, {"%", {"%.C"}}, {"%.o", {"%.C"}},
    {"%.cpp"}, {"%", {"%.cpp"}}, {"%.o", {"%.cpp"}}, {"%.p"}, {"%", {"%.p"}}, {"%.o", {"%.p"}}, {"%.f"},
    {"%", {"%.f"}}, {"%.o", {"%.f"}}, {"%.F"}, {"%", {"%.F"}}, {"%.o", {"%.F"}}, {"%.f", {"%.F"}}, {"%.m"},
    {"%", {"%.m"}}, {"%.o", {"%.m"}}, {"%.r"}, {"%", {"%.r"}}, {"%.o", {"%.r"}}, {"%.f", {"%.r"}}, {"%.y"},
    {"%.ln", {"%.y"}}, {"%.c", {"%.y"}}, {"%.l"}, {"%.ln", {"%.l"}}, {"%.c", {"%.l"}}, {"%.r", {"%.l"}},
    {"%.ym"}, {"%.m", {"%.ym"}}, {"%.yl"}, {"%.s"}, {"%", {"%.s"}}, {"%.o", {"%.s"}}, {"%.S"}, {"%", {"%.S"}},
    {"%.o", {"%.S"}}, {"%.s", {"%.S"}}, {"%.mod"}, {"%", {"%.mod"}}, {"%.o", {"%.mod"}}, {"%.sym"}, {"%.def"},
    {"%.sym", {"%.def"}}, {"%.h"}, {"%.info"}, {"%.dvi"}, {"%.tex"}, {"%.dvi", {"%.tex"}}, {"%.texinfo"},
    {"%.info", {"%.texinfo"}}, {"%.dvi", {"%.texinfo"}}, {"%.texi"}, {"%.info", {"%.texi"}},
    {"%.dvi", {"%.texi"}}, {"%.txinfo"}, {"%.info", {"%.txinfo"}}, {"%.dvi", {"%.txinfo"}}, {"%.w"},
    {"%.c", {"%.w"}}, {"%.tex", {"%.w"}}, {"%.ch"}, {"%.web"}, {"%.p", {"%.web"}}, {"%.tex", {"%.web"}}, {"%.sh"},
    {"%", {"%.sh"}}, {"%.elc"}, {"%.el"}, {"(%)", {"%"}}, {"%.out", {"%"}}, {"%.c", {"%.w", "%.ch"}},
    {"%.tex", {"%.w", "%.ch"}}, {"%", {"%,v"}, true}, {"%", {"RCS/%,v"}, true}, {"%", {"RCS/%"}, true},
    {"%", {"s.%"}, true}, {"%", {"SCCS/s.%"}, true},
};

// Names one goal's chains may make: far above the few dozen the table gives any name.
constexpr std::size_t kMaxChainedNames = 1024;

struct Pattern {
  std::string_view prefix, suffix;
};

Pattern split(std::string_view pattern) {
  const auto percent = pattern.find('%');
  return {pattern.substr(0, percent), pattern.substr(percent + 1)};
}

// The stem a pattern takes from a file's last part; empty when it does not match (a stem is
// never empty).
std::string_view stem_of(std::string_view name, Pattern p) {
  if (name.size() <= p.prefix.size() + p.suffix.size() || !name.starts_with(p.prefix) || !name.ends_with(p.suffix)) {
    return {};
  }
  return name.substr(p.prefix.size(), name.size() - p.prefix.size() - p.suffix.size());
}

// Whether a rule with no prerequisite marks the name as a type of data.
bool names_a_type(std::string_view name) {
  for (const auto& rule : kBuiltinRules) {
    if (rule.prerequisites[0].empty() && !stem_of(name, split(rule.target)).empty()) return true;
  }
  return false;
}

std::size_t head_of(std::string_view path) {
  const auto end = path.find('/', path.starts_with('/') ? 1 : 0);
  return end == std::string_view::npos ? path.size() : end;
}

}  // namespace

std::vector<GoalStem> goal_stems(std::string_view goal) {
  std::vector<GoalStem> out;
  for (std::size_t i = 1; i < goal.size(); ++i) out.push_back({std::string(goal.substr(i)), head_of(goal.substr(i))});
  const auto slash = goal.rfind('/');
  if (slash == std::string_view::npos) return out;
  const std::string_view folder = goal.substr(0, slash + 1), last = goal.substr(slash + 1);
  for (std::size_t k = 1; k < last.size(); ++k) {
    std::string text(folder);
    text.append(last.substr(k));
    const std::size_t head = text.size();  // the stem's new part is its last one
    out.push_back({std::move(text), head});
  }
  return out;
}

std::optional<std::vector<std::string>> builtin_sources(std::string_view goal) {
  std::vector<std::string> names{std::string(goal)};  // what make may have to make, the goal first
  std::set<std::string, std::less<>> queued{std::string(goal)}, found;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < names.size(); ++at) {
    const std::string name = names[at];
    // A pattern without "/" matches the last part; the folder goes back before each prerequisite.
    const std::string_view folder = std::string_view(name).substr(0, name.rfind('/') + 1);
    const std::string_view last = std::string_view(name).substr(folder.size());
    const bool typed = names_a_type(last);
    for (const auto& rule : kBuiltinRules) {
      if (rule.prerequisites[0].empty()) continue;
      const Pattern target = split(rule.target);
      if (!rule.terminal && typed && target.prefix.empty() && target.suffix.empty()) continue;
      const std::string_view stem = stem_of(last, target);
      if (stem.empty()) continue;
      for (auto prerequisite : rule.prerequisites) {
        if (prerequisite.empty()) continue;
        const Pattern p = split(prerequisite);
        std::string source(folder);
        source.append(p.prefix).append(stem).append(p.suffix);
        // A terminal rule's prerequisite must be there already: no rule makes it.
        if (!rule.terminal && !queued.contains(source)) {
          if (names.size() >= kMaxChainedNames) return std::nullopt;
          queued.insert(source);
          names.push_back(source);
        }
        if (!found.contains(source)) {
          found.insert(source);
          out.push_back(std::move(source));
        }
      }
    }
  }
  return out;
}

}  // namespace tolvo::tools
