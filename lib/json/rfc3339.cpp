/*
 * Parses an RFC 3339 style timestamp into a UtcTime counted in nanoseconds from 1970-01-01, and
 * lets the reader accept such timestamps as string values. A Parser walks the text once, left to
 * right: date, separator, time, offset, then trailing whitespace. It stores each field in members,
 * and the first failing step records fault_ and stops. Only once everything is consumed does
 * instant() check the day against its month and the offset range, then combine the fields in
 * 128-bit arithmetic. Unicode whitespace may sit around most fields, and signed years may have
 * more than four digits.
 */
#include "json/rfc3339.h"

#include <cstdint>
#include <limits>
#include <string>

#include "json/reader.h"

namespace mirta::json {
namespace {

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// Byte length of the Unicode White_Space character at the start of `s`, or 0.
size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  // b() yields 0 past the end, so a truncated multibyte sequence never matches.
  const auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80 &&
      (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Treats March as the first month so the leap day ends the year. For 1970-01-01, y is 1969, era 4,
// yoe 369, doy 306 and doe 135080; then 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule. It also holds for negative years, because only equality with zero is
  // tested.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<UtcTime> parse() {
    if (!date() || !separator() || !time() || !offset()) return Error(std::string(fault_));
    trim();
    if (!s_.empty()) return Error(std::string(kTooLong));
    return instant();
  }

 private:
  bool fail(std::string_view fault) {
    fault_ = fault;
    return false;
  }

  void trim() {
    while (size_t n = whitespace_length(s_)) s_.remove_prefix(n);
  }

  // 1 to `max_digits` ASCII digits.
  bool number(int64_t& out, size_t max_digits) {
    if (s_.empty()) return fail(kTooShort);
    int64_t n = 0;
    size_t i = 0;
    for (; i < s_.size() && i < max_digits && is_digit(s_[i]); ++i) {
      // Signed years may have any number of digits, so each step is checked against int64_t
      // overflow.
      if (n > (std::numeric_limits<int64_t>::max() - (s_[i] - '0')) / 10) return fail(kOutOfRange);
      n = n * 10 + (s_[i] - '0');
    }
    if (i == 0) return fail(kInvalid);
    s_.remove_prefix(i);
    out = n;
    return true;
  }

  bool field(int64_t& out, int64_t lo, int64_t hi) {
    trim();
    if (!number(out, 2)) return false;
    return (out >= lo && out <= hi) || fail(kOutOfRange);
  }

  bool literal(char c) {
    trim();
    if (s_.empty()) return fail(kTooShort);
    if (s_.front() != c) return fail(kInvalid);
    s_.remove_prefix(1);
    return true;
  }

  bool date() {
    trim();
    if (!s_.empty() && (s_.front() == '-' || s_.front() == '+')) {
      const bool negative = s_.front() == '-';
      s_.remove_prefix(1);
      if (!number(year_, std::numeric_limits<size_t>::max())) return false;
      if (negative) year_ = -year_;
    } else if (!number(year_, 4)) {
      return false;
    }
    // Years are limited to the int32_t range even when the digits fit int64_t.
    if (year_ < std::numeric_limits<int32_t>::min() ||
        year_ > std::numeric_limits<int32_t>::max()) {
      return fail(kOutOfRange);
    }
    // The day is only checked against the month in instant(), once the year is known to be valid.
    return literal('-') && field(month_, 1, 12) && literal('-') && field(day_, 1, 31);
  }

  bool separator() {
    // The date-time separator is not preceded by trimmed whitespace, but ' ' itself is accepted.
    if (s_.empty()) return fail(kTooShort);
    const char c = s_.front();
    if (c != 'T' && c != 't' && c != ' ') return fail(kInvalid);
    s_.remove_prefix(1);
    return true;
  }

