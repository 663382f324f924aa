#include "tools/builtin/shell_output.hpp"

#include "base/utf8.hpp"

#include <algorithm>

namespace tolvo::tools {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the run of white space ending the output after `bytes`, given the run before them.
std::uint64_t tail_after(std::uint64_t tail, std::string_view bytes) {
  std::size_t k = bytes.size();
  while (k > 0 && is_space(bytes[k - 1])) --k;
  return k == 0 ? tail + bytes.size() : bytes.size() - k;
}

}  // namespace

void ShellOutput::feed(std::string_view bytes) {
  while (!bytes.empty() && !capped_) {
    // A byte gives at most one U+FFFD of three, a held start of a character one more: far from
    // the cap a whole piece is decoded at once, near it ever smaller ones, so that the cap falls
    // between two pieces and what lies past it is counted as the command wrote it.
    const std::size_t room = cap_ - kept_.size();
    std::size_t take = bytes.size();
    if (3 * (take + 4) > room) take = std::min(take, room / 3 > 4 ? room / 3 - 4 : std::size_t{1});
    feed_decoded(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  count_omitted(bytes);
}

void ShellOutput::feed_decoded(std::string_view bytes) {
  const std::size_t held = decoder_.pending_size();
  std::string text = decoder_.push(bytes);
  if (kept_.size() + text.size() > cap_) {
    stop_keeping(bytes, held);
  } else {
    feed_text(text);
  }
}

// These bytes (and the start of a character held from before them) would pass the cap: from
// here on bytes are only counted.
void ShellOutput::stop_keeping(std::string_view bytes, std::size_t held) {
  capped_ = true;
  omitted_ += held;
  if (held > 0) tail_space_ = 0;
  count_omitted(bytes);
}

void ShellOutput::count_omitted(std::string_view bytes) {
  if (bytes.empty()) return;
  omitted_ += bytes.size();
  tail_space_ = tail_after(tail_space_, bytes);
}

void ShellOutput::append(std::string_view bytes) {
  if (bytes.empty()) return;
  kept_.append(bytes);
  tail_space_ = tail_after(tail_space_, bytes);
  last_ = bytes.back();
}

void ShellOutput::drop_last_byte() {
  kept_.pop_back();
  if (tail_space_ > 0) --tail_space_;
}

void ShellOutput::feed_text(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!in_line_) {
      in_line_ = true;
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
  if (capped_) return;
  const std::size_t held = decoder_.pending_size();
  std::string text = decoder_.finish();
  if (kept_.size() + text.size() > cap_) {
    stop_keeping({}, held);
    return;
  }
  feed_text(text);
  // The line feed ending the last line is no byte of the command's: where it does not fit, it
  // is left out.
  if (in_line_ && kept_.size() < cap_) end_line();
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
