// The transport's process-wide memory state: the budgets every connection counts
// against, the allocator's settings for message buffers, and when freed heap goes back
// to the system. One object is created by the program's start-up and handed down
// (Server -> Connection -> H2Session); tests build their own, so that two servers in one
// process share no limits. Thread-safe: connections on all loops use it at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "grpc/budget.h"

namespace mirta::grpc {

class TransportMemory {
 public:
  // The state of a serving process: limits derived from the machine's memory, and the
  // allocator set up for large buffers (a process-wide setting, made here once).
  static std::shared_ptr<TransportMemory> for_this_process();

  // Budgets whose process-wide sums stop at `process_limit` bytes each; the
  // per-connection limits are the serving ones. Leaves the allocator alone.
  explicit TransportMemory(std::size_t process_limit);
  TransportMemory(const TransportMemory&) = delete;
  TransportMemory& operator=(const TransportMemory&) = delete;

  // What each connection's session is held to; valid as long as this object.
  const TransportBudgets& budgets() const { return budgets_; }
  const ByteBudget& requests() const { return requests_; }
  const ByteBudget& responses() const { return responses_; }

  void connection_opened();

  // Counts a connection as ended, given the most it held at once; true when freed heap
  // should now go back to the system (the caller frees the connection's memory first,
  // then calls release_free_heap).
  bool connection_closed(std::size_t peak_held, std::size_t peak_queued);

  static void release_free_heap();

  // An eighth of the machine's memory for each kind of buffered bytes, within bounds.
  static std::size_t machine_limit();

 private:
  ByteBudget requests_;
  ByteBudget responses_;
  TransportBudgets budgets_;
  std::atomic<std::size_t> open_connections_{0};
  std::atomic<std::size_t> open_at_last_trim_{0};
};

}  // namespace mirta::grpc
