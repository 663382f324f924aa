/*
 * Turns RFC 3339 text into UtcTime, a count of nanoseconds since the Unix epoch, and back, and
 * formats local time through strftime. Parsing goes strictly left to right: parse() moves a Reader
 * over the text, read_offset() takes the zone at the end, and only then are most ranges checked
 * and the fields folded into one integer. Failures travel as TimeParseError, which parse_rfc3339
 * lets through and try_parse_rfc3339 turns into nullopt.
 */
#include "base/time.hpp"

#include "base/ascii.hpp"

#include <date/date.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace tolvo::base {

namespace {

using Kind = TimeParseError::Kind;

const char* kind_text(Kind kind) {
  switch (kind) {
    case Kind::Invalid:
      return "input contains invalid characters";
    case Kind::TooShort:
      return "premature end of input";
    case Kind::TooLong:
      return "trailing input";
    case Kind::OutOfRange:
      return "input is out of range";
  }
  return "input contains invalid characters";
}

// A cursor over text it does not own. peek() and skip() check no bounds, so callers test at_end()
// or match rest() first.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  std::string_view rest() const { return s_.substr(i_); }
  void skip(std::size_t n) { i_ += n; }

  // Takes exactly `count` digits, with no sign or spaces. Running out of text is TooShort, any
  // other character Invalid.
  int digits(int count) {
    int v = 0;
    for (int k = 0; k < count; ++k) {
      if (at_end()) throw TimeParseError(Kind::TooShort);
      char c = s_[i_];
      if (c < '0' || c > '9') throw TimeParseError(Kind::Invalid);
      v = v * 10 + (c - '0');
      ++i_;
    }
    return v;
  }
  void literal(char c) {
    if (at_end()) throw TimeParseError(Kind::TooShort);
    if (s_[i_] != c) throw TimeParseError(Kind::Invalid);
    ++i_;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Offset east of UTC in seconds.
std::int64_t read_offset(Reader& r) {
  // The zone is mandatory: a time without one has no defined instant.
  if (r.at_end()) throw TimeParseError(Kind::TooShort);
  char c = r.peek();
  if (c == 'Z' || c == 'z') {
    r.skip(1);
    return 0;
  }
  if (ascii_istarts_with(r.rest(), "utc")) {
    r.skip(3);
    return 0;
  }
  int sign;
  if (c == '+') {
    sign = 1;
    r.skip(1);
  } else if (c == '-') {
    sign = -1;
    r.skip(1);
  } else if (r.rest().starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
    sign = -1;
    // The sign is one character but three UTF-8 bytes.
    r.skip(3);
  } else {
    throw TimeParseError(Kind::Invalid);
  }
  int hours = r.digits(2);
  // The colon is optional: "+05:30" and "+0530" both give 19800.
  if (!r.at_end() && r.peek() == ':') r.skip(1);
  int minutes = r.digits(2);
  if (hours >= 24 || minutes >= 60) throw TimeParseError(Kind::OutOfRange);
  return sign * (hours * 3600 + minutes * 60);
}

UtcTime parse(std::string_view text) {
  Reader r(text);
  int year = r.digits(4);
  r.literal('-');
  int month = r.digits(2);
  r.literal('-');
  int day = r.digits(2);
  if (r.at_end()) throw TimeParseError(Kind::TooShort);
  char sep = r.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') throw TimeParseError(Kind::Invalid);
  r.skip(1);
  int hour = r.digits(2);
  r.literal(':');
  int minute = r.digits(2);
  r.literal(':');
  int second = r.digits(2);
  std::int64_t nanos = 0;
  if (!r.at_end() && r.peek() == '.') {
    r.skip(1);
    if (r.at_end()) throw TimeParseError(Kind::TooShort);
    int count = 0;
    while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates the fraction and keeps it
      // below one second.
      if (count < 9) nanos = nanos * 10 + (r.peek() - '0');
      ++count;
      r.skip(1);
    }
    if (count == 0) throw TimeParseError(Kind::Invalid);
    // Scales short fractions to nanoseconds: ".25" reads as 25 and takes seven more zeros, giving
    // 250000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  std::int64_t offset = read_offset(r);
  if (!r.at_end()) throw TimeParseError(Kind::TooLong);

  // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
  // 23:59:60 becomes 00:00:00 of the following day.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) throw TimeParseError(Kind::OutOfRange);
  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  // Catches days the month lacks, such as February 30.
  if (!ymd.ok()) throw TimeParseError(Kind::OutOfRange);
  std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  // Local time is UTC plus the offset, hence the subtraction: 12:00 at +02:00 is 10:00 UTC.
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  std::int64_t ns;
  // Four-digit years reach far beyond what 64-bit nanoseconds hold (roughly 1677 to 2262).
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, nanos, &ns)) {
    throw TimeParseError(Kind::OutOfRange);
  }
  return UtcTime(std::chrono::nanoseconds(ns));
}

}  // namespace

