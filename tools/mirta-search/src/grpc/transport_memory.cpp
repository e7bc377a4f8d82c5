#include "grpc/transport_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>

#include "grpc/wire.h"

namespace mirta::grpc {

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxFramedRequest = kMaxRequestMessage + kFramePrefixSize;

// A connection that held this much gives the freed heap back to the system when it
// ends, so that one abusive client does not leave the process large.
constexpr std::size_t kTrimAfter = 8 * kMiB;
constexpr std::size_t kTrimAfterQueued = 4096;

// So do many connections ending together (a crowd of idle ones timed out): each is
// small, but thousands of them leave a large, holey heap behind.
constexpr std::size_t kTrimAfterClosed = 512;

}  // namespace

std::size_t TransportMemory::machine_limit() {
  // Small machines still serve a few large messages at once; large ones do not let one
  // kind of abuse take gigabytes.
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t memory = pages > 0 && page_size > 0 ? static_cast<std::size_t>(pages) *
                                                              static_cast<std::size_t>(page_size)
                                                        : 1024 * kMiB;
  return std::clamp(memory / 8, 64 * kMiB, 384 * kMiB);
}

std::shared_ptr<TransportMemory> TransportMemory::for_this_process() {
  // Message and response buffers from this size up get pages of their own, returned to
  // the system when freed. A fixed threshold also stops the allocator from raising it
  // after the first large free and then keeping large blocks in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  return std::make_shared<TransportMemory>(machine_limit());
}

TransportMemory::TransportMemory(std::size_t process_limit)
    : requests_(process_limit),
      responses_(process_limit),
      budgets_{
          .process_requests = &requests_,
          .process_responses = &responses_,
          // Four maximum-size messages complete side by side.
          .admitted_request_bytes = 4 * kMaxFramedRequest,
          // Plus the initial 1 MiB stream window of 24 more streams that wait their turn.
          .connection_request_bytes = 4 * kMaxFramedRequest + 24 * kMiB,
          .connection_response_bytes = 16 * kMiB,
          .running_calls = 128,
          .parked_calls = 1024,
          .queued_frames = 4096,
      } {}

void TransportMemory::connection_opened() {
  const std::size_t now = open_connections_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::size_t high = open_at_last_trim_.load(std::memory_order_relaxed);
  while (now > high &&
         !open_at_last_trim_.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
}

bool TransportMemory::connection_closed(std::size_t peak_held, std::size_t peak_queued) {
  const std::size_t now = open_connections_.fetch_sub(1, std::memory_order_relaxed) - 1;
  std::size_t high = open_at_last_trim_.load(std::memory_order_relaxed);
  // Enough connections have ended since the most there were.
  const bool crowd_ended =
      high >= now + kTrimAfterClosed &&
      open_at_last_trim_.compare_exchange_strong(high, now, std::memory_order_relaxed);
  return crowd_ended || peak_held >= kTrimAfter || peak_queued >= kTrimAfterQueued;
}

void TransportMemory::release_free_heap() { ::malloc_trim(0); }

}  // namespace mirta::grpc
