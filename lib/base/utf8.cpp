#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mirta {
namespace {

// Length of the well-formed sequence starting at `pos`, or 0 if ill-formed; on failure
// `bad` is the length of the maximal ill-formed subpart (at least 1).
size_t sequence_length(std::string_view s, size_t pos, size_t& bad) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = byte(pos);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (pos + k >= s.size()) return 0;
    const uint8_t b = byte(pos + k);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return 0;
    bad = k + 1;
  }
  return need;
}

// Whether any of the 16 bytes at `p` is above 0x7F.
bool has_high_bit16(const char* p) {
  uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080ull) != 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad;
  for (size_t i = 0; i < bytes.size();) {
    // Most text is ASCII, and whole files pass through here: skip it sixteen bytes at a time.
    if (i + 16 <= bytes.size() && !has_high_bit16(bytes.data() + i)) {
      i += 16;
      continue;
    }
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    // Two-byte characters (Latin, Greek, Cyrillic: whole texts of them) checked here.
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < bytes.size() &&
        (static_cast<uint8_t>(bytes[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    const size_t n = sequence_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t bad;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace mirta
