#include "grpc/budget.h"

#include <unistd.h>

#include <algorithm>

#include "grpc/wire.h"

namespace mirta::grpc {

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxFramedRequest = kMaxRequestMessage + kFramePrefixSize;

// An eighth of the machine's memory for each kind of buffered bytes, within sane
// bounds: small machines still serve a few large messages at once, large ones do not
// let one kind of abuse take gigabytes.
std::size_t process_limit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t memory =
      pages > 0 && page_size > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size)
                                 : 1024 * kMiB;
  return std::clamp(memory / 8, 64 * kMiB, 384 * kMiB);
}

}  // namespace

const TransportBudgets& default_budgets() {
  static ByteBudget requests(process_limit());
  static ByteBudget responses(process_limit());
  static const TransportBudgets budgets{
      .process_requests = &requests,
      .process_responses = &responses,
      // Four maximum-size messages complete side by side.
      .admitted_request_bytes = 4 * kMaxFramedRequest,
      // Plus the initial 1 MiB stream window of 24 more streams that wait their turn.
      .connection_request_bytes = 4 * kMaxFramedRequest + 24 * kMiB,
      .connection_response_bytes = 16 * kMiB,
      .running_calls = 128,
      .parked_calls = 1024,
      .queued_frames = 4096,
  };
  return budgets;
}

}  // namespace mirta::grpc
