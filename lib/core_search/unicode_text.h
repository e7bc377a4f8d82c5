// Unicode building blocks of the tokenising rule: UTF-8 decoding with replacement,
// character classes (word characters, White_Space) and the full default lowercase
// mapping of the root locale. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirta::core_search {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the scalar value starting at text[pos] and advances pos past it. Each
// maximal invalid subpart (as in Unicode's substitution practice) yields one U+FFFD.
// Requires pos < text.size().
char32_t next_scalar(std::string_view text, size_t& pos);

// Number of scalar values, each maximal invalid subpart counting as one.
size_t count_scalars(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

// Alphabetic, or general category Nd, Nl or No.
bool is_word_char(char32_t c);

// The White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Full default lowercase mapping (root locale: one-to-many mappings, final sigma) of
// the whole text; invalid UTF-8 is first replaced as by lossy_utf8 (base/utf8.h).
std::string lowercase_full(std::string_view text);

// As lowercase_full, writing into `out` (its capacity is reused across calls).
void lowercase_full_into(std::string_view text, std::string& out);

// As lowercase_full_into, and returns count_scalars(text). Texts whose characters all
// lowercase alone (most: no capital sigma, nothing outside the BMP, no invalid UTF-8)
// take one pass and no ICU call.
size_t lowercase_full_counting(std::string_view text, std::string& out);

}  // namespace mirta::core_search
