/*
 * Parses a grpc-timeout header value, 1 to 8 ASCII digits and one unit letter, into nanoseconds,
 * or nullopt when malformed.
 */
#include "grpc/timeout.h"

#include <cstdint>
#include <limits>

namespace mirta::grpc {

namespace {

constexpr std::size_t kMaxTimeoutDigits = 8;

// Nanoseconds per unit; 0 for an unknown unit.
std::int64_t unit_nanos(char unit) {
  switch (unit) {
    case 'H':
      return 3600LL * 1000000000LL;
    case 'M':
      return 60LL * 1000000000LL;
    case 'S':
      return 1000000000LL;
    case 'm':
      return 1000000LL;
    case 'u':
      return 1000LL;
    case 'n':
      return 1LL;
    default:
      return 0;
  }
}

}  // namespace

std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view value) {
  // The shortest valid value is "1S" (2 chars) and the longest is 8 digits plus a unit (9 chars).
  if (value.size() < 2 || value.size() > kMaxTimeoutDigits + 1) return std::nullopt;
  const std::int64_t per_unit = unit_nanos(value.back());
  if (per_unit == 0) return std::nullopt;
  std::int64_t count = 0;
  for (char c : value.substr(0, value.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Eight digits keep count at most 99999999, so this never overflows.
    count = count * 10 + (c - '0');
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Saturates rather than overflowing: "99999999H" is about 3.6e20 ns, past the int64 maximum, so
  // it returns the maximum.
  if (count > kMax / per_unit) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(count * per_unit);
}

}  // namespace mirta::grpc
