#pragma once
// UTC instants with nanosecond precision, RFC 3339 text in and out, and local-date formatting.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvo::base {

// Nanoseconds since the Unix epoch, UTC (covers the years 1678 to 2262).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

// Digits after the seconds. Auto writes no fraction when the nanoseconds are zero, else 3 digits
// for whole milliseconds, 6 for whole microseconds and 9 otherwise. The fixed choices truncate.
enum class FractionDigits { None, Millis, Micros, Nanos, Auto };

// How UTC is written: "Z" or "+00:00".
enum class UtcSuffix { Z, Offset };

// "2025-03-04T05:06:07.250Z" and the like.
std::string format_rfc3339(UtcTime t, FractionDigits digits = FractionDigits::Auto, UtcSuffix suffix = UtcSuffix::Z);

class TimeParseError : public std::runtime_error {
 public:
  enum class Kind { Invalid, TooShort, TooLong, OutOfRange };
  explicit TimeParseError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction]<offset>" into UTC. Accepted: T, t or one space between
// date and time; any number of fraction digits (past nine they are ignored); offset "Z", "z",
// "UTC" in any case, or +hh:mm / -hh:mm (colon optional) under 24 hours. A leap second (:60) is
// folded into the next second. Throws TimeParseError whose what() is one of "input contains
// invalid characters", "premature end of input", "trailing input", "input is out of range".
UtcTime parse_rfc3339(std::string_view text);
std::optional<UtcTime> try_parse_rfc3339(std::string_view text) noexcept;

// strftime-style formatting of the instant in the local time zone, e.g. "%Y-%m-%d".
std::string format_local(UtcTime t, const char* strftime_format);
// Today's local date as "%Y-%m-%d".
std::string local_date_today();

}  // namespace tolvo::base
