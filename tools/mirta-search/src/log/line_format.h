// Renders one log event as its output line: UTC timestamp with microseconds, padded
// level, target, message and fields, optionally with terminal colour. Pure functions
// that append to a caller-owned buffer (reused per thread); thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.h"

namespace mirta::log {

// A point on the wall clock: seconds since the Unix epoch and the nanoseconds within.
struct WallTime {
  int64_t seconds;
  uint32_t nanos;
};

// The current wall-clock time, or nullopt if the clock cannot be read.
std::optional<WallTime> wall_clock_now();

// Appends e.g. "2025-01-31T08:15:30.123456Z"; "<unknown time>" for nullopt.
void append_timestamp(std::string& out, const std::optional<WallTime>& time);

// Appends the whole line including its final newline.
void append_line(std::string& out, const std::optional<WallTime>& time, Level level,
                 std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields, bool colour);

}  // namespace mirta::log
