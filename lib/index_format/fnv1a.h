// FNV-1a, the hashes written into or implied by the index files: 32-bit over a token
// picks its lexical bucket, 64-bit over a bucket file identifies it in the token
// dictionary. The functions are pure; an Fnv1a64 is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirta::index_format {

inline constexpr uint32_t kFnv32OffsetBasis = 2166136261u;
inline constexpr uint32_t kFnv32Prime = 16777619u;
inline constexpr uint64_t kFnv64OffsetBasis = 14695981039346656037ull;
inline constexpr uint64_t kFnv64Prime = 1099511628211ull;

constexpr uint32_t fnv1a_32(std::string_view bytes) {
  uint32_t h = kFnv32OffsetBasis;
  for (const char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * kFnv32Prime;
  return h;
}

// FNV-1a 64 fed in pieces, for files hashed as they are read.
class Fnv1a64 {
 public:
  void add(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ p[i]) * kFnv64Prime;
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = kFnv64OffsetBasis;
};

}  // namespace mirta::index_format
