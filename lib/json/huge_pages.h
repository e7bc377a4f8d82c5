// Advice for large buffers that are filled once at start-up: backing them with huge
// pages where the kernel allows it cuts the page faults of the first touch. Advisory
// only; thread-safe.
#pragma once

#include <cstddef>

namespace mirta::json {

// Call before the memory is first written. Small ranges and refusals are ignored.
void advise_huge_pages(const void* data, std::size_t size);

}  // namespace mirta::json
