/*
 * Scans JSON text in bulk. find_string_stop locates the first quote, backslash or control byte,
 * and count_open_braces counts '{' bytes. Each runs a 16-byte SSE2 loop when compiled for it, then
 * an 8-byte word loop built on zero_bytes, then a byte loop, so every byte is seen by exactly one
 * stage.
 */
#include "json/byte_scan.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mirta::json {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
// kLows is 0x7F per byte. In zero_bytes, (v & kLows) + kLows sets a byte's high bit when any low
// bit is set, and the sum tops out at 0xFE, so no carry reaches the next byte.
constexpr uint64_t kLows = ~kHighs;

// 0x80 in each zero byte of `v`, exactly (no carries between bytes).
uint64_t zero_bytes(uint64_t v) { return ~(((v & kLows) + kLows) | v | kLows); }

}  // namespace

const char* find_string_stop(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1F exactly when max(v, 0x1F) == 0x1F.
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space));
    const int mask = _mm_movemask_epi8(hits);
    // Bit i of the movemask is lane i, so the lowest set bit is the earliest stop byte.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // XOR with a replicated character zeroes exactly the bytes equal to it.
    const uint64_t hits = zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) |
                          zero_bytes(w & (kOnes * 0xE0));  // high three bits clear: below 0x20
    // On a little-endian host the lowest set bit is in the earliest byte. For example, a quote in
    // byte 3 sets bit 31, and 31 / 8 = 3.
    if (hits != 0) return p + __builtin_ctzll(hits) / 8;
  }
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

std::size_t count_open_braces(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::size_t count = 0;
#ifdef __SSE2__
  const __m128i brace = _mm_set1_epi8('{');
  while (end - p >= 16) {
    // Per-lane counters (each hit subtracts -1), summed before a lane could pass 255.
    __m128i lanes = _mm_setzero_si128();
    // A hit compares as 0xFF (-1), so subtracting adds 1. Capping at 255 rounds keeps each byte
    // lane within 255.
    for (int i = 0; i < 255 && end - p >= 16; ++i, p += 16) {
      lanes = _mm_sub_epi8(
          lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), brace));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    // sad_epu8 sums each 8-lane half into a 16-bit field, at most 2040. The low half is read as an
    // int and the high half as 16-bit element 4.
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
#endif
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // Hits become 0x01 per byte after >> 7. Multiplying by kOnes adds all eight into the top byte,
    // at most 8, which >> 56 extracts.
    count += static_cast<std::size_t>(((zero_bytes(w ^ (kOnes * '{')) >> 7) * kOnes) >> 56);
  }
  for (; p < end; ++p) count += *p == '{';
  return count;
}

}  // namespace mirta::json
