#include "tools/path_text.hpp"

namespace tolvo::tools::security {
namespace {

struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;  // no empty and no "." parts
};

Components split(std::string_view path) { return Components{!path.empty() && path.front() == '/', path_parts(path)}; }

}  // namespace

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

bool path_starts_with(std::string_view path, std::string_view base) {
  auto b = split(base);
  if (!b.absolute && b.parts.empty()) return false;
  auto p = split(path);
  if (p.absolute != b.absolute || p.parts.size() < b.parts.size()) return false;
  for (std::size_t i = 0; i < b.parts.size(); ++i) {
    if (p.parts[i] != b.parts[i]) return false;
  }
  return true;
}

std::optional<std::string> normalize_lexically(std::string_view path) {
  auto c = split(path);
  std::vector<std::string_view> kept;
  for (auto part : c.parts) {
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  if (!c.absolute && kept.empty()) return std::nullopt;
  std::string out = c.absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

std::optional<std::string_view> last_component(std::string_view path) {
  auto parts = path_parts(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return parts.back();
}

std::optional<std::string> below_base(std::string_view path, std::span<const std::string> bases) {
  for (const auto& base : bases) {
    if (base.empty() || base == "/" || !path_starts_with(path, base)) continue;
    const auto parts = path_parts(path);
    std::string text;
    for (std::size_t i = path_parts(base).size(); i < parts.size(); ++i) {
      text.push_back('/');
      text.append(parts[i]);
    }
    if (text.empty()) text.push_back('/');
    return text;
  }
  return std::nullopt;
}

}  // namespace tolvo::tools::security
