#include "tools/path_judgement.hpp"

#include "tools/path_text.hpp"
#include "tools/secret_lists.hpp"

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

// The texts a walk knows a path by (PathJudgement::texts).
std::vector<std::string> known_texts(std::string given, ResolvedPath walk) {
  std::vector<std::string> texts;
  auto add = [&](std::string text) {
    auto normal = security::normalize_lexically(text);
    texts.push_back(std::move(text));
    if (normal && *normal != texts.back()) texts.push_back(std::move(*normal));
  };
  if (walk.kind == ResolvedPath::Kind::Found) add(std::move(walk.path));
  add(std::move(given));
  if (walk.kind != ResolvedPath::Kind::TooComplex) {
    for (auto& passed : walk.passed) add(std::move(passed));
  }
  return texts;
}

// One text against the lists, as `reader` judges it.
std::optional<PathSecret> listed(std::string text, bool is_dir, std::span<const std::string> bases, PathReader reader) {
  if (reader == PathReader::Command) {
    if (auto below = security::below_base(text, bases)) text = std::move(*below);
  }
  if (is_dir && (text.empty() || text.back() != '/')) text.push_back('/');
  if (auto entry = security::secret_entry(text)) {
    return PathSecret{*entry, security::secret_name_entry(text).value_or(std::string_view()), false};
  }
  if (reader == PathReader::Command && is_dir) {
    if (auto entry = security::held_fragment(text)) return PathSecret{*entry, {}, true};
  }
  return std::nullopt;
}

// One text where the links of HOME put a secret: whole texts, as the aliases are real paths.
std::optional<PathSecret> aliased(std::string text, bool is_dir, const SecretAliases& aliases) {
  if (aliases.empty()) return std::nullopt;
  if (is_dir && (text.empty() || text.back() != '/')) text.push_back('/');
  if (auto entry = aliases.covering(text)) return PathSecret{*entry, {}, false};
  return std::nullopt;
}

}  // namespace

std::string PathJudgement::refusal(bool writing) const {
  return secret_refusal(writing && !secret.name_entry.empty() ? secret.name_entry : secret.entry, writing);
}

PathJudgement judge_path(std::string_view text, const fs::path& read_from, const fs::path& working_dir,
                         const SecretAliases& aliases, PathReader reader, std::size_t& steps_left) {
  using Kind = PathJudgement::Kind;
  PathJudgement out;
  if (text.empty()) text = ".";  // the folder it is read from itself
  std::string given(text);
  if (text.front() != '/' && !read_from.empty()) {
    given = read_from.native();
    if (given.back() != '/') given.push_back('/');
    given.append(text);
  }
  out.walk = resolve_path(text, read_from, steps_left,
                          reader == PathReader::Command ? ProcessViews::Stop : ProcessViews::Follow);
  const ResolvedPath& walk = out.walk;

  out.base = real_or_given(working_dir);  // empty contains nothing
  const std::string bases[] = {out.base, working_dir.native()};
  if (walk.kind == ResolvedPath::Kind::Found) {
    out.path = walk.path;
  } else if (walk.kind == ResolvedPath::Kind::Nothing && !walk.leads_to.empty()) {
    out.path = walk.leads_to;
  } else {
    out.path = security::normalize_lexically(given).value_or(std::string());
  }
  out.inside = !out.path.empty() && security::path_starts_with(out.path, out.base);

  auto secret = [&](PathSecret found) {
    out.kind = Kind::Secret;
    out.secret = found;
    return out;
  };
  if (walk.kind == ResolvedPath::Kind::ProcessView) return secret(PathSecret{kProcessView, {}, false});
  const bool is_dir = walk.kind == ResolvedPath::Kind::Found && walk.is_dir;
  out.texts = known_texts(given, walk);
  for (const auto& t : out.texts) {
    if (auto found = listed(t, is_dir, bases, reader)) return secret(*found);
  }
  for (const auto& t : out.texts) {
    if (auto found = aliased(t, is_dir, aliases)) return secret(*found);
  }
  if (walk.kind == ResolvedPath::Kind::TooComplex) {
    out.kind = Kind::Unknown;
    out.bound = PathJudgement::Bound::Walk;
    return out;
  }
  if (out.inside) {
    out.kind = Kind::Inside;
  } else if (!aliases.complete()) {
    out.kind = Kind::Unknown;
    out.bound = PathJudgement::Bound::Aliases;
    out.why = unfound_secrets_reason(aliases);
  } else {
    out.kind = Kind::Outside;
  }
  return out;
}

std::optional<PathSecret> secret_of_real_path(std::string_view real, bool is_dir, std::span<const std::string> bases,
                                              const SecretAliases& aliases, PathReader reader) {
  if (auto found = listed(std::string(real), is_dir, bases, reader)) return found;
  return aliased(std::string(real), is_dir, aliases);
}

namespace security {

std::optional<PathTexts> path_texts(std::string_view path) {
  std::size_t steps = kMaxResolveSteps;
  ResolvedPath walk = resolve_path(path, ".", steps, ProcessViews::Follow);
  if (walk.kind == ResolvedPath::Kind::TooComplex) return std::nullopt;
  PathTexts out;
  out.is_dir = walk.kind == ResolvedPath::Kind::Found && walk.is_dir;
  out.texts = known_texts(std::string(path), std::move(walk));
  return out;
}

}  // namespace security
}  // namespace tolvo::tools
