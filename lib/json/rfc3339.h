// A lenient RFC 3339 date-time reader: 'T', 't' or a space between date and time,
// whitespace before numbers, separators and the offset, short numbers, offsets 'Z',
// 'z', +hh:mm, +hhmm or "UTC" in any case. Results are UTC instants. Thread-safe.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace mirta::json {

class Reader;

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instant written in `text`, or an error whose message is the parser's own
// ("input contains invalid characters", "premature end of input", "trailing input",
// "input is out of range"). Instants outside the 64-bit nanosecond range
// (about 1677 to 2262) are out of range.
Result<UtcTime> parse_rfc3339(std::string_view text);

// Record field reader: a JSON string holding a date-time; faults are reported at the
// string's closing quote.
bool read_value(Reader& reader, UtcTime& out);

}  // namespace mirta::json
