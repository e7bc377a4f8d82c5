/*
 * Rounds the buffer inward to whole 2 MiB boundaries and asks the kernel for huge pages on that
 * span. Buffers under 4 MiB, or spans that round to nothing, are left alone.
 */
#include "json/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace mirta::json {

void advise_huge_pages(const void* data, std::size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (size < 2 * kHugePage) return;
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace mirta::json
