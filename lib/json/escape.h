// JSON string escaping, in the one place that knows it: the writers of JSON text and
// the reader's messages that quote a value use the same short escapes. Pure functions;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mirta::json {

// The two-character escape of a quote, a backslash, \n, \r or \t; empty for any other byte.
constexpr std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

// A JSON string literal of `text` (valid UTF-8), quotes included: short escapes where
// they exist, \u00XX for the other control characters, all else as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace mirta::json
