/*
 * Replaces exact text in a file and answers with the old and new strings in a diff block. execute
 * first has the path checked, since the second job works on the path that check returns; that job
 * reads the whole file, counts the matches, builds the new text in memory and only then writes it.
 * Counting and replacing must agree on what a match is, or the checks and the reported number
 * would be off. The job hands failures of reading, matching and writing back as text, which
 * execute throws as a ToolError once the job is done.
 */
#include "tools/builtin/edit.hpp"

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/description.hpp"
#include "tools/file_io.hpp"
#include "tools/security.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tolvo::tools {
namespace {

constexpr std::size_t kMaxEditBytes = 256u << 20;

// Lines as the read tool splits them: "\n" ends a line, a "\r" right before it goes too.
void append_lines(std::string& out, std::string_view text, std::string_view marker) {
  // Empty text adds no line, and a final "\n" starts no further one: "a\r\nb\n" with "- " gives "-
  // a" and "- b". A "\r" at the very end, with no "\n" after it, stays.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += marker;
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  // An empty needle matches at every character boundary, as in replace: "ab" gives 3, so it needs
  // replace_all, while an empty file gives 1 and a plain edit fills it.
  if (needle.empty()) return base::count_chars(text) + 1;
  std::size_t count = 0;
  // Resuming past the whole match keeps matches from overlapping: "aaa" holds "aa" once, just as
  // replace would swap it.
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

std::string replace(std::string_view text, std::string_view from, std::string_view to, bool all) {
  std::string out;
  if (from.empty()) {
    // Every character boundary: before each character and after the last.
    out.reserve(text.size() + to.size() * (all ? text.size() + 1 : 1));
    out += to;
    if (!all) {
      out += text;
      return out;
    }
    std::size_t i = 0;
    while (i < text.size()) {
      auto c = static_cast<unsigned char>(text[i]);
      // The lead byte tells the character's length, so `to` does not land inside one: 0xC3 >> 5 is
      // 0x6, hence 2 bytes. This relies on the text being valid UTF-8.
      std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      out += text.substr(i, len);
      out += to;
      i += len;
    }
    return out;
  }
  std::size_t pos = 0;
  while (true) {
    // The search runs over the source text, not over `out`, so a `to` that contains `from` is not
    // replaced again: "a" to "aa" turns "aba" into "aabaa".
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out += text.substr(pos, hit - pos);
    out += to;
    pos = hit + from.size();
    if (!all) break;
  }
  out += text.substr(pos);
  return out;
}

}  // namespace

std::string EditTool::description() const {
  static const std::string desc = ToolDescriptions::get("edit", kEditDescription);
  return desc;
}

Json EditTool::parameters_schema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"file_path", {{"type", "string"}, {"description", "The absolute path to the file to edit"}}},
                {"old_string", {{"type", "string"}, {"description", "The exact string to replace"}}},
                {"new_string", {{"type", "string"}, {"description", "The replacement string"}}},
                {"replace_all", {{"type", "boolean"}, {"description", "Replace all occurrences (default: false)"}}}}},
              {"required", Json::array({"file_path", "old_string", "new_string"})}};
}

asio::awaitable<ToolOutput> EditTool::execute(Json args, ToolContext ctx) const {
  std::string file_path = required_string(args, "file_path");
  std::string old_string = required_string(args, "old_string");
  std::string new_string = required_string(args, "new_string");
  bool replace_all = optional_true(args, "replace_all");
  // The path check walks the file system (the links on the way, those of the home folder).
  auto check = [file_path, ctx] {
    return security::validate_path_with_confirmed(file_path, ctx.working_dir, ctx.confirmed_paths, secret_aliases(ctx));
  };
  std::filesystem::path path = co_await base::blocking(std::move(check));

  struct Outcome {
    std::string error;  // with its fixed prefix; empty on success
    std::size_t replaced = 0;
  };
  auto job = [path, old_string, new_string, replace_all, cancel = ctx.cancel_token]() -> Outcome {
    std::string text;
    try {
      text = read_text_file(path, kMaxEditBytes);
    } catch (const std::exception& e) {
      return Outcome{std::string("Failed to read file: ") + e.what(), 0};
    }
    std::size_t count = count_occurrences(text, old_string);
    if (count == 0) return Outcome{"old_string not found in file", 0};
    if (count > 1 && !replace_all) {
      return Outcome{"old_string found " + std::to_string(count) + " times. Use replace_all=true or provide more context.", 0};
    }
    std::string updated = replace(text, old_string, new_string, replace_all);
    // An edit stopped by an abort or its deadline while it read changes nothing: the model has
    // already been told it failed.
    if (cancel.is_cancelled()) return Outcome{"Failed to write file: " + std::system_category().message(ECANCELED), 0};
    try {
      write_file_atomic(path, updated);
    } catch (const std::exception& e) {
      return Outcome{std::string("Failed to write file: ") + e.what(), 0};
    }
    return Outcome{{}, replace_all ? count : 1};
  };
  Outcome outcome = co_await base::blocking(std::move(job));
  if (!outcome.error.empty()) throw ToolError::execution_failed(std::move(outcome.error));

  std::string content = "Successfully replaced " + std::to_string(outcome.replaced) + " occurrence(s) in " +
                        path.native() + "\n\n```diff\n";
  // The block shows the two arguments once each, not the file's lines: replacing "b" in "abc"
  // shows "- b", however many matches were replaced.
  append_lines(content, old_string, "- ");
  append_lines(content, new_string, "+ ");
  content += "```";
  co_return ToolOutput::success(std::move(content));
}

}  // namespace tolvo::tools
