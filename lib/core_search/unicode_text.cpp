#include "core_search/unicode_text.h"

#include "base/utf8.h"

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

namespace mirta::core_search {
namespace {

bool in_range(std::string_view text, size_t pos, uint8_t lo, uint8_t hi) {
  if (pos >= text.size()) return false;
  const auto b = static_cast<uint8_t>(text[pos]);
  return b >= lo && b <= hi;
}

bool icu_word_char(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(cp) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// The class of every BMP character, looked up once: most texts stay in the BMP and
// the ICU property calls would otherwise dominate tokenising.
using BmpBits = std::array<uint64_t, 0x10000 / 64>;

const BmpBits& word_bits() {
  static const BmpBits bits = [] {
    BmpBits b{};
    for (char32_t c = 0; c < 0x10000; ++c) {
      if (icu_word_char(c)) b[c / 64] |= uint64_t{1} << (c % 64);
    }
    return b;
  }();
  return bits;
}

// ICU takes 32-bit lengths. Longer texts are lowercased in pieces cut at a byte that is
// neither cased nor case-ignorable (space, digit, comma, ...), so that no case context
// (final sigma) spans a cut.
constexpr size_t kMaxIcuChunk = size_t{1} << 30;

bool is_context_break(char b) {
  return b == ' ' || b == ',' || b == '\n' || (b >= '0' && b <= '9');
}

size_t chunk_end(std::string_view text) {
  if (text.size() <= kMaxIcuChunk) return text.size();
  for (size_t i = kMaxIcuChunk; i > kMaxIcuChunk / 2; --i) {
    if (is_context_break(text[i])) return i;
  }
  size_t i = kMaxIcuChunk;  // no break found: cut at a character boundary
  while ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

void icu_lower_append(std::string_view valid, std::string& out) {
  const size_t base = out.size();
  size_t capacity = valid.size() + valid.size() / 2 + 16;
  for (;;) {
    out.resize(base + capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = icu::CaseMap::utf8ToLower(
        "", 0, valid.data(), static_cast<int32_t>(valid.size()), out.data() + base,
        static_cast<int32_t>(capacity), nullptr, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<size_t>(written);
      continue;
    }
    // Valid UTF-8 and a large enough buffer leave no other failure; keep the text
    // unchanged rather than lose it if ICU ever reports one.
    if (U_FAILURE(status)) {
      out.resize(base);
      out.append(valid);
      return;
    }
    out.resize(base + static_cast<size_t>(written));
    return;
  }
}

// The full lowercase of each BMP character on its own, where that is one BMP character
// and the same in every context: then a text lowercases character by character without
// ICU. 0 marks the rest (several characters, a surrogate, U+FFFD which may stand for
// invalid input, and capital sigma, whose form depends on its neighbours).
using BmpLower = std::array<char16_t, 0x10000>;

const BmpLower& lower_table() {
  static const BmpLower table = [] {
    BmpLower t{};
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x03A3 || c == kReplacementChar) continue;
      const UChar in[1] = {static_cast<UChar>(c)};
      UChar out[4];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = u_strToLower(out, 4, in, 1, "", &status);
      if (U_SUCCESS(status) && n == 1 && !U16_IS_SURROGATE(out[0])) t[c] = out[0];
    }
    return t;
  }();
  return table;
}

// Lowercases `text` through lower_table into `out` and returns its scalar count; nullopt
// (with `out` in any state) when some character needs ICU.
std::optional<size_t> lowercase_by_table(std::string_view text, std::string& out) {
  const BmpLower& table = lower_table();
  // A BMP character's UTF-8 form grows by at most one byte when lowercased (two bytes
  // to three), and ASCII keeps its length.
  out.resize(text.size() + text.size() / 2);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  size_t chars = 0;
  for (size_t pos = 0; pos < text.size(); ++chars) {
    const auto b = static_cast<uint8_t>(text[pos]);
    if (b < 0x80) {
      *dst++ = static_cast<uint8_t>(b | (static_cast<uint8_t>(b - 'A') < 26 ? 0x20 : 0));
      ++pos;
      continue;
    }
    const char32_t lower = next_table_lower(text, pos, table.data());
    if (lower == 0) return std::nullopt;
    dst = put_bmp_utf8(dst, lower);
  }
  out.resize(static_cast<size_t>(dst - reinterpret_cast<uint8_t*>(out.data())));
  return chars;
}

// Whether any of the 8 bytes at `p` is above 0x7F.
bool has_high_bit(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) != 0;
}

}  // namespace

const uint64_t* bmp_word_bits() { return word_bits().data(); }

const char16_t* bmp_lower_table() { return lower_table().data(); }

char32_t next_scalar(std::string_view text, size_t& pos) {
  const auto b0 = static_cast<uint8_t>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacementChar;
  }
  size_t p = pos + 1;
  for (size_t i = 0; i < need; ++i, ++p) {
    // Only the first continuation byte has a narrowed range.
    if (!in_range(text, p, i == 0 ? lo : 0x80, i == 0 ? hi : 0xBF)) {
      pos = p;
      return kReplacementChar;
    }
    c = (c << 6) | (static_cast<uint8_t>(text[p]) & 0x3F);
  }
  pos = p;
  return c;
}

size_t count_scalars(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
    } else {
      next_scalar(text, pos);
    }
    ++n;
  }
  return n;
}

bool is_ascii(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if (has_high_bit(text.data() + i)) return false;
  }
  uint8_t any = 0;
  for (; i < text.size(); ++i) any |= static_cast<uint8_t>(text[i]);
  return any < 0x80;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (c < 0x10000) return (word_bits()[c / 64] >> (c % 64)) & 1;
  return icu_word_char(c);
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(next_scalar(text, next))) break;
    begin = next;
  }
  size_t end = begin;  // one past the last non-space character
  for (size_t pos = begin; pos < text.size();) {
    if (!is_white_space(next_scalar(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

size_t lowercase_full_counting(std::string_view text, std::string& out) {
  if (is_ascii(text)) {
    lowercase_full_into(text, out);
    return text.size();
  }
  if (const auto chars = lowercase_by_table(text, out)) return *chars;
  lowercase_full_into(text, out);
  return count_scalars(text);
}

void lowercase_full_into(std::string_view text, std::string& out) {
  out.clear();
  if (is_ascii(text)) {
    out.resize(text.size());
    const auto* src = reinterpret_cast<const uint8_t*>(text.data());
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    // Branch-free so the compiler can vectorise it.
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t ch = src[i];
      dst[i] = static_cast<uint8_t>(ch | (static_cast<uint8_t>(ch - 'A') < 26 ? 0x20 : 0));
    }
    return;
  }
  std::string repaired;
  std::string_view rest = text;
  if (!is_valid_utf8(text)) {
    repaired = lossy_utf8(text);
    rest = repaired;
  }
  while (!rest.empty()) {
    const size_t cut = chunk_end(rest);
    icu_lower_append(rest.substr(0, cut), out);
    rest.remove_prefix(cut);
  }
}

std::string lowercase_full(std::string_view text) {
  std::string out;
  lowercase_full_into(text, out);
  return out;
}

}  // namespace mirta::core_search
