/*
 * Checks the conversion between UTC instants and RFC 3339 text in both directions, down to the
 * nanosecond, and the formatting of instants in the local time zone. Most cases sit in tables: an
 * instant built from calendar fields is compared with what the formatter prints or the parser
 * returns, and malformed text is matched with its exact error message. Surplus fraction digits are
 * expected to be cut, not rounded, in both directions. The local-time cases change the TZ variable
 * of the whole process, so their fixture saves it before each test and puts it back afterwards.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tolvo::base {
namespace {

using namespace std::chrono;

// Reads the fields as UTC and does not check them, so a caller must pass a real date. The time
// parts are plain durations added to midnight.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return UtcTime(sys_days(year{y} / mo / d)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

TEST(Time, FormatsWithEachFractionChoiceAndSuffix) {
  struct Case {
    long long ns;
    FractionDigits digits;
    const char* z;
  };
  // Auto picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 250'001'000 ns needs six.
  // Fixed widths cut the rest, so 250'999'999 ns in Millis stays .250, and None drops 999'999'999
  // ns without moving on to second 08.
  const Case cases[] = {
      {0, FractionDigits::Auto, "2025-03-04T05:06:07Z"},
      {250'000'000, FractionDigits::Auto, "2025-03-04T05:06:07.250Z"},
      {250'001'000, FractionDigits::Auto, "2025-03-04T05:06:07.250001Z"},
      {250'001'001, FractionDigits::Auto, "2025-03-04T05:06:07.250001001Z"},
      {1, FractionDigits::Auto, "2025-03-04T05:06:07.000000001Z"},
      {0, FractionDigits::Millis, "2025-03-04T05:06:07.000Z"},
      {250'999'999, FractionDigits::Millis, "2025-03-04T05:06:07.250Z"},
      {250'999'999, FractionDigits::Micros, "2025-03-04T05:06:07.250999Z"},
      {5, FractionDigits::Nanos, "2025-03-04T05:06:07.000000005Z"},
      {999'999'999, FractionDigits::None, "2025-03-04T05:06:07Z"},
  };
  for (const Case& c : cases) {
    UtcTime t = at(2025, 3, 4, 5, 6, 7, c.ns);
    EXPECT_EQ(format_rfc3339(t, c.digits), c.z);
    std::string offset = c.z;
    // Only the final Z differs between the two suffixes, so one table serves both.
    offset.replace(offset.size() - 1, 1, "+00:00");
    EXPECT_EQ(format_rfc3339(t, c.digits, UtcSuffix::Offset), offset);
  }
  EXPECT_EQ(format_rfc3339(UtcTime{}), "1970-01-01T00:00:00Z");
  // Half a second before the epoch is a negative count. The seconds must be rounded down, to
  // 23:59:59 plus 500 ms; cutting toward zero would give 1970 with a negative fraction.
  EXPECT_EQ(format_rfc3339(at(1969, 12, 31, 23, 59, 59, 500'000'000)), "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(format_rfc3339(at(2024, 2, 29, 0, 0, 0)), "2024-02-29T00:00:00Z");
}

TEST(Time, ParsesRfc3339Forms) {
  struct Case {
    const char* text;
    UtcTime expected;
  };
  // The offset is subtracted to reach UTC: 07:06:07+02:00 is 05:06:07, and midnight at +23:59
  // falls on the day before at 00:01. Digits past the ninth are dropped, and the leap second
  // 23:59:60 becomes the next midnight.
  const Case cases[] = {
      {"2025-03-04T05:06:07Z", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04t05:06:07z", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04 05:06:07UTC", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T05:06:07utc", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T05:06:07+00:00", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T05:06:07-00:00", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T07:06:07+02:00", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T00:36:07-04:30", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T07:06:07+0200", at(2025, 3, 4, 5, 6, 7)},
      {"2025-03-04T05:06:07.25Z", at(2025, 3, 4, 5, 6, 7, 250'000'000)},
      {"2025-03-04T05:06:07.000000001Z", at(2025, 3, 4, 5, 6, 7, 1)},
      {"2025-03-04T05:06:07.1234567891234Z", at(2025, 3, 4, 5, 6, 7, 123'456'789)},
      {"2025-03-04T00:00:00+23:59", at(2025, 3, 3, 0, 1, 0)},
      {"1985-04-12T23:20:50.52Z", at(1985, 4, 12, 23, 20, 50, 520'000'000)},
      {"1996-12-19T16:39:57-08:00", at(1996, 12, 20, 0, 39, 57)},
      {"1990-12-31T23:59:60Z", at(1991, 1, 1, 0, 0, 0)},
      {"1937-01-01T12:00:27.87+00:20", at(1937, 1, 1, 11, 40, 27, 870'000'000)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Time, RoundTripsToTheNanosecond) {
  for (long long ns : {0LL, 250'000'000LL, 250'001'000LL, 250'001'001LL, 999'999'999LL}) {
    // One second before midnight, so a fraction rounded up would show as a change of date.
    UtcTime t = at(2031, 7, 15, 23, 59, 59, ns);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t)), t);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t, FractionDigits::Nanos, UtcSuffix::Offset)), t);
  }
  UtcTime now = utc_now();
  EXPECT_EQ(parse_rfc3339(format_rfc3339(now)), now);
}

TEST(Time, RejectsMalformedTextWithTheReaderMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Text that stops early, a wrong character, leftover input and an impossible value each have
  // their own message. Second 61 is refused although 60 is accepted above, and the day is checked
  // against its month and year, as with 29 February 2025.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2025-03-04", "premature end of input"},
      {"2025-03-04T05:06", "premature end of input"},
      {"2025-03-04T05:06:07", "premature end of input"},
      {"2025-03-04T05:06:07.", "premature end of input"},
      {"2025-03-04T05:06:07+02", "premature end of input"},
      {"2025/03/04T05:06:07Z", "input contains invalid characters"},
      {"2025-03-04X05:06:07Z", "input contains invalid characters"},
      {"2025-03-04T05:06:07.Z", "input contains invalid characters"},
      {"2025-03-04T05:06:07 Z", "input contains invalid characters"},
      {"2025-03-04T05:06:07EST", "input contains invalid characters"},
      {"x025-03-04T05:06:07Z", "input contains invalid characters"},
      {"2025-03-04T05:06:07Zjunk", "trailing input"},
      {"2025-03-04T05:06:07+02:00 ", "trailing input"},
      {"2025-13-04T05:06:07Z", "input is out of range"},
      {"2025-00-04T05:06:07Z", "input is out of range"},
      {"2025-02-29T05:06:07Z", "input is out of range"},
      {"2025-04-31T05:06:07Z", "input is out of range"},
      {"2025-03-04T24:06:07Z", "input is out of range"},
      {"2025-03-04T05:60:07Z", "input is out of range"},
      {"2025-03-04T05:06:61Z", "input is out of range"},
      {"2025-03-04T05:06:07+24:00", "input is out of range"},
      {"2025-03-04T05:06:07+02:60", "input is out of range"},
      {"9999-12-31T23:59:59Z", "input is out of range"},  // past what nanoseconds since 1970 hold
      {"1000-01-01T00:00:00Z", "input is out of range"},
  };
  for (const Case& c : cases) {
    try {
      parse_rfc3339(c.text);
      // This failure does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const TimeParseError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
    // The variant that does not throw must refuse the same texts, with an empty result.
    EXPECT_FALSE(try_parse_rfc3339(c.text).has_value()) << c.text;
  }
}

// Switches the process time zone for one test and restores it afterwards.
class LocalZone : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one are different settings, so the flag records which it was. The
    // value is copied because a later setenv may invalidate the pointer from getenv.
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library may keep the old zone until tzset reads the variable again.
    tzset();
  }
  void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalZone, FormatsTheLocalDate) {
  UtcTime t = at(2025, 3, 4, 20, 30, 0);
  use("UTC0");
  EXPECT_EQ(format_local(t, "%Y-%m-%d"), "2025-03-04");
  // POSIX zone strings count hours west of UTC as positive, so -9 means east: 20:30 plus nine
  // hours is 05:30 the next day.
  use("XST-9");  // nine hours east: already the next day
  EXPECT_EQ(format_local(t, "%Y-%m-%d"), "2025-03-05");
  EXPECT_EQ(format_local(t, "%H:%M"), "05:30");
  use("YST10");  // ten hours west
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M:%S"), "2025-03-04 10:30:00");
  EXPECT_EQ(format_local(t, ""), "");
  std::string today = local_date_today();
  // Today's date depends on the clock, so only its shape is checked. A wrong length must stop the
  // test here, before the characters are indexed.
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
}

// The lowest count rounds down to second -9223372037 with 145224192 ns left over. That whole
// second, turned back into nanoseconds, no longer fits in 64 bits, so the formatter must not take
// that route.
TEST(Rfc3339, FormatsTheFirstAndLastInstantsTheClockHolds) {
  EXPECT_EQ(format_rfc3339(UtcTime(nanoseconds::min()), FractionDigits::Nanos),
            "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(format_rfc3339(UtcTime(nanoseconds::max()), FractionDigits::Nanos),
            "2262-04-11T23:47:16.854775807Z");
}

}  // namespace
}  // namespace tolvo::base
