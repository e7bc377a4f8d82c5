// Bulk byte scans over JSON text, sixteen bytes at a time where the CPU allows.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace mirta::json {

// The first byte in [p, end) that ends plain string text: '"', '\\' or a control
// character below 0x20; `end` when there is none.
const char* find_string_stop(const char* p, const char* end);

// The number of '{' bytes in `text`: an upper bound on the records of object form it
// holds, used as a capacity hint so that a large array is not moved while it grows.
std::size_t count_open_braces(std::string_view text);

}  // namespace mirta::json