  bool time() {
    if (!field(hour_, 0, 23) || !literal(':') || !field(minute_, 0, 59) || !literal(':') ||
        !field(second_, 0, 60)) {
      return false;
    }
    if (!s_.empty() && s_.front() == '.') {
      s_.remove_prefix(1);
      const size_t before = s_.size();
      if (!number(nanos_, 9)) return false;
      // Pads the fraction to nanoseconds: ".5" reads one digit and becomes 500000000. Digits past
      // the ninth are dropped.
      for (size_t digits = before - s_.size(); digits < 9; ++digits) nanos_ *= 10;
      while (!s_.empty() && is_digit(s_.front())) s_.remove_prefix(1);  // beyond nanoseconds
    }
    return true;
  }

  bool offset() {
    trim();
    // "UTC" in any letter case; OR-ing with 0x20 folds ASCII capitals to lower case.
    if (s_.size() >= 3 && (s_[0] | 0x20) == 'u' && (s_[1] | 0x20) == 't' && (s_[2] | 0x20) == 'c') {
      s_.remove_prefix(3);
      return true;
    }
    if (s_.empty()) return fail(kTooShort);
    if (s_.front() == 'Z' || s_.front() == 'z') {
      s_.remove_prefix(1);
      return true;
    }
    bool negative;
    if (s_.front() == '+' || s_.front() == '-') {
      negative = s_.front() == '-';
      s_.remove_prefix(1);
    } else if (s_.substr(0, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
      negative = true;
      s_.remove_prefix(3);
    } else {
      return fail(kInvalid);
    }
    if (s_.size() < 2) return fail(kTooShort);
    if (!is_digit(s_[0]) || !is_digit(s_[1])) return fail(kInvalid);
    const int64_t hours = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    // Any run of colons and whitespace may sit between hours and minutes.
    for (;;) {
      if (!s_.empty() && s_.front() == ':') {
        s_.remove_prefix(1);
      } else if (size_t n = whitespace_length(s_)) {
        s_.remove_prefix(n);
      } else {
        break;
      }
    }
    if (s_.size() < 2) return fail(kTooShort);
    if (!is_digit(s_[0]) || !is_digit(s_[1])) return fail(kInvalid);
    // Only the tens digit of the minutes is bounded here; the hours are bounded later by the 24
    // hour check in instant().
    if (s_[0] > '5') return fail(kOutOfRange);
    const int64_t minutes = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
    offset_seconds_ = (negative ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
  }

  Result<UtcTime> instant() const {
    if (day_ > days_in_month(year_, month_)) return Error(std::string(kOutOfRange));
    if (offset_seconds_ <= -86400 || offset_seconds_ >= 86400)
      return Error(std::string(kOutOfRange));
    // A leap second (:60) lands on the first instant of the following second.
    const __int128 seconds = static_cast<__int128>(days_from_civil(year_, month_, day_)) * 86400 +
                             hour_ * 3600 + minute_ * 60 + second_ - offset_seconds_;
    // Subtracting the offset converts local time to UTC, so 12:00+02:00 gives 10:00Z. The 128-bit
    // sum keeps large years from wrapping before the int64_t range check.
    const __int128 total = seconds * 1000000000 + nanos_;
    if (total < std::numeric_limits<int64_t>::min() ||
        total > std::numeric_limits<int64_t>::max()) {
      return Error(std::string(kOutOfRange));
    }
    return UtcTime(std::chrono::nanoseconds(static_cast<int64_t>(total)));
  }

  std::string_view s_;
  std::string_view fault_;
  int64_t year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0, nanos_ = 0;
  int64_t offset_seconds_ = 0;
};

}  // namespace

Result<UtcTime> parse_rfc3339(std::string_view text) { return Parser(text).parse(); }

bool read_value(Reader& reader, UtcTime& out) {
  std::string text;
  if (!reader.read_string_value(text, "an RFC 3339 formatted date and time string")) return false;
  auto parsed = parse_rfc3339(text);
  // The parser's message becomes the reader's fault, positioned just after the closing quote of
  // the string.
  if (!parsed) return reader.fail(parsed.error().message());
  out = *parsed;
  return true;
}

}  // namespace mirta::json
