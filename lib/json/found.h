// How the reader describes an offending value in "invalid type" and "invalid value"
// messages: null, boolean `true`, integer `42`, floating point `1.5`, string "text",
// map, sequence. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mirta::json {

// "floating point `1.0`": shortest round-trip digits, never an exponent, always a '.'.
std::string describe_float(double value);

// "string \"a\\nb\"": quoted, with quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view text);

}  // namespace mirta::json
