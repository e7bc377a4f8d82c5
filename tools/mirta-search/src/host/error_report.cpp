/*
 * Renders an error chain as the text printed when start-up fails. The first message follows
 * "Error: "; a single cause is indented by four spaces, and with two or more causes each is
 * numbered from 0 in a five-wide column.
 */
#include "host/error_report.h"

#include <cstdio>
#include <string_view>

namespace mirta {
namespace {

// Writes one cause: the first line after its prefix, further lines under the text.
void append_cause(std::string& out, std::string_view message, std::string_view prefix,
                  std::string_view indent) {
  out += prefix;
  // A message with line breaks keeps them, later lines indented so they line up under the first.
  for (size_t start = 0;;) {
    const size_t newline = message.find('\n', start);
    out +=
        message.substr(start, newline == std::string_view::npos ? message.npos : newline - start);
    out += '\n';
    if (newline == std::string_view::npos) break;
    out += indent;
    start = newline + 1;
  }
}

}  // namespace

std::string format_error_report(const Error& error) {
  const auto& chain = error.chain();
  std::string out = "Error: " + chain.front() + "\n";
  if (chain.size() == 1) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) {
    append_cause(out, chain[1], "    ", "    ");
    return out;
  }
  for (size_t i = 1; i < chain.size(); ++i) {
    char prefix[32];
    // With three messages, the causes print as "    0: " and "    1: ", seven characters that
    // match the continuation indent.
    std::snprintf(prefix, sizeof prefix, "%5zu: ", i - 1);
    append_cause(out, chain[i], prefix, "       ");
  }
  return out;
}

}  // namespace mirta
