/*
 * Collects into out, in ascending order, the positions of the non-zero bytes of the repeat list.
 * Whole 16-byte blocks are tested at once, with an SSE2 compare or with two 64-bit ORs, and
 * skipped when all zero. Only a block holding a non-zero byte is walked byte by byte, and a tail
 * shorter than a block is walked plainly.
 */
#include "search/repeat_places.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirta::search {
namespace {

constexpr size_t kBlock = 16;

// Whether the block of kBlock bytes at `p` is all zero.
bool all_zero(const std::byte* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t a;
  uint64_t b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + sizeof a, sizeof b);
  return (a | b) == 0;
#endif
}

}  // namespace

bool append_repeat_places(std::span<const std::byte> repeats, size_t most,
                          std::vector<uint32_t>& out) {
  const size_t n = repeats.size();
  const std::byte* bytes = repeats.data();
  size_t j = 0;
  for (; j + kBlock <= n; j += kBlock) {
    if (all_zero(bytes + j)) continue;
    for (size_t b = j; b < j + kBlock; ++b) {
      if (bytes[b] != std::byte{0}) out.push_back(static_cast<uint32_t>(b));
    }
    // The limit is tested only after a whole block, so out may hold up to 16 places beyond most
    // when false is returned.
    if (out.size() > most) return false;
  }
  for (; j < n; ++j) {
    if (bytes[j] != std::byte{0}) out.push_back(static_cast<uint32_t>(j));
  }
  return out.size() <= most;
}

}  // namespace mirta::search