TimeParseError::TimeParseError(Kind kind) : std::runtime_error(kind_text(kind)), kind_(kind) {}

UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_rfc3339(UtcTime t, FractionDigits digits, UtcSuffix suffix) {
  using namespace std::chrono;
  // Whole-number arithmetic: converting a day back to nanoseconds overflows for instants in
  // the first day the clock can hold.
  const std::int64_t total_ns = t.time_since_epoch().count();
  std::int64_t total_s = total_ns / 1'000'000'000;
  std::int64_t nanos = total_ns % 1'000'000'000;
  // Division rounds toward zero, so instants before 1970 need borrowing here and for the day
  // below: -1 ns becomes second -1 with 999999999 ns, then day -1 with second 86399.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --total_s;
  }
  std::int64_t day_count = total_s / 86400;
  std::int64_t s = total_s % 86400;
  if (s < 0) {
    s += 86400;
    --day_count;
  }
  date::year_month_day ymd{date::sys_days(date::days(day_count))};

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  std::string out(buf, static_cast<std::size_t>(n));

  int width = 0;
  switch (digits) {
    case FractionDigits::None:
      break;
    case FractionDigits::Millis:
      width = 3;
      break;
    case FractionDigits::Micros:
      width = 6;
      break;
    case FractionDigits::Nanos:
      width = 9;
      break;
    case FractionDigits::Auto:
      // Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 120000 ns prints as
      // ".000120".
      width = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
      break;
  }
  if (width > 0) {
    std::int64_t scaled = nanos;
    // Cuts rather than rounds, so 999999999 ns in millis stays ".999" and never has to carry into
    // the seconds.
    for (int k = width; k < 9; ++k) scaled /= 10;
    n = std::snprintf(buf, sizeof buf, ".%0*lld", width, static_cast<long long>(scaled));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

UtcTime parse_rfc3339(std::string_view text) { return parse(text); }

// Only parse errors become nullopt; any other exception would end the program, as this is
// noexcept.
std::optional<UtcTime> try_parse_rfc3339(std::string_view text) noexcept {
  try {
    return parse(text);
  } catch (const TimeParseError&) {
    return std::nullopt;
  }
}

std::string format_local(UtcTime t, const char* strftime_format) {
  // Floors, so an instant just before the epoch falls in second -1, not 0.
  std::time_t secs = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return {};
  std::vector<char> buf(128);
  // Tries sizes from 128 up to 131072 bytes; a format whose result is truly empty runs through
  // them all and also ends as an empty string.
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::size_t n = std::strftime(buf.data(), buf.size(), strftime_format, &tm);
    if (n > 0) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);  // 0 means "did not fit" or an empty result; retry a few times
  }
  return {};
}

// The date in the process's local zone, which can differ from the UTC date.
std::string local_date_today() { return format_local(utc_now(), "%Y-%m-%d"); }

}  // namespace tolvo::base
