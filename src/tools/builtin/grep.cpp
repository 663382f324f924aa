#include "tools/builtin/grep.hpp"

#include "base/glob.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/utf8_validator.hpp"
#include "base/walk.hpp"
#include "tools/args.hpp"
#include "tools/builtin/line_search.hpp"
#include "tools/description.hpp"
#include "tools/path_judgement.hpp"
#include "tools/path_text.hpp"
#include "tools/secret_lists.hpp"
#include "tools/security.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tolvo::tools {
namespace {

constexpr std::size_t kChunkBytes = 8u << 20;  // files above this are searched piece by piece
// A line longer than this is no text to show (a sparse or binary file without line ends): the
// file is skipped rather than read whole into memory.
constexpr std::size_t kMaxLineBytes = 64u << 20;

// The path relative to base, component-wise; nullopt when it is not under base (nothing is
// under an empty base).
std::optional<std::string> relative_to(std::string_view path, std::string_view base) {
  auto parts = security::path_parts;
  bool path_abs = !path.empty() && path.front() == '/';
  bool base_abs = !base.empty() && base.front() == '/';
  auto b = parts(base);
  if (path_abs != base_abs || (!base_abs && b.empty())) return std::nullopt;
  auto p = parts(path);
  if (p.size() < b.size()) return std::nullopt;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (p[i] != b[i]) return std::nullopt;
  }
  std::string out;
  for (std::size_t i = b.size(); i < p.size(); ++i) {
    if (!out.empty()) out += '/';
    out += p[i];
  }
  return out;
}

// Searches one file (open as fd, closed here) and hands its result lines to emit, at most
// `max` of them; they count only when the whole file turns out to be UTF-8 text. Stops between
// two pieces once `cancel` is cancelled. Runs on many threads at once: the buffer is the
// thread's own.
void search_file(int fd, std::string_view display, const LineSearcher& searcher, std::uint64_t max,
                 const base::CancellationToken& cancel, const std::function<void(std::string)>& emit_line) {
  base::UniqueFd closer(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  thread_local std::vector<char> buf;
  // The buffer stays with a pool thread for good: one grown for a long line goes with its file.
  struct Shrink {
    std::vector<char>& buf;
    ~Shrink() {
      if (buf.size() > kChunkBytes + 1) std::vector<char>().swap(buf);
    }
  } shrink{buf};
  std::vector<std::string> pending;

  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, kChunkBytes)) + 1;
  if (buf.size() < want) buf.resize(want);
  std::size_t used = 0;
  std::uint64_t line_no = 1;
  bool chunked = false, eof = false, stop_search = false;
  base::Utf8Validator utf8;

  auto emit = [&](std::uint64_t n, std::string_view line) {
    std::string r;
    r.reserve(display.size() + line.size() + 24);
    r.append(display);
    r += ':';
    r += std::to_string(n);
    r += ':';
    r.append(line);
    pending.push_back(std::move(r));
    if (pending.size() >= max) {
      stop_search = true;
      return false;
    }
    return true;
  };

  while (!eof) {
    if (cancel.is_cancelled()) return;  // the walk reports the search cancelled
    while (used < buf.size()) {
      ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // unreadable: skipped
      }
      if (n == 0) {
        eof = true;
        break;
      }
      used += static_cast<std::size_t>(n);
    }
    std::size_t end = used;
    if (!eof) {
      chunked = true;
      const void* last_nl = nullptr;
      for (std::size_t k = used; k > 0 && !last_nl; --k) {
        if (buf[k - 1] == '\n') last_nl = &buf[k - 1];
      }
      if (!last_nl) {  // one line longer than the buffer
        if (buf.size() > kMaxLineBytes) return;
        buf.resize(buf.size() * 2);
        continue;
      }
      end = static_cast<std::size_t>(static_cast<const char*>(last_nl) - buf.data()) + 1;
    }
    std::string_view region(buf.data(), end);
    if (chunked && !utf8.feed(region)) return;
    if (!stop_search) searcher.search(region, line_no, emit);
    if (eof) break;
    for (const char* p = region.data(); (p = static_cast<const char*>(std::memchr(p, '\n', region.end() - p)));) {
      ++line_no;
      ++p;
    }
    std::memmove(buf.data(), buf.data() + end, used - end);
    used -= end;
  }
  if (pending.empty()) return;
  bool valid = chunked ? utf8.finish() : base::is_valid_utf8(std::string_view(buf.data(), used));
  if (!valid) return;
  for (auto& line : pending) emit_line(std::move(line));
}

}  // namespace

