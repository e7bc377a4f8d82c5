// Fixed-width little-endian loads and stores on raw bytes, the one spelling of every
// integer and float field of the index files for the program that writes them and the
// one that reads them. Pointers need no alignment. Pure functions; thread-safe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace mirta {
namespace little_endian_detail {

template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  }
  return v;
}

template <class T>
void store(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  }
  std::memcpy(p, &v, sizeof v);
}

}  // namespace little_endian_detail

inline uint16_t load_u16_le(const void* p) { return little_endian_detail::load<uint16_t>(p); }
inline uint32_t load_u32_le(const void* p) { return little_endian_detail::load<uint32_t>(p); }
inline uint64_t load_u64_le(const void* p) { return little_endian_detail::load<uint64_t>(p); }
// IEEE 754 single precision, bit pattern kept (NaN payloads included).
inline float load_f32_le(const void* p) { return std::bit_cast<float>(load_u32_le(p)); }

inline void store_u16_le(void* p, uint16_t v) { little_endian_detail::store(p, v); }
inline void store_u32_le(void* p, uint32_t v) { little_endian_detail::store(p, v); }
inline void store_u64_le(void* p, uint64_t v) { little_endian_detail::store(p, v); }
inline void store_f32_le(void* p, float v) { store_u32_le(p, std::bit_cast<uint32_t>(v)); }

}  // namespace mirta
