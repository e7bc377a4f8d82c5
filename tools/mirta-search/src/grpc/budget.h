// Memory budgets of the transport. Each connection counts the request bytes it holds
// in partial messages and the encoded responses it has not sent yet; the process
// keeps the sums in two shared ByteBudgets, owned by its TransportMemory. A connection
// at a budget pushes back on its client through HTTP/2 flow control or by not starting
// calls, never by holding more. ByteBudget is thread-safe; TransportBudgets is a plain
// value that points at the shared sums.
#pragma once

#include <atomic>
#include <cstddef>

namespace mirta::grpc {

// A process-wide sum of bytes held, compared against a fixed limit.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  void take(std::size_t n) {
    const std::size_t now = used_.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
  bool exceeded() const { return used_.load(std::memory_order_relaxed) > limit_; }
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }
  // The most ever held at once.
  std::size_t peak() const { return peak_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  std::atomic<std::size_t> used_{0};
  std::atomic<std::size_t> peak_{0};
  std::size_t limit_;
};

struct TransportBudgets {
  // Sums over all connections of the process.
  ByteBudget* process_requests = nullptr;
  ByteBudget* process_responses = nullptr;
  // Messages being buffered whose whole length fits in here get stream credit at
  // once and so always complete; others wait their turn with the bytes they have.
  std::size_t admitted_request_bytes = 0;
  // Request bytes a connection may buffer in all; past it its client gets no more
  // connection credit until bytes are released.
  std::size_t connection_request_bytes = 0;
  // Encoded responses a connection may hold unsent before it stops starting calls.
  std::size_t connection_response_bytes = 0;
  // Operations of one connection running at once; more wait their turn, since each
  // will hold its response here until the client reads it.
  std::size_t running_calls = 0;
  // Calls with a complete request that wait for their turn or for response room;
  // past this many the connection stops reading.
  std::size_t parked_calls = 0;
  // Frames ready to send but not yet taken by the socket (answers of many calls to a
  // client that does not read); past this many the connection stops reading.
  std::size_t queued_frames = 0;
};

}  // namespace mirta::grpc
