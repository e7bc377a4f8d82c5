// UTF-8 checks for text that arrives as raw bytes (arguments, environment values).
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mirta {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace mirta
