// Unicode building blocks of the tokenising rule: UTF-8 decoding with replacement,
// character classes (word characters, White_Space) and the full default lowercase
// mapping of the root locale. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The tables under is_word_char and lowercase_full_counting, for loops that inline them:
// bit c % 64 of bmp_word_bits()[c / 64] is set when the BMP character c is a word
// character; bmp_lower_table()[c] is the full lowercase of the BMP character c where that
// is one BMP character in every context, else 0 (always 0 below U+0080, whose lowercase
// is plain). Built on first use; valid for the life of the process.
const uint64_t* bmp_word_bits();
const char16_t* bmp_lower_table();

// The table lowercase (bmp_lower_table) of the character beyond ASCII at text[pos],
// advancing pos past it; 0 when it needs the full mapping, as characters beyond the BMP
// and ill-formed UTF-8 (U+FFFD) do. Two-byte characters (Latin, Greek, Cyrillic) are
// decoded inline.
inline char32_t next_table_lower(std::string_view text, size_t& pos, const char16_t* table) {
  const auto b = static_cast<uint8_t>(text[pos]);
  char32_t c;
  if (b >= 0xC2 && b <= 0xDF && pos + 1 < text.size() &&
      (static_cast<uint8_t>(text[pos + 1]) & 0xC0) == 0x80) {
    c = (char32_t{b & 0x1Fu} << 6) | (static_cast<uint8_t>(text[pos + 1]) & 0x3Fu);
    pos += 2;
  } else {
    c = next_scalar(text, pos);
    if (c >= 0x10000) return 0;
  }
  return table[c];
}

// Writes the UTF-8 form of the BMP character c at `out`; returns where it ends.
inline uint8_t* put_bmp_utf8(uint8_t* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<uint8_t>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<uint8_t>(0xC0 | (c >> 6));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<uint8_t>(0xE0 | (c >> 12));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  }
  return out;
}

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
