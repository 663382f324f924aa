#include "tools/shell/git/git_packed_refs.hpp"

#include "tools/shell/git/git_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace tolvo::tools {
namespace {

constexpr std::size_t kBlockBytes = 4096;
// Blocks kept from the file: a search touches a few dozen.
constexpr std::size_t kMaxBlocks = 1024;
// git's header line is short; a longer one is not read to its end.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A record is a line of a ref's name and its object's, with one of a peeled object after it; a
// search that walks further for one is over no file git writes, and would take time on it.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

}  // namespace

PackedRefs::PackedRefs(std::string text, std::size_t hex_digits)
    : text_(std::move(text)), size_(text_.size()), hex_(hex_digits) {
  check();
}

PackedRefs::PackedRefs(base::UniqueFd file, std::size_t size, std::size_t hex_digits)
    : file_(std::move(file)), size_(size), hex_(hex_digits) {
  check();
}

char PackedRefs::at(std::size_t i) const {
  if (!file_.valid()) return text_[i];
  const std::size_t offset = i - i % kBlockBytes;
  auto it = blocks_.find(offset);
  if (it == blocks_.end()) {
    if (blocks_.size() >= kMaxBlocks) blocks_.clear();
    std::string block(std::min(kBlockBytes, size_ - offset), '\0');
    std::size_t got = 0;
    while (got < block.size()) {
      const ssize_t n = ::pread(file_.get(), block.data() + got, block.size() - got, static_cast<off_t>(offset + got));
      if (n <= 0) {
        // Cut short meanwhile: what lies past it cannot be told.
        failed_ = true;
        return '\n';
      }
      got += static_cast<std::size_t>(n);
    }
    it = blocks_.emplace(offset, std::move(block)).first;
  }
  return it->second[i - offset];
}

// A line's record runs on over the "^<peeled>" lines after it.
std::size_t PackedRefs::start_of_record(std::size_t from, std::size_t p) const {
  const std::size_t limit = p > kMaxRecordBytes ? p - kMaxRecordBytes : 0;
  while (p > from && (at(p - 1) != '\n' || at(p) == '^') && !failed_) {
    if (--p < limit) failed_ = true;
  }
  return p;
}

std::size_t PackedRefs::end_of_record(std::size_t p, std::size_t end) const {
  const std::size_t limit = p + kMaxRecordBytes;
  while (++p < end && (at(p - 1) != '\n' || at(p) == '^') && !failed_) {
    if (p > limit) failed_ = true;
  }
  return p;
}

void PackedRefs::check() {
  bool sorted = false;
  if (size_ > 0 && at(0) == '#') {
    std::string header;
    for (std::size_t i = 0; i < size_ && header.size() < kMaxHeaderBytes; ++i) {
      const char c = at(i);
      if (c == '\n') break;
      header.push_back(c);
    }
    constexpr std::string_view kHeader = "# pack-refs with:";
    if (!header.starts_with(kHeader) || header.size() >= size_ || at(header.size()) != '\n') {
      known_ = false;
      return;
    }
    std::string_view traits = std::string_view(header).substr(kHeader.size());
    while (!traits.empty()) {
      const auto space = traits.find(' ');
      if (traits.substr(0, space) == "sorted") sorted = true;
      traits.remove_prefix(space == std::string_view::npos ? traits.size() : space + 1);
    }
    start_ = header.size() + 1;
  }
  if (start_ == size_) return;
  // git refuses a last line that is unterminated or too short to hold a name.
  if (at(size_ - 1) != '\n' || size_ - start_of_record(start_, size_ - 1) < hex_ + 2) {
    known_ = false;
    return;
  }
  if (sorted || failed_) return;
  // Without the header's word git checks the order itself and sorts a copy when it must.
  if (file_.valid()) {
    text_.resize(size_);
    std::size_t got = 0;
    while (got < size_) {
      const ssize_t n = ::pread(file_.get(), text_.data() + got, size_ - got, static_cast<off_t>(got));
      if (n <= 0) {
        failed_ = true;
        return;
      }
      got += static_cast<std::size_t>(n);
    }
    file_.reset();
    blocks_.clear();
    if (text_[size_ - 1] != '\n') {
      known_ = false;
      return;
    }
  }
  const std::string_view all = text_;
  struct Record {
    std::size_t start, length;
  };
  std::vector<Record> records;
  auto name_of = [&](const Record& r) {
    const std::string_view line = all.substr(r.start + hex_ + 1, r.length - hex_ - 1);
    return line.substr(0, line.find('\n'));
  };
  bool in_order = true;
  for (std::size_t pos = start_; pos < size_;) {
    std::size_t eol = all.find('\n', pos);
    if (eol - pos < hex_ + 2) {
      known_ = false;
      return;
    }
    ++eol;
    if (eol < size_ && all[eol] == '^') eol = all.find('\n', eol) + 1;
    records.push_back({pos, eol - pos});
    if (records.size() > 1 && name_of(records[records.size() - 2]) >= name_of(records.back())) in_order = false;
    pos = eol;
  }
  if (in_order) return;
  std::sort(records.begin(), records.end(), [&](const Record& a, const Record& b) { return name_of(a) < name_of(b); });
  std::string copy;
  copy.reserve(size_ - start_);
  for (const auto& r : records) copy.append(all.substr(r.start, r.length));
  text_ = std::move(copy);
  size_ = text_.size();
  start_ = 0;
}

// The record's name against `name`, in byte order, read as git reads it: from the place a name
// starts in a well-formed line, to the next line end.
int PackedRefs::compare(std::size_t record, std::string_view name) const {
  std::size_t p = record + hex_ + 1;
  for (std::size_t i = 0;; ++i, ++p) {
    const char c = p < size_ ? at(p) : '\n';
    if (c == '\n') return i == name.size() ? 0 : -1;
    if (i == name.size()) return 1;
    if (c != name[i]) return static_cast<unsigned char>(c) < static_cast<unsigned char>(name[i]) ? -1 : 1;
  }
}

std::size_t PackedRefs::find(std::string_view name) const {
  if (!known()) return std::string_view::npos;
  std::size_t lo = start_, hi = size_;
  while (lo != hi && !failed_) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t record = start_of_record(lo, mid);
    const int order = compare(record, name);
    if (failed_) break;
    if (order < 0) {
      lo = end_of_record(mid, hi);
    } else if (order > 0) {
      hi = record;
    } else {
      return record;
    }
  }
  return std::string_view::npos;
}

bool PackedRefs::holds(std::string_view name) const { return find(name) != std::string_view::npos || !known(); }

bool PackedRefs::resolves(std::string_view name) const {
  const std::size_t record = find(name);
  if (record == std::string_view::npos || record + hex_ > size_) return false;
  for (std::size_t i = record; i < record + hex_; ++i) {
    if (!is_hex_digit(at(i))) return false;
  }
  return !failed_;
}

}  // namespace tolvo::tools
