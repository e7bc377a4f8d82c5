// Parsing of the "grpc-timeout" request header: 1 to 8 ASCII digits and one unit
// (H hours, M minutes, S seconds, m milliseconds, u microseconds, n nanoseconds).
// Pure; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace mirta::grpc {

// The timeout, saturated at the largest nanosecond count; nullopt when the value is
// malformed (such a header is ignored and the call has no deadline).
std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view value);

}  // namespace mirta::grpc
