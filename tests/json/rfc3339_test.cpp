/*
 * Checks parse_rfc3339, which turns date-time text into a UtcTime counted in nanoseconds from 1970
 * and accepts loose spellings. These include lower-case t and z, a space for T, UTC in any case,
 * offsets with a colon, without one or with a blank, blanks between fields, and fraction digits
 * past the ninth dropped. Each fault comes back as one of four fixed messages: premature end,
 * invalid characters, trailing input, or out of range.
 */
#include "json/rfc3339.h"

#include <gtest/gtest.h>

namespace mirta::json {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kNewYear2026 = 1767225600;  // 2026-01-01T00:00:00Z

UtcTime at(int64_t unix_seconds, int64_t nanos = 0) {
  return UtcTime(seconds(unix_seconds) + nanoseconds(nanos));
}

// The offset is subtracted from the local time. 01:00 at +01:00 and 23:00 the day before at -01:00
// are both midnight UTC, and 23:59 at +23:59 is midnight of the same date. Second 60 rolls into
// the next minute.
TEST(Rfc3339, LenientFormsGiveTheUtcInstant) {
  const std::pair<std::string, UtcTime> cases[] = {
      {"2026-01-01T00:00:00Z", at(kNewYear2026)},
      {"2026-01-01t00:00:00z", at(kNewYear2026)},
      {"2026-01-01 00:00:00UTC", at(kNewYear2026)},
      {"2026-01-01T00:00:00 uTc  ", at(kNewYear2026)},
      {"2026-01-01T01:00:00+01:00", at(kNewYear2026)},
      {"2026-01-01T01:00:00+0100", at(kNewYear2026)},
      {"2026-01-01T01:30:00+01 30", at(kNewYear2026)},
      {"2025-12-31T23:00:00-01:00", at(kNewYear2026)},
      {"2025-12-31T23:00:00\xE2\x88\x92"
       "01:00",
       at(kNewYear2026)},
      {" 2026 - 1 -1T 0 : 0 :\t0 Z ", at(kNewYear2026)},
      {"2026-01-01T00:00:00.5Z", at(kNewYear2026, 500000000)},
      {"2026-01-01T00:00:00.123456789123Z", at(kNewYear2026, 123456789)},
      {"2025-12-31T23:59:60Z", at(kNewYear2026)},
      {"2024-02-29T00:00:00Z", at(1709164800)},
      {"2026-01-01T23:59:00+23:59", at(kNewYear2026)},
      {"1970-01-01T00:00:00Z", at(0)},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

// A field that is well formed but impossible, such as month 13, 29 February in a non-leap year,
// hour 24 or a +24:00 offset, is out of range rather than invalid. 2^63 nanoseconds is about 292
// years, so the earliest instant falls in 1677 and year 1500 cannot be held.
TEST(Rfc3339, FaultsCarryTheParsersMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "premature end of input"},
      {"2026-01-01T00:00:00", "premature end of input"},
      {"2026-01-01", "premature end of input"},
      {"2026-01-01T00:00:00+01", "premature end of input"},
      {"2026-01-01T00:00:00.", "premature end of input"},
      {"abc", "input contains invalid characters"},
      {"2026-01-01X00:00:00Z", "input contains invalid characters"},
      {"2026/01/01T00:00:00Z", "input contains invalid characters"},
      {"2026-01-01T00:00:00.Z", "input contains invalid characters"},
      {"2026-01-01T00:00:00+01:6x", "input contains invalid characters"},
      {"2026-01-01T00:00:00Zx", "trailing input"},
      {"2026-01-01T00:00:00Z 1", "trailing input"},
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2026-02-29T00:00:00Z", "input is out of range"},
      {"2026-01-01T24:00:00Z", "input is out of range"},
      {"2026-01-01T00:60:00Z", "input is out of range"},
      {"2026-01-01T00:00:61Z", "input is out of range"},
      {"2026-01-01T00:00:00+24:00", "input is out of range"},
      {"2026-01-01T00:00:00+01:60", "input is out of range"},
      // Beyond the 64-bit nanosecond range the record can hold.
      {"1500-01-01T00:00:00Z", "input is out of range"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace mirta::json
