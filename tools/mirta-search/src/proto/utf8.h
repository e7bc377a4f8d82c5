// Strict UTF-8 validation for decoded strings: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequences. Pure function, thread-safe.
#pragma once

#include <string_view>

namespace mirta::proto {

bool is_valid_utf8(std::string_view bytes);

}  // namespace mirta::proto
