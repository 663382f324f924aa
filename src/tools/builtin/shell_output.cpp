#include "tools/builtin/shell_output.hpp"

#include "base/utf8.hpp"

#include <algorithm>

namespace tolvo::tools {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Bytes at the end of s that begin a character without completing it.
std::size_t incomplete_tail(std::string_view s) {
  std::size_t back = 0;
  while (back < 3 && back < s.size() && (static_cast<unsigned char>(s[s.size() - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == s.size()) return 0;
  auto lead = static_cast<unsigned char>(s[s.size() - 1 - back]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  return len > back + 1 ? back + 1 : 0;
}

}  // namespace

void ShellOutput::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::size_t take = capped_ ? 0 : std::min(cap_ - kept_.size(), bytes.size());
  if (take > 0) kept_.append(bytes.data(), take);
  omitted_ += bytes.size() - take;
  if (take < bytes.size() && !capped_) {
    // The cap cuts here; a character it would split goes with the omitted part.
    capped_ = true;
    for (std::size_t cut = incomplete_tail(kept_); cut > 0; --cut) {
      kept_.pop_back();
      ++omitted_;
    }
  }
  std::size_t k = bytes.size();
  while (k > 0 && is_space(bytes[k - 1])) --k;
  tail_space_ = k == 0 ? tail_space_ + bytes.size() : bytes.size() - k;
  last_ = bytes.back();
}

void ShellOutput::drop_last_byte() {
  if (omitted_ > line_omitted_start_) {
    --omitted_;
  } else if (!kept_.empty()) {
    kept_.pop_back();
  }
  if (tail_space_ > 0) --tail_space_;
}

void ShellOutput::feed(std::string_view bytes) { feed_text(decoder_.push(bytes)); }

void ShellOutput::feed_text(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!in_line_) {
      in_line_ = true;
      line_omitted_start_ = omitted_;
      last_ = 0;
    }
    auto nl = bytes.find('\n');
    std::string_view piece = bytes.substr(0, nl);
    append(piece);
    if (nl == std::string_view::npos) return;
    if (last_ == '\r') drop_last_byte();
    end_line();
    bytes.remove_prefix(nl + 1);
  }
}

void ShellOutput::end_line() {
  in_line_ = false;
  append("\n");
}

void ShellOutput::finish() {
  feed_text(decoder_.finish());
  if (in_line_) end_line();
}

CombinedOutput combine_shell_output(const ShellOutput& out, const ShellOutput& err) {
  CombinedOutput c;
  c.text = out.kept();
  c.omitted = out.omitted();
  const ShellOutput* last = &out;
  if (err.total() > 0) {
    c.text += "\n[stderr]\n";
    c.text += err.kept();
    c.omitted += err.omitted();
    last = &err;
  }
  if (last->omitted() == 0) {
    c.text.resize(base::trim_end(c.text).size());
  } else if (last->trailing_space() >= last->omitted()) {
    // The white space at the very end reaches back into the kept text: trimming takes all of it.
    c.omitted -= last->omitted();
    c.text.resize(base::trim_end(c.text).size());
  } else {
    c.omitted -= last->trailing_space();
  }
  return c;
}

}  // namespace tolvo::tools
