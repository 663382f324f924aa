#include "tools/builtin/read.hpp"

#include "base/runtime.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8_validator.hpp"
#include "tools/args.hpp"
#include "tools/description.hpp"
#include "tools/file_io.hpp"
#include "tools/security.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tolvo::tools {
namespace {

constexpr std::size_t kMaxKeptBytes = 1u << 20;  // far above what the executor passes on

// Output text that keeps its first `cap` bytes and only counts the rest.
class CappedText {
 public:
  explicit CappedText(std::size_t cap) : cap_(cap) {}
  void append(std::string_view s) {
    if (kept_.size() < cap_) {
      std::size_t take = std::min(s.size(), cap_ - kept_.size());
      kept_.append(s.substr(0, take));
      omitted_ += s.size() - take;
    } else {
      omitted_ += s.size();
    }
  }
  // Whether some of the text appended has not been kept.
  bool cut() const { return omitted_ > 0; }
  void omit(std::uint64_t bytes) { omitted_ += bytes; }
  // The kept text, never ending inside a character: a cut character counts as omitted.
  std::string take(std::uint64_t& omitted) {
    if (omitted_ > 0) {
      std::size_t keep = kept_.size();
      std::size_t back = 0;
      while (back < 4 && back < keep && (static_cast<unsigned char>(kept_[keep - 1 - back]) & 0xC0) == 0x80) ++back;
      if (back < keep) {
        auto lead = static_cast<unsigned char>(kept_[keep - 1 - back]);
        std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
        if (len != back + 1) {
          omitted_ += back + 1;
          kept_.resize(keep - back - 1);
        }
      }
    }
    omitted = omitted_;
    return std::move(kept_);
  }

 private:
  std::size_t cap_;
  std::string kept_;
  std::uint64_t omitted_ = 0;
};

// The bytes of the file after its read position, by its size now.
std::uint64_t unread_bytes(int fd) {
  struct stat st {};
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::fstat(fd, &st) != 0 || st.st_size <= at) return 0;
  return static_cast<std::uint64_t>(st.st_size - at);
}

}  // namespace

std::string ReadTool::description() const {
  static const std::string desc = ToolDescriptions::get("read", kReadDescription);
  return desc;
}

Json ReadTool::parameters_schema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"file_path", {{"type", "string"}, {"description", "The absolute path to the file to read"}}},
                {"offset", {{"type", "integer"}, {"description", "Line number to start reading from (1-indexed)"}}},
                {"limit", {{"type", "integer"}, {"description", "Maximum number of lines to read"}}}}},
              {"required", Json::array({"file_path"})}};
}

ToolOutput format_file_lines(const std::filesystem::path& path, std::uint64_t offset,
                             std::optional<std::uint64_t> limit, std::size_t max_kept,
                             const base::CancellationToken& cancel) {
  const base::UniqueFd file(open_regular_file(path));
  const int fd = file.get();

  const std::uint64_t first = offset == 0 ? 0 : offset - 1;
  const std::uint64_t last = limit ? (*limit > UINT64_MAX - first ? UINT64_MAX : first + *limit) : UINT64_MAX;
  CappedText out(max_kept);
  base::Utf8Validator utf8;
  std::uint64_t index = 0;    // of the line being read
  bool in_line = false;       // bytes of the current line have been seen
  bool pending_cr = false;    // a "\r" ending the last piece, dropped if "\n" follows
  bool any_written = false;

  auto selected = [&] { return index >= first && index < last; };
  auto start_line = [&] {
    in_line = true;
    if (!selected()) return;
    char prefix[32];
    int n = std::snprintf(prefix, sizeof prefix, "%s%6llu\t", any_written ? "\n" : "",
                          static_cast<unsigned long long>(index + 1));
    out.append(std::string_view(prefix, static_cast<std::size_t>(n)));
    any_written = true;
  };

  std::vector<char> buf(256 * 1024);
  while (!out.cut()) {
    // A file of many gigabytes takes seconds: an abort or the call's deadline stops it here.
    if (cancel.is_cancelled()) throw base::FileError(base::FileError::Stage::Read, ECANCELED);
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::FileError(base::FileError::Stage::Read, errno);
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    if (!utf8.feed(chunk)) throw base::FileError(base::FileError::Stage::Read, "stream did not contain valid UTF-8");
    while (!chunk.empty()) {
      if (!in_line) start_line();
      auto nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (pending_cr) {
        if (nl == 0) {
          pending_cr = false;  // "\r\n": the carriage return goes with the line end
        } else {
          if (selected()) out.append("\r");
          pending_cr = false;
        }
      }
      if (nl == std::string_view::npos) {
        if (!piece.empty() && piece.back() == '\r') {
          pending_cr = true;
          piece.remove_suffix(1);
        }
        if (selected()) out.append(piece);
        break;
      }
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      if (selected()) out.append(piece);
      in_line = false;
      ++index;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (out.cut()) {
    // Nothing more can be shown: the end of a line that has filled the output (one line can be
    // the whole of a file of many gigabytes) is not looked for. The bytes the window may still
    // hold are counted as not shown without being read; the rest is not checked for UTF-8.
    if (index < last) out.omit((pending_cr ? 1 : 0) + unread_bytes(fd));
  } else {
    if (!utf8.finish()) throw base::FileError(base::FileError::Stage::Read, "stream did not contain valid UTF-8");
    if (pending_cr && selected()) out.append("\r");
  }

  ToolOutput result;
  result.content = out.take(result.omitted_bytes);
  return result;
}

asio::awaitable<ToolOutput> ReadTool::execute(Json args, ToolContext ctx) const {
  std::string file_path = required_string(args, "file_path");
  std::uint64_t offset = optional_u64(args, "offset").value_or(1);
  std::optional<std::uint64_t> limit = optional_u64(args, "limit");
  // The path check walks the file system (the links on the way, those of the home folder).
  auto check = [file_path, ctx] {
    return security::validate_path_with_confirmed(file_path, ctx.working_dir, ctx.confirmed_paths, secret_aliases(ctx));
  };
  std::filesystem::path path = co_await base::blocking(std::move(check));

  auto job = [path, offset, limit, cancel = ctx.cancel_token]() -> std::pair<std::optional<ToolOutput>, std::string> {
    try {
      return {format_file_lines(path, offset, limit, kMaxKeptBytes, cancel), {}};
    } catch (const std::exception& e) {
      return {std::nullopt, e.what()};
    }
  };
  auto [output, error] = co_await base::blocking(std::move(job));
  if (!output) throw ToolError::execution_failed("Failed to read file: " + error);
  co_return std::move(*output);
}

}  // namespace tolvo::tools
