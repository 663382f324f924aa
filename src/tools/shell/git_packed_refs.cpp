#include "tools/shell/git_packed_refs.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tolvo::tools {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A line's record runs on over the "^<peeled>" lines after it.
std::size_t start_of_record(std::string_view text, std::size_t from, std::size_t p) {
  while (p > from && (text[p - 1] != '\n' || text[p] == '^')) --p;
  return p;
}

std::size_t end_of_record(std::string_view text, std::size_t p, std::size_t end) {
  while (++p < end && (text[p - 1] != '\n' || text[p] == '^')) {
  }
  return p;
}

}  // namespace

PackedRefs::PackedRefs(std::string text, std::size_t hex_digits) : text_(std::move(text)), hex_(hex_digits) {
  const std::string_view all = text_;
  bool sorted = false;
  if (all.starts_with('#')) {
    constexpr std::string_view kHeader = "# pack-refs with:";
    const auto eol = all.find('\n');
    if (!all.starts_with(kHeader) || eol == std::string_view::npos) {
      known_ = false;
      return;
    }
    std::string_view traits = all.substr(kHeader.size(), eol - kHeader.size());
    while (!traits.empty()) {
      const auto space = traits.find(' ');
      if (traits.substr(0, space) == "sorted") sorted = true;
      traits.remove_prefix(space == std::string_view::npos ? traits.size() : space + 1);
    }
    start_ = eol + 1;
  }
  const std::size_t end = all.size();
  if (start_ == end) return;
  // git refuses a last line that is unterminated or too short to hold a name.
  if (all.back() != '\n' || end - start_of_record(all, start_, end - 1) < hex_ + 2) {
    known_ = false;
    return;
  }
  if (sorted) return;
  // Without the header's word git checks the order itself and sorts a copy when it must.
  struct Record {
    std::size_t start, length;
  };
  std::vector<Record> records;
  auto name_of = [&](const Record& r) {
    const std::string_view line = all.substr(r.start + hex_ + 1, r.length - hex_ - 1);
    return line.substr(0, line.find('\n'));
  };
  bool in_order = true;
  for (std::size_t pos = start_; pos < end;) {
    std::size_t eol = all.find('\n', pos);
    if (eol - pos < hex_ + 2) {
      known_ = false;
      return;
    }
    ++eol;
    if (eol < end && all[eol] == '^') eol = all.find('\n', eol) + 1;
    records.push_back({pos, eol - pos});
    if (records.size() > 1 && name_of(records[records.size() - 2]) >= name_of(records.back())) in_order = false;
    pos = eol;
  }
  if (in_order) return;
  std::sort(records.begin(), records.end(), [&](const Record& a, const Record& b) { return name_of(a) < name_of(b); });
  std::string copy;
  copy.reserve(end - start_);
  for (const auto& r : records) copy.append(all.substr(r.start, r.length));
  text_ = std::move(copy);
  start_ = 0;
}

// The record's name against `name`, in byte order, read as git reads it: from the place a name
// starts in a well-formed line, to the next line end.
int PackedRefs::compare(std::size_t record, std::string_view name) const {
  std::size_t p = record + hex_ + 1;
  for (std::size_t i = 0;; ++i, ++p) {
    const char c = p < text_.size() ? text_[p] : '\n';
    if (c == '\n') return i == name.size() ? 0 : -1;
    if (i == name.size()) return 1;
    if (c != name[i]) return static_cast<unsigned char>(c) < static_cast<unsigned char>(name[i]) ? -1 : 1;
  }
}

std::size_t PackedRefs::find(std::string_view name) const {
  if (!known_) return std::string_view::npos;
  const std::string_view text = text_;
  std::size_t lo = start_, hi = text.size();
  while (lo != hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t record = start_of_record(text, lo, mid);
    const int order = compare(record, name);
    if (order < 0) {
      lo = end_of_record(text, mid, hi);
    } else if (order > 0) {
      hi = record;
    } else {
      return record;
    }
  }
  return std::string_view::npos;
}

bool PackedRefs::resolves(std::string_view name) const {
  const std::size_t record = find(name);
  if (record == std::string_view::npos || record + hex_ > text_.size()) return false;
  return std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(record),
                     text_.begin() + static_cast<std::ptrdiff_t>(record + hex_), is_hex_digit);
}

}  // namespace tolvo::tools
