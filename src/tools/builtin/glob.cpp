#include "tools/builtin/glob.hpp"

#include "base/glob.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/description.hpp"
#include "tools/path_judgement.hpp"
#include "tools/secret_lists.hpp"
#include "tools/security.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tolvo::tools {
namespace {

constexpr std::uint64_t kCountBeyondLimit = 10000;

std::string join_pattern(const std::string& base, const std::string& pattern) {
  if (!pattern.empty() && pattern.front() == '/') return pattern;
  if (base.empty()) return pattern;
  if (base.back() == '/') return base + pattern;
  return base + "/" + pattern;
}

std::string without_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string GlobTool::description() const {
  static const std::string desc = ToolDescriptions::get("glob", kGlobDescription);
  return desc;
}

Json GlobTool::parameters_schema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"pattern", {{"type", "string"}, {"description", "The glob pattern to match (e.g., '**/*.rs')"}}},
                {"path", {{"type", "string"}, {"description", "Base directory to search in (default: current directory)"}}},
                {"limit", {{"type", "integer"}, {"description", "Maximum number of results to return (default: 1000)"}}}}},
              {"required", Json::array({"pattern"})}};
}

asio::awaitable<ToolOutput> GlobTool::execute(Json args, ToolContext ctx) const {
  std::string pattern = required_string(args, "pattern");
  const std::optional<std::string> path = optional_string(args, "path");
  const std::uint64_t limit = optional_u64(args, "limit").value_or(1000);

  // Where the search starts, judged by the path rules: the path checks walk the file system (the
  // links on the way, those of the home folder).
  struct Start {
    SecretAliases aliases;
    base::GlobPattern compiled;
  };
  auto check = [pattern, path, ctx]() -> Start {
    Start start{secret_aliases(ctx), {}};
    std::string root = ctx.working_dir.native();
    if (path) {
      root = security::validate_path_with_confirmed(*path, ctx.working_dir, ctx.confirmed_paths, start.aliases).native();
    }
    try {
      start.compiled = base::GlobPattern::compile(join_pattern(root, pattern));
    } catch (const base::GlobError& e) {
      throw ToolError::invalid_parameters(std::string("Invalid pattern: ") + e.what());
    }
    // The folder the search really starts in must pass the path rules when the pattern itself
    // names it (an absolute pattern, "..", a linked folder).
    // Without wildcards the pattern names one entry: only its folder is checked, since a listed
    // name shows no content (".env" is listed as "**/.env" is).
    std::string folder = start.compiled.literal_prefix();
    if (!start.compiled.has_wildcards()) {
      folder = without_trailing_slashes(folder);
      auto slash = folder.rfind('/');
      folder = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
    if (root.empty() || without_trailing_slashes(folder) != without_trailing_slashes(root)) {
      security::validate_path_with_confirmed(folder.empty() ? "." : folder, ctx.working_dir, ctx.confirmed_paths,
                                             start.aliases);
    }
    return start;
  };
  auto [aliases, compiled] = co_await base::blocking(std::move(check));

  struct Listing {
    std::vector<std::string> kept;
    std::uint64_t total = 0;
  };
  auto working_dir = ctx.working_dir;
  auto confirmed = ctx.confirmed_paths;
  auto cancel = ctx.cancel_token;
  auto job = [compiled = std::move(compiled), limit, working_dir, confirmed, cancel, aliases,
              threads = threads_]() -> Listing {
    Listing listing;
    // Names inside a folder a secret fragment names ("~/.ssh/", "~/.config/gcloud/") are left
    // out, as listing that folder in the shell asks: judged with each text of the folder the
    // walk starts in (as written, through its links, real), followed by the rest of the match.
    // Below the working folder only the part under it counts.
    std::vector<std::string> bases{working_dir.native()};
    std::error_code ec;
    if (auto real = std::filesystem::canonical(working_dir, ec); !ec) bases.push_back(real.native());
    std::string start = compiled.literal_prefix();
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    auto start_texts = security::path_texts(start.empty() ? "." : start);
    if (!start_texts) return listing;
    for (auto& text : start_texts->texts) {
      while (text.size() > 1 && text.back() == '/') text.pop_back();
    }
    std::string last_folder;
    std::string last_real;  // its real path and a "/", when a secret file the links of HOME moved lies in it
    bool last_hidden = false;
    auto hidden = [&](const base::GlobMatch& m) {
      const std::string_view path = m.path;
      const std::size_t slash = path.rfind('/');
      const std::string_view folder = path.substr(0, std::min(path.size(), slash));
      if (folder != last_folder) {
        last_folder.assign(folder);
        last_real.clear();
        last_hidden = security::in_sensitive_folder(path, bases);
        if (!last_hidden && !aliases.empty()) {  // a secret folder a link moved ("~/dotfiles/ssh/")
          std::error_code real_ec;
          last_real = std::filesystem::canonical(folder.empty() ? std::string("/") : std::string(folder), real_ec).native();
          if (real_ec) last_real.clear();
          if (!last_real.empty() && last_real.back() != '/') last_real.push_back('/');
          last_hidden = !last_real.empty() && aliases.covering(last_real);
          if (!aliases.holds_file(last_real)) last_real.clear();
        }
        if (!last_hidden && path.substr(0, start.size()) == start) {
          const std::string_view rest = start == "/" ? path.substr(1) : path.substr(start.size());
          for (const auto& text : start_texts->texts) {
            std::string other = text == "/" && !rest.empty() && rest.front() == '/' ? std::string() : text;
            other.append(rest);
            if ((last_hidden = security::in_sensitive_folder(other, bases))) break;
          }
        }
      }
      // A secret file a link of HOME moved here ("~/.dotfiles/netrc"); a folder's own name is
      // listed, as a secret folder's is.
      if (last_hidden || last_real.empty() || m.is_dir || slash == std::string_view::npos) return last_hidden;
      std::string real = last_real;
      real.append(path.substr(slash + 1));
      return aliases.covering(real).has_value();
    };
    base::GlobOptions options;
    options.cancel = &cancel;
    options.threads = threads;
    // A linked folder is entered only when its paths pass the path rules, and none of them is a
    // folder a secret fragment goes through ("~/.config"): the names below it would not say so.
    options.follow_linked_dir = [&](std::string_view link) {
      try {
        security::validate_path_with_confirmed(link, working_dir, confirmed, aliases);
      } catch (const ToolError&) {
        return false;
      }
      auto texts = security::path_texts(link);
      return texts && std::none_of(texts->texts.begin(), texts->texts.end(), [](std::string text) {
               text.push_back('/');
               return security::holds_sensitive_fragment(text);
             });
    };
    base::glob_expand(compiled, options, [&](const base::GlobMatch& m) {
      if (hidden(m)) return true;
      ++listing.total;
      if (listing.kept.size() < limit) listing.kept.push_back(base::utf8_lossy(m.path));
      return listing.kept.size() < limit || listing.total <= limit + kCountBeyondLimit;
    });
    return listing;
  };
  Listing listing = co_await base::blocking(std::move(job));
  if (ctx.cancel_token.is_cancelled()) throw ToolError::execution_failed("Search cancelled");

  if (listing.kept.empty()) co_return ToolOutput::success("No files found matching pattern");
  std::string content;
  for (std::size_t i = 0; i < listing.kept.size(); ++i) {
    if (i) content += '\n';
    content += listing.kept[i];
  }
  if (listing.total > listing.kept.size()) {
    content += "\n\n... (showing " + std::to_string(limit) + " of " + std::to_string(listing.total) +
               "+ results, use 'limit' parameter to see more)";
  }
  co_return ToolOutput::success(std::move(content));
}

}  // namespace tolvo::tools