std::vector<std::string> grep_files(const GrepRequest& req) {
  LineSearcher line_searcher(req.pattern, req.case_insensitive);
  std::optional<base::GlobPattern> filter;
  if (req.name_filter) {
    try {
      filter = base::GlobPattern::compile(*req.name_filter);
    } catch (const base::GlobError&) {
    }
  }
  std::vector<std::string> results;
  if (req.max_results == 0) return results;

  const std::string wd = req.working_dir.native();
  const std::optional<std::string> root_rel = relative_to(req.root, wd);

  // Files the read tool would refuse as sensitive are not searched: their lines would show
  // their content. The tests run on every text the read tool judges the root by (its real path,
  // the path as given and the paths its links lead through), each followed by the entry's path
  // below it.
  struct stat root_st;
  const bool root_is_dir = ::stat(req.root.c_str(), &root_st) == 0 && S_ISDIR(root_st.st_mode);
  std::vector<std::string> root_texts;
  if (root_is_dir) {
    std::vector<std::string> texts;
    for (const auto& root : {req.root, req.root_as_given}) {
      if (root.empty()) continue;
      auto more = security::path_texts(root);
      if (!more) return results;
      texts.insert(texts.end(), more->texts.begin(), more->texts.end());
    }
    for (auto& text : texts) {
      if (text.back() != '/') text.push_back('/');
      if (security::has_sensitive_fragment(text)) return results;
      root_texts.push_back(std::move(text));
    }
    std::sort(root_texts.begin(), root_texts.end());
    root_texts.erase(std::unique(root_texts.begin(), root_texts.end()), root_texts.end());
  }
  // The walk follows no link below the root: an entry's real path is the root's with its own.
  std::string real_root;
  if (root_is_dir && !req.aliases.empty()) {
    std::error_code ec;
    real_root = std::filesystem::canonical(req.root, ec).native();
    if (!real_root.empty() && real_root.back() != '/') real_root.push_back('/');
  }
  auto sensitive = [&](const base::WalkEntry& e, bool is_dir) {
    if (e.depth == 0) return false;  // a file named directly passed the path rules already
    auto slash = e.rel.rfind('/');
    const std::string_view below = slash == std::string_view::npos ? std::string_view() : e.rel.substr(0, slash + 1);
    if (!real_root.empty()) {
      std::string real = real_root;
      real.append(e.rel);
      if (is_dir) real.push_back('/');
      if (req.aliases.covering(real)) return true;
    }
    return std::any_of(root_texts.begin(), root_texts.end(), [&](const std::string& root) {
      std::string dir_text = root;
      dir_text.append(below);
      return security::is_sensitive_entry(dir_text, e.name, is_dir);
    });
  };

  base::WalkVisit visit;
  visit.dir = [&](const base::WalkEntry& e) {
    return sensitive(e, true) ? base::WalkAction::Skip : base::WalkAction::Continue;
  };
  visit.file = [&](const base::WalkEntry& e, base::OrderedEmitter& out) {
    if (sensitive(e, false)) return;
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (e.type == base::DirEntryType::Symlink) {
      struct stat st;
      if (::fstatat(e.dir_fd, e.name_cstr, &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
      // The file a link leads to must pass the path rules like any path the model names.
      try {
        security::validate_path_with_confirmed(e.path, req.working_dir, req.confirmed_paths, req.aliases);
      } catch (const ToolError&) {
        return;
      }
    } else if (e.type == base::DirEntryType::File) {
      flags |= O_NOFOLLOW;
    } else if (e.depth != 0) {
      return;
    }
    if (filter && base::is_valid_utf8(e.name) && !filter->matches_name(e.name)) return;

    int fd = ::openat(e.dir_fd, e.name_cstr, flags);
    if (fd < 0) return;
    std::string display;
    if (e.depth == 0) {
      display = root_rel ? *root_rel : std::string(e.path);
    } else if (root_rel) {
      display = root_rel->empty() ? std::string(e.rel) : *root_rel + "/" + std::string(e.rel);
    } else {
      display.assign(e.path);
    }
    if (!base::is_valid_utf8(display)) display = base::utf8_lossy(display);
    search_file(fd, display, line_searcher, req.max_results, req.cancel, [&](std::string line) { out.output(std::move(line)); });
  };

  base::WalkOptions options;  // hidden entries are searched; ignore files as by default
  options.cancel = &req.cancel;
  options.user = req.user;
  bool complete = base::walk(req.root, options, visit, [&](std::string& line) {
    results.push_back(std::move(line));
    return results.size() < req.max_results;
  }, req.threads);
  if (!complete) throw ToolError::execution_failed("Search cancelled");
  return results;
}

std::string GrepTool::description() const {
  static const std::string desc = ToolDescriptions::get("grep", kGrepDescription);
  return desc;
}

Json GrepTool::parameters_schema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"pattern", {{"type", "string"}, {"description", "The regex pattern to search for"}}},
                {"path", {{"type", "string"}, {"description", "File or directory to search in"}}},
                {"glob", {{"type", "string"}, {"description", "Glob pattern to filter files (e.g., '*.rs')"}}},
                {"case_insensitive", {{"type", "boolean"}, {"description", "Case insensitive search (default: false)"}}},
                {"max_results", {{"type", "integer"}, {"description", "Maximum number of results (default: 100)"}}}}},
              {"required", Json::array({"pattern"})}};
}

asio::awaitable<ToolOutput> GrepTool::execute(Json args, ToolContext ctx) const {
  GrepRequest req;
  req.pattern = required_string(args, "pattern");
  req.root = ctx.working_dir.native();
  const std::optional<std::string> path = optional_string(args, "path");
  req.name_filter = optional_string(args, "glob");
  req.case_insensitive = optional_true(args, "case_insensitive");
  req.max_results = optional_u64(args, "max_results").value_or(100);
  req.working_dir = ctx.working_dir;
  req.confirmed_paths = ctx.confirmed_paths;
  req.cancel = ctx.cancel_token;
  req.user = base::UserDirs::from_env(ctx.env);
  req.threads = threads_;

  // The path check walks the file system (the links on the way, those of the home folder); a bad
  // expression fails after it, before any walking.
  auto job = [req = std::move(req), path, ctx]() mutable {
    req.aliases = secret_aliases(ctx);
    if (path) {
      req.root = security::validate_path_with_confirmed(*path, ctx.working_dir, ctx.confirmed_paths, req.aliases).native();
      req.root_as_given = !path->empty() && path->front() == '/' ? *path : (ctx.working_dir / *path).native();
    }
    return grep_files(req);
  };
  std::vector<std::string> lines = co_await base::blocking(std::move(job));
  if (lines.empty()) co_return ToolOutput::success("No matches found");
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) content += '\n';
    content += lines[i];
  }
  ToolOutput out = ToolOutput::success(std::move(content));
  out.metadata = Json{{"match_count", lines.size()}};
  co_return out;
}

}  // namespace tolvo::tools
