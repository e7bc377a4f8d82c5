/*
 * Builds each log line in a string the caller supplies. wall_clock_now reads the time.
 * append_timestamp turns whole seconds into a UTC civil date via floor_div and civil_from_days.
 * append_line lays out timestamp, level, target, message and fields, wrapping styled spans in
 * escape sequences that end with kReset, but only when colour is on. Nothing here locks or keeps
 * state, so concurrent callers only need separate buffers.
 */
#include "log/line_format.h"

#include <time.h>

#include <cstdio>

namespace mirta::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count from 1970-01-01, valid for any int64 range
// a clock can produce.
CivilDate civil_from_days(int64_t days) {
  // Days are counted from a year start placed in March, so each leap day falls at the end of its
  // year; 146097 is the number of days in a 400-year Gregorian cycle (an era). Example for day 0:
  // days becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1
  // and year 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Division rounding toward negative infinity: floor_div(-1, 86400) is -1 where plain / gives 0, so
// one second before the epoch lands on the previous day.
int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

struct LevelStyle {
  std::string_view text;
  std::string_view colour;
};

LevelStyle level_style(Level level) {
  switch (level) {
    case Level::kError:
      return {"ERROR", "\x1b[31m"};
    case Level::kWarn:
      return {" WARN", "\x1b[33m"};
    case Level::kInfo:
      return {" INFO", "\x1b[32m"};
    case Level::kDebug:
      return {"DEBUG", "\x1b[34m"};
    case Level::kTrace:
      return {"TRACE", "\x1b[35m"};
  }
  return {"?????", ""};
}

void append_styled(std::string& out, std::string_view style, std::string_view text, bool colour) {
  if (colour) out += style;
  out += text;
  if (colour) out += kReset;
}

}  // namespace

std::optional<WallTime> wall_clock_now() {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
  return WallTime{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

void append_timestamp(std::string& out, const std::optional<WallTime>& time) {
  if (!time) {
    out += "<unknown time>";
    return;
  }
  // Example: seconds -1 gives days -1 and secs 86399, so the timestamp reads 1969-12-31T23:59:59;
  // secs always lies in [0, 86400).
  const int64_t days = floor_div(time->seconds, 86400);
  const int64_t secs = time->seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  char buf[96];
  int n;
  // Years past four digits get an explicit sign, negative years at least four digits.
  if (date.year > 9999) {
    n = std::snprintf(buf, sizeof buf, "+%lld", static_cast<long long>(date.year));
  } else if (date.year < 0) {
    n = std::snprintf(buf, sizeof buf, "-%04lld", -static_cast<long long>(date.year));
  } else {
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(date.year));
  }
  out.append(buf, static_cast<size_t>(n));
  // Microseconds are nanos / 1000, truncated: 123456789 ns prints as ".123456".
  n = std::snprintf(buf, sizeof buf, "-%02u-%02uT%02u:%02u:%02u.%06uZ", date.month, date.day,
                    static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                    static_cast<unsigned>(secs % 60), time->nanos / 1000);
  out.append(buf, static_cast<size_t>(n));
}

void append_line(std::string& out, const std::optional<WallTime>& time, Level level,
                 std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields, bool colour) {
  // Layout is timestamp, level, "target:", message, then " key=value" per field; with colour the
  // timestamp, target and "=" are dimmed and keys are italic, while field values are appended as
  // given.
  if (colour) out += kDim;
  append_timestamp(out, time);
  if (colour) out += kReset;
  out += ' ';
  const LevelStyle style = level_style(level);
  append_styled(out, style.colour, style.text, colour);
  out += ' ';
  if (colour) out += kDim;
  out += target;
  out += ':';
  if (colour) out += kReset;
  out += ' ';
  out += message;
  for (const Field& field : fields) {
    out += ' ';
    append_styled(out, kItalic, field.first, colour);
    append_styled(out, kDim, "=", colour);
    out += field.second;
  }
  out += '\n';
}

}  // namespace mirta::log
